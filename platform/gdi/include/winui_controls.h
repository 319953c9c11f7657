// USER: input, focus, activation and the cursor; the built-in controls, the
// dialog keys, frame and control scroll bars; the file dialogs.
//
// Input from automation and from the presenter goes through one router: a
// screen point is hit-tested against the visible windows (computed from
// geometry, never by asking a window), a disabled window or one under a
// disabled ancestor swallows the click, and the messages are posted to the
// window's thread, never handled on the thread that reports the input.
#pragma once

#include "winui_types.h"

// ---------------------------------------------------------------------------
// Keys, focus, activation, capture
// ---------------------------------------------------------------------------
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E

// WM_ACTIVATE's wParam.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// Hit codes (WM_NCLBUTTONDOWN's wParam).
#define HTERROR (-2)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTHSCROLL 6
#define HTVSCROLL 7
#define HTBORDER 18
#define HTCLOSE 20

// Keyboard focus, per thread: WM_KILLFOCUS to the window losing it, then
// WM_SETFOCUS to the window gaining it. Only a window of the calling thread
// takes the focus; its top-level window becomes the active one. Returns the
// window that had the focus.
QVL_PLAT_API HWND SetFocus(HWND hwnd);
// The calling thread's focus window, or null.
QVL_PLAT_API HWND GetFocus(void);
// The active top-level window (one per desktop): WM_ACTIVATE goes to the
// window losing and the window gaining it; the active window comes to the
// top with its owned windows and its last focused child gets the focus back.
// On a palette desktop it is sent WM_QUERYNEWPALETTE.
QVL_PLAT_API HWND SetActiveWindow(HWND hwnd);
QVL_PLAT_API HWND GetActiveWindow(void);
QVL_PLAT_API HWND GetForegroundWindow(void);
QVL_PLAT_API BOOL SetForegroundWindow(HWND hwnd);
// Mouse capture: every mouse message goes to this window while it is set.
QVL_PLAT_API HWND SetCapture(HWND hwnd);
QVL_PLAT_API BOOL ReleaseCapture(void);
QVL_PLAT_API HWND GetCapture(void);
// Bit 15 set while the key was down as of the last key message the calling
// thread retrieved (the state that goes with the message being handled).
QVL_PLAT_API SHORT GetKeyState(int key);
// The screen point of the last message the thread retrieved (x | y << 16).
QVL_PLAT_API DWORD GetMessagePos(void);
// The last cursor position reported through the router (screen).
QVL_PLAT_API BOOL GetCursorPos(LPPOINT point);
// The visible, enabled-or-not window under a screen point (children first).
QVL_PLAT_API HWND WindowFromPoint(POINT point);

// ---------------------------------------------------------------------------
// Cursor and icons
// ---------------------------------------------------------------------------
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
// The arrow and the wait cursor; other names give null
// (ERROR_RESOURCE_NAME_NOT_FOUND).
QVL_PLAT_API HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// The cursor is state: each change is recorded for tests and shown by the
// presenter. Returns the previous cursor.
QVL_PLAT_API HCURSOR SetCursor(HCURSOR cursor);
QVL_PLAT_API HCURSOR GetCursor(void);
// Any name: a blank icon of the layer.
QVL_PLAT_API HICON LoadIconA(HINSTANCE instance, LPCSTR name);
#define LoadCursor LoadCursorA
#define LoadIcon LoadIconA

// ---------------------------------------------------------------------------
// Built-in control classes and their notifications
// ---------------------------------------------------------------------------
// Class names of the layer.
#define WC_DIALOGA "QvlDialog"
#define WC_BUTTONA "Button"
#define WC_EDITA "Edit"
#define WC_STATICA "Static"
#define WC_COMBOBOXA "ComboBox"
#define WC_COMBOLISTA "ComboLBox"
#define WC_SCROLLBARA "ScrollBar"
#define WC_TABCONTROLA "QvlTabControl"
#define STATUSCLASSNAMEA "QvlStatusBar"
#define WC_MESSAGEBOXA "QvlMessageBox"
#define WC_FILEDIALOGA "QvlFileDialog"

// Buttons.
#define BN_CLICKED 0
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BST_INDETERMINATE 2
#define BST_PUSHED 4
#define BST_FOCUS 8

// Edits.
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_MAXTEXT 0x0501

// Combo boxes and drop-down lists.
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CBN_SELCHANGE 1
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
// Rows shown by an open list before it scrolls.
#define CB_VISIBLE_ROWS 12

// Scroll bars: WM_HSCROLL / WM_VSCROLL codes; the bar never moves itself.
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_BOTTOM 7
#define SB_ENDSCROLL 8
// Which bar: a window's frame bars or a scroll-bar control.
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3

#define SIF_RANGE 0x0001u
#define SIF_PAGE 0x0002u
#define SIF_POS 0x0004u
#define SIF_DISABLENOSCROLL 0x0008u
#define SIF_TRACKPOS 0x0010u
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)

typedef struct tagSCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
} SCROLLINFO, *LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;

