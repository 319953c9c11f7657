// USER: classes, atoms and properties, windows and their geometry, queues
// and messages, cross-thread sends, timers and painting.
//
// Every call can be made to fail through the machine's fault registry (the
// n-th call of a function by its name answers a given result, last error
// ERROR_GEN_FAILURE): RegisterClassA/ExA, CreateWindowExA, GlobalAddAtomA,
// SetPropA, SetTimer, PostMessageA and GetDC.
//
// ANSI only. Window handles are pointer-size values naming a slot of the
// window table and its generation: a destroyed window's handle never names
// a later window, and calls with it fail with ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#include "winui_types.h"

#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_INVALID_INDEX 1413u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CLASS_HAS_WINDOWS 1412u
#define ERROR_TIMER_NOT_FOUND 1402u
#define ERROR_INVALID_FLAGS 1004u

// Messages and styles: one table each, which also names them in traces.
enum : UINT {
#define UI_MESSAGE(name, value, parameters) name = value,
#include "../tables/messages.def"
#undef UI_MESSAGE
    WM_USER = 0x0400,
};
enum : DWORD {
#define UI_STYLE(name, value) name = value,
#include "../tables/styles.def"
#undef UI_STYLE
};
// The name of a message of the layer ("WM_PAINT"), or null.
QVL_PLAT_API LPCSTR UiMessageName(UINT message);

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define MAKEINTATOM(a) ((LPCSTR)(ULONG_PTR)((WORD)(a)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define MAKELONG(lo, hi) ((LONG)(((WORD)((DWORD_PTR)(lo)&0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(hi)&0xffff))) << 16))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

// ---------------------------------------------------------------------------
// Atoms and classes
// ---------------------------------------------------------------------------
// Global atoms: process-wide, case-insensitive, 0xC000..0xFFFF, reference
// counted. Deleting an atom that does not exist fails (returns the atom).
// A string "#n" (n below 0xC000) is the integer atom n, never counted.
QVL_PLAT_API ATOM GlobalAddAtomA(LPCSTR name);
QVL_PLAT_API ATOM GlobalDeleteAtom(ATOM atom);
QVL_PLAT_API ATOM GlobalFindAtomA(LPCSTR name);
QVL_PLAT_API UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size);

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    // A brush, or COLOR_x + 1.
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName; // ignored
    LPCSTR lpszClassName;
} WNDCLASSA, *LPWNDCLASSA;

typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA, *LPWNDCLASSEXA;

// Returns the class atom; 0 with ERROR_CLASS_ALREADY_EXISTS for a name
// already registered.
QVL_PLAT_API ATOM RegisterClassA(const WNDCLASSA* wc);
QVL_PLAT_API ATOM RegisterClassExA(const WNDCLASSEXA* wc);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class live.
QVL_PLAT_API BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
QVL_PLAT_API BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA wc);
QVL_PLAT_API int GetClassNameA(HWND hwnd, LPSTR buffer, int size);
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define WNDCLASS WNDCLASSA
#define WNDCLASSEX WNDCLASSEXA

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------
#define CW_USEDEFAULT ((int)0x80000000)
#define HWND_DESKTOP ((HWND)0)
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

// parent null or the desktop window makes a top-level window (hMenu, or
// parent for a popup, is its owner); a child's hMenu is its id.
// CW_USEDEFAULT places top-level windows by fixed cascade steps at 640x480.
// Sends WM_NCCREATE, WM_CREATE (-1 destroys the window: null), WM_SIZE and
// WM_MOVE, and shows the window when WS_VISIBLE is given.
QVL_PLAT_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
#define CreateWindowA(c, n, s, x, y, w, h, p, m, i, a) CreateWindowExA(0, c, n, s, x, y, w, h, p, m, i, a)
#define CreateWindowEx CreateWindowExA
#define CreateWindow CreateWindowA
// Owning thread only (else ERROR_ACCESS_DENIED). Destroys the owned
// windows first; hides the window, sends WM_DESTROY to it then to its
// descendants, WM_NCDESTROY descendants first, and drops its posted
// messages, timers and properties (left properties are counted as leaks).
QVL_PLAT_API BOOL DestroyWindow(HWND hwnd);
QVL_PLAT_API BOOL IsWindow(HWND hwnd);
QVL_PLAT_API HWND GetDesktopWindow(void);
QVL_PLAT_API DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
// The 32-bit names of the pointer slots are aliases of the pointer-size
// slots here (they are absent from 64-bit builds on the platform): code that
// keeps pointers there reaches them through Get/SetWindowLongPtrA and
// nothing is truncated. The 32-bit accessors refuse these slots
// (ERROR_INVALID_INDEX) rather than cut a pointer.
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_USERDATA GWLP_USERDATA
#define GWL_ID GWLP_ID

