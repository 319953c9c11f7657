// Internal: what tests and the automation library read of USER (leak
// counters, queue state). Never declared to the system.
#pragma once

#include "winui.h"

// References held on a global atom (0 when it does not exist).
QVL_PLAT_API long QvlUiAtomCount(ATOM atom);
// Atoms that exist.
QVL_PLAT_API long QvlUiAtomTotal(void);
// Properties still set on windows when they were destroyed, since start.
QVL_PLAT_API long QvlUiLeakedProperties(void);
// Live windows, the desktop not counted.
QVL_PLAT_API long QvlUiWindowCount(void);
// Copies up to max handles of the live top-level windows, topmost first;
// returns how many there are.
QVL_PLAT_API size_t QvlUiTopLevelWindows(HWND* out, size_t max);
// TRUE when the thread's queue holds nothing to retrieve or deliver (no
// send, posted message, quit, paint or due timer) and the thread has handled
// what it took: it came back to its queue and found nothing. A thread
// without a queue is idle.
QVL_PLAT_API BOOL QvlUiQueueIdle(DWORD threadId);
// Installs again what the windowing layer gives the GDI and DirectDraw
// (palette broadcast, the primary surface's roads, the window check), after
// a test replaced them.
QVL_PLAT_API void QvlUiInstallHooks(void);

// The input router, as automation and the presenter report input: a mouse
// message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE) at a screen point,
// a key going down or up with the character it types (0: none).
QVL_PLAT_API void QvlUiMouse(UINT message, LONG x, LONG y);
QVL_PLAT_API void QvlUiKey(UINT vk, BOOL down, UINT character);
// The program's main window: the earliest made of the visible (or
// minimised) top-level windows without an owner (a frame, or a sheet standing alone; its owned
// windows and windows made later, such as a display's own window, are not
// it); the active window when there is none.
QVL_PLAT_API HWND QvlUiMainWindow(void);
// Closing the presented screen closes the program: WM_SYSCOMMAND SC_CLOSE
// is posted to its main window, as its close box would send it.
QVL_PLAT_API void QvlUiCloseProgram(void);
// Cursor changes since start (or the last reset), oldest first: copies up
// to max, returns how many there are.
QVL_PLAT_API size_t QvlUiCursorHistory(HCURSOR* out, size_t max);
QVL_PLAT_API void QvlUiCursorHistoryReset(void);
// Posts fn(context) to run on the window's thread, by the default window
// procedure. FALSE when the window is gone.
QVL_PLAT_API BOOL QvlUiPostTask(HWND hwnd, void (*fn)(void*), void* context);
// The focus window of a thread (null when none).
QVL_PLAT_API HWND QvlUiFocusOf(DWORD threadId);
// A scroll bar's screen rectangle, its thumb's at a position (INT_MIN: the
// current one), and whether it is vertical: a control (bar SB_CTL) or a
// window's frame bar (SB_HORZ, SB_VERT).
QVL_PLAT_API BOOL QvlUiScrollBarParts(HWND hwnd, int bar, int position, RECT* barScreen, RECT* thumbScreen,
                                      BOOL* vertical);
// The open list of a combo box (null while closed), and the screen
// rectangle of a row of an open list (FALSE when the row is not shown).
QVL_PLAT_API HWND QvlUiComboList(HWND combo);
QVL_PLAT_API BOOL QvlUiListRowRect(HWND list, int row, RECT* screen);
// Message boxes: queues an action run on the box's thread while the next
// unanswered box is up (windowed); the action answers it as a person would.
QVL_PLAT_API void QvlUiScriptBoxAction(void (*action)(HWND box, void* context), void* context);
// Unscripted boxes and file dialogs are windowed (TRUE) rather than
// answered by their default button or cancelled; the presenter turns this
// on.
QVL_PLAT_API void QvlUiRealBoxes(BOOL on);
// File dialogs: queues the next answer (a path, native or relative to the
// dialog's initial folder, and a 1-based filter index, 0 keeping the
// caller's), or a cancel (path null).
QVL_PLAT_API void QvlUiScriptFileDialog(LPCSTR path, DWORD filterIndex);
// Dialogs shown since the last reset: copies the record of dialog n
// (oldest first) and returns TRUE, FALSE past the end. refused holds the
// answers the flags refused, separated by '\n'.
typedef struct QvlFileDialogRecord {
    BOOL save;
    DWORD flags;
    char title[128];
    char initialDir[260];
    char result[260]; // empty when cancelled
    char refused[1024];
} QvlFileDialogRecord;
QVL_PLAT_API BOOL QvlUiFileDialogRecord(size_t n, QvlFileDialogRecord* record);
QVL_PLAT_API void QvlUiFileDialogReset(void);
// File dialogs: queues an action run on the next unanswered dialog's
// thread while it is up as a window.
QVL_PLAT_API void QvlUiScriptFileDialogAction(void (*action)(HWND dialog, void* context), void* context);