// Frame bars (SB_HORZ, SB_VERT: the window's WS_HSCROLL / WS_VSCROLL) and
// controls (SB_CTL). Set returns the new position; a wrong cbSize fails.
QVL_PLAT_API int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw);
QVL_PLAT_API BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info);
QVL_PLAT_API BOOL SetScrollRange(HWND hwnd, int bar, int minimum, int maximum, BOOL redraw);
QVL_PLAT_API BOOL GetScrollRange(HWND hwnd, int bar, LPINT minimum, LPINT maximum);
QVL_PLAT_API int SetScrollPos(HWND hwnd, int bar, int position, BOOL redraw);
QVL_PLAT_API int GetScrollPos(HWND hwnd, int bar);
QVL_PLAT_API BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);

// WM_NOTIFY's record.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

// Tab control.
#define TCN_SELCHANGE (0u - 551u)
#define TCN_SELCHANGING (0u - 552u)
#define TCIF_TEXT 0x0001u
#define TCIF_PARAM 0x0008u
typedef struct tagTCITEMA {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
} TCITEMA, *LPTCITEMA;
#define TCITEM TCITEMA
#define TCM_INSERTITEM TCM_INSERTITEMA
#define TCM_GETITEM TCM_GETITEMA

// Status bar: panes by SB_SETPARTS; text by SB_SETTEXT (no notifications).
#define SBT_NOBORDERS 0x0100u
#define SBT_POPOUT 0x0200u
#define SB_SETTEXT SB_SETTEXTA
#define SB_GETTEXT SB_GETTEXTA
#define SB_GETTEXTLENGTH SB_GETTEXTLENGTHA

// ---------------------------------------------------------------------------
// Dialog keys
// ---------------------------------------------------------------------------
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// Handles a key message for a dialog (the window and its descendants): Tab
// and Shift-Tab move the focus over WS_TABSTOP controls, arrows inside a
// radio group (first to the next WS_GROUP), Return presses the default push
// button (WM_COMMAND IDOK when there is none), Escape sends WM_COMMAND
// IDCANCEL, Space presses the focused button. Controls keep the keys they
// ask for (WM_GETDLGCODE). TRUE when the message was the dialog's.
QVL_PLAT_API BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
#define IsDialogMessage IsDialogMessageA
// The next (or previous) WS_TABSTOP control of the dialog after control.
QVL_PLAT_API HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// Check state of a button by id.
QVL_PLAT_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
QVL_PLAT_API UINT IsDlgButtonChecked(HWND dialog, int id);
QVL_PLAT_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// ---------------------------------------------------------------------------
// File dialogs
// ---------------------------------------------------------------------------
#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u

// CommDlgExtendedError's answers.
#define CDERR_STRUCTSIZE 0x0001u
#define CDERR_INITIALIZATION 0x0002u
#define FNERR_INVALIDFILENAME 0x3002u
#define FNERR_BUFFERTOOSMALL 0x3003u

typedef struct tagOFNA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    // Pairs of texts (label, pattern) each ended by a NUL, the list by a
    // second NUL.
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex; // 1-based, in and out
    LPSTR lpstrFile;    // in: the initial name; out: the full path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle; // out: the name without folder
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;    // out: where the name starts in lpstrFile
    WORD nFileExtension; // out: where the extension starts (0: none)
    LPCSTR lpstrDefExt;  // added to a name without extension
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
} OPENFILENAMEA, *LPOPENFILENAMEA;
#define OPENFILENAME OPENFILENAMEA

// Paths are native ('/'-separated). The answer comes from the file-dialog
// script first (uitest), then from a windowed dialog (path edit, filter
// combo, listing, OK, Cancel) when a test queued an action for it or real
// dialogs are asked for; with neither, the dialog is cancelled. FALSE on cancel or
// failure; CommDlgExtendedError tells which (0 = cancelled).
QVL_PLAT_API BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
QVL_PLAT_API BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
QVL_PLAT_API DWORD CommDlgExtendedError(void);
#define GetOpenFileName GetOpenFileNameA
#define GetSaveFileName GetSaveFileNameA

// ---------------------------------------------------------------------------
// Message filters (an extension of the layer)
// ---------------------------------------------------------------------------
// A modal loop (a message box, a dialog) or a class library registers a
// filter for the calling thread; CallMsgFilterA runs the thread's filters,
// newest first, until one takes the message (TRUE). Loops that pump for
// someone else (the automation pump, a class library's application pump)
// call it before translating and dispatching, so a modal window's keys work
// whichever loop retrieves them.
typedef BOOL(CALLBACK* QVLMSGFILTER)(LPMSG msg, void* context);
QVL_PLAT_API BOOL QvlPushMessageFilter(QVLMSGFILTER filter, void* context);
// Removes the newest registration of (filter, context); FALSE when none.
QVL_PLAT_API BOOL QvlPopMessageFilter(QVLMSGFILTER filter, void* context);
QVL_PLAT_API BOOL CallMsgFilterA(LPMSG msg, int code);
#define CallMsgFilter CallMsgFilterA