// Index 0.. reads the window's extra bytes (cbWndExtra), pointer-size
// (Ptr) or 4 bytes. Setting GWLP_WNDPROC returns the previous procedure
// (subclassing) and may be done from any thread of the process.
QVL_PLAT_API LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
QVL_PLAT_API LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
QVL_PLAT_API LONG GetWindowLongA(HWND hwnd, int index);
QVL_PLAT_API LONG SetWindowLongA(HWND hwnd, int index, LONG value);
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define GetWindowLong GetWindowLongA
#define SetWindowLong SetWindowLongA

QVL_PLAT_API LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QVL_PLAT_API LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
#define CallWindowProc CallWindowProcA
#define DefWindowProc DefWindowProcA

// Properties by text or atom (MAKEINTATOM). Set returns FALSE on failure.
QVL_PLAT_API BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data);
QVL_PLAT_API HANDLE GetPropA(HWND hwnd, LPCSTR name);
QVL_PLAT_API HANDLE RemovePropA(HWND hwnd, LPCSTR name);
#define SetProp SetPropA
#define GetProp GetPropA
#define RemoveProp RemovePropA

// Text: WM_SETTEXT / WM_GETTEXT (to another thread's window, a send).
QVL_PLAT_API BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
QVL_PLAT_API int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
QVL_PLAT_API int GetWindowTextLengthA(HWND hwnd);
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA

// Tree.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
QVL_PLAT_API HWND GetParent(HWND hwnd);
QVL_PLAT_API HWND SetParent(HWND child, HWND newParent);
QVL_PLAT_API BOOL IsChild(HWND parent, HWND hwnd);
QVL_PLAT_API HWND GetWindow(HWND hwnd, UINT relation);
QVL_PLAT_API HWND GetDlgItem(HWND dialog, int id);
QVL_PLAT_API int GetDlgCtrlID(HWND hwnd);
QVL_PLAT_API BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
QVL_PLAT_API UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
QVL_PLAT_API BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
QVL_PLAT_API UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
#define SetDlgItemText SetDlgItemTextA
#define GetDlgItemText GetDlgItemTextA

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------
// The window rectangle is the client rectangle plus insets by style: a
// caption 18 px, a frame of 4 (WS_THICKFRAME), 3 (WS_DLGFRAME) or 1
// (WS_BORDER) on each side, 16 for each frame scroll bar.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u

typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS;

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

QVL_PLAT_API BOOL GetWindowRect(HWND hwnd, LPRECT rect);
QVL_PLAT_API BOOL GetClientRect(HWND hwnd, LPRECT rect);
QVL_PLAT_API BOOL ClientToScreen(HWND hwnd, LPPOINT point);
QVL_PLAT_API BOOL ScreenToClient(HWND hwnd, LPPOINT point);
// Returns the offset moved by (x | y << 16); 0 with the last error on failure.
QVL_PLAT_API int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
QVL_PLAT_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Each change of position, size or visibility sends WM_WINDOWPOSCHANGED;
// DefWindowProcA turns it into WM_SIZE and WM_MOVE. Moving a parent sends
// nothing to its children.
QVL_PLAT_API BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Returns whether the window was visible before. SW_MINIMIZE hides and
// marks it iconic; SW_MAXIMIZE fills the desktop.
QVL_PLAT_API BOOL ShowWindow(HWND hwnd, int command);
QVL_PLAT_API BOOL IsWindowVisible(HWND hwnd);
QVL_PLAT_API BOOL IsIconic(HWND hwnd);
// Returns whether the window was disabled before; sends WM_ENABLE on change.
QVL_PLAT_API BOOL EnableWindow(HWND hwnd, BOOL enable);
QVL_PLAT_API BOOL IsWindowEnabled(HWND hwnd);
QVL_PLAT_API BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);

// Rectangle helpers.
QVL_PLAT_API BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
QVL_PLAT_API BOOL SetRectEmpty(LPRECT rect);
QVL_PLAT_API BOOL CopyRect(LPRECT dst, const RECT* src);
QVL_PLAT_API BOOL IsRectEmpty(const RECT* rect);
QVL_PLAT_API BOOL EqualRect(const RECT* a, const RECT* b);
QVL_PLAT_API BOOL PtInRect(const RECT* rect, POINT point);
QVL_PLAT_API BOOL OffsetRect(LPRECT rect, int dx, int dy);
QVL_PLAT_API BOOL InflateRect(LPRECT rect, int dx, int dy);
// Both return FALSE with an empty result when the outcome is empty.
QVL_PLAT_API BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b);
QVL_PLAT_API BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b);

// ---------------------------------------------------------------------------
// Queues and messages
// ---------------------------------------------------------------------------
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

// One queue per thread, made on first need. Retrieval order: incoming sends
// are delivered (not returned); then the oldest posted or input message
// passing the filters; then WM_QUIT (whatever the filters); then WM_PAINT for a visible window of
// the thread with an update region (left until validated); then WM_TIMER
// of a due timer. A window filter matches the window and its descendants;
// null, the thread's windows and thread messages; (HWND)-1, thread
// messages only; min..max, 0..0 = all. Messages for destroyed windows are
// dropped.
//
// PeekMessageA with PM_NOREMOVE and a window of another thread answers
// from that window's own queue (an extension of this layer: on the
// platform it looks only at the caller's queue): TRUE and a copy of the
// oldest posted message addressed to the window or a descendant within the
// range, read under that queue's lock; sends, WM_PAINT and WM_TIMER never
// count and nothing is dispatched on the asking thread. PM_REMOVE there:
// FALSE with ERROR_ACCESS_DENIED; a dead window: FALSE.
QVL_PLAT_API BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits through the platform's waits (the manual clock drives timers).
// Returns 0 for WM_QUIT, -1 for bad arguments.
QVL_PLAT_API BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
QVL_PLAT_API BOOL WaitMessage(void);
// A null window posts a thread message to the calling thread.
QVL_PLAT_API BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QVL_PLAT_API BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
QVL_PLAT_API void PostQuitMessage(int exitCode);
// On the window's thread a direct call; from another thread queued, the
// sender blocking meanwhile delivers sends addressed to itself. A window
// destroyed before the answer, or whose thread ended, answers 0.
QVL_PLAT_API LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Does not wait for another thread's window.
QVL_PLAT_API BOOL SendNotifyMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
#define SC_CLOSE 0xF060u
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20

// WM_KEYDOWN of a printable key, Return, Backspace, Tab or Escape posts
// WM_CHAR with the character that travels with the key (lParam bits 16..23).
QVL_PLAT_API BOOL TranslateMessage(const MSG* msg);
// Calls the window's current procedure, or a timer's procedure.
QVL_PLAT_API LRESULT DispatchMessageA(const MSG* msg);
QVL_PLAT_API BOOL InSendMessage(void);
#define PeekMessage PeekMessageA
#define GetMessage GetMessageA
#define PostMessage PostMessageA
#define PostThreadMessage PostThreadMessageA
#define SendMessage SendMessageA
#define SendNotifyMessage SendNotifyMessageA
#define DispatchMessage DispatchMessageA

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------
// On the platform clock. With a window, the timer is (window, id) and the
// window must be the caller's; without, a new id is returned. The period
// restarts when WM_TIMER is retrieved; killing a timer drops a due one.
QVL_PLAT_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
QVL_PLAT_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------
#define RDW_INVALIDATE 0x0001u
#define RDW_INTERNALPAINT 0x0002u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_NOERASE 0x0020u
#define RDW_ALLCHILDREN 0x0080u
#define RDW_UPDATENOW 0x0100u
#define RDW_ERASENOW 0x0200u

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase; // the background still needs erasing (WM_ERASEBKGND answered 0)
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// Every window owns a client buffer in the desktop's format, kept through
// occlusion and resized with the window; its DCs draw there and the screen
// is composed from the buffers.
//
// When an erase is pending, BeginPaint first sends WM_ERASEBKGND with a DC
// clipped to the update region (GetClipBox gives the region's bounding
// box), released afterwards. It returns a DC clipped to the region, the
// region's bounding box in rcPaint, and validates the region.
QVL_PLAT_API HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
QVL_PLAT_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A DC over the window's client area. Null: the desktop DC, whose pixels go
// into the buffer of whatever window shows there.
QVL_PLAT_API HDC GetDC(HWND hwnd);
// Returns 1 when the DC was released, 0 when it is not hwnd's.
QVL_PLAT_API int ReleaseDC(HWND hwnd, HDC dc);
QVL_PLAT_API HWND WindowFromDC(HDC dc);

QVL_PLAT_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
QVL_PLAT_API BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The bounding box of the update region (client coordinates); FALSE when
// the region is empty.
QVL_PLAT_API BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Sends WM_PAINT now when the update region is not empty.
QVL_PLAT_API BOOL UpdateWindow(HWND hwnd);
QVL_PLAT_API BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);

#include "winui_controls.h"
