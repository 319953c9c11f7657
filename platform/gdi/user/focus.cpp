// Keyboard focus per thread, the active window, and mouse capture.
#include "gdi/screen/desktop.h"
#include "input.h"
#include "user_testapi.h"

namespace qvlui {

namespace {

// Guarded by the USER lock.
HWND g_active = nullptr;
// The active window and the capture are single values for the whole process, while focus is kept
// per queue.
HWND g_capture = nullptr;

// A handle that no longer finds a window reads as null, so a destroyed window is never reported.
HWND liveLocked(HWND hwnd) { return hwnd && findWindowLocked(hwnd) ? hwnd : nullptr; }

bool paletteDesktop() { return qvl::gdi::Desktop().paletteSize > 0; }

// Tells the window losing activation, on its own thread or by notification.
void deactivate(HWND old, HWND top, bool sameThread)
{
    if (!old) return;
    // A window on the caller's thread is told synchronously; a window on another thread is told
    // with SendNotifyMessageA.
    if (sameThread)
        sendMessage(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)top);
    else
        SendNotifyMessageA(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)top);
}

// The focus to give back to an activated window: its last focused
// descendant when still alive and inside, else the window itself.
HWND focusToRestoreLocked(Window* top)
{
    Window* last = top->lastFocus ? findWindowLocked(top->lastFocus) : nullptr;
    // The remembered focus is used only while it is still top itself or one of its descendants.
    return last && (last == top || isDescendantLocked(top, last)) ? last->hwnd : top->hwnd;
}

} // namespace

// Climbs until the parent is the root window. A top-level window is returned as it is, and the
// root or null comes back unchanged.
Window* topLevelLocked(Window* w)
{
    while (w && w->parent && w->parent->parent) w = w->parent;
    return w;
}

HWND focusLocked(const Queue& q) { return liveLocked(q.focus); }

HWND activateWindow(HWND hwnd, WPARAM how, bool restoreFocus)
{
    HWND old;
    HWND focus = nullptr;
    bool sameThread = false;
    {
        UserGuard lk(userLock());
        Window* top = topLevelLocked(findWindowLocked(hwnd));
        // A child handle is raised to its top-level window; the root window and windows of other
        // threads cannot be activated.
        if (top == nullptr || top == desktopLocked()) return fail(ERROR_INVALID_WINDOW_HANDLE, (HWND) nullptr);
        if (!isOwnThreadLocked(top)) return fail(ERROR_ACCESS_DENIED, (HWND) nullptr);
        hwnd = top->hwnd;
        old = liveLocked(g_active);
        // Activating the window that is already active sends no messages.
        if (old == hwnd) return old;
        g_active = hwnd;
        Window* o = old ? findWindowLocked(old) : nullptr;
        sameThread = o && isOwnThreadLocked(o);
        QueuePtr q = currentQueue();
        Window* f = q ? findWindowLocked(focusLocked(*q)) : nullptr;
        // Focus is restored only when asked, and only if the current focus is not already inside
        // the new top-level window.
        if (restoreFocus && !(f && (f == top || isDescendantLocked(top, f)))) focus = focusToRestoreLocked(top);
    }
    // All messages follow the lock release. The window is raised with SWP_NOACTIVATE so that
    // raising it does not activate it again.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    deactivate(old, hwnd, sameThread);
    // The old window receives WA_INACTIVE first, and the new window then receives WM_ACTIVATE with
    // the old handle in lParam.
    sendMessage(hwnd, WM_ACTIVATE, how, (LPARAM)old);
    if (paletteDesktop()) sendMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0);
    if (focus) SetFocus(focus);
    return old;
}

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API HWND SetFocus(HWND hwnd)
{
    QueuePtr q = currentQueue();
    // A thread without a queue gets null and no error code.
    if (!q) return nullptr;
    HWND old;
    bool activate = false;
    {
        UserGuard lk(userLock());
        Window* w = hwnd ? findWindowLocked(hwnd) : nullptr;
        if (hwnd && (w == nullptr || w == desktopLocked())) return fail(ERROR_INVALID_WINDOW_HANDLE, (HWND) nullptr);
        if (w && !isOwnThreadLocked(w)) return fail(ERROR_ACCESS_DENIED, (HWND) nullptr);
        old = focusLocked(*q);
        if (w) {
            Window* top = topLevelLocked(w);
            // Focusing a window inside an inactive top-level window activates it first;
            // restoreFocus is false so that activation leaves focus to this call.
            activate = top->hwnd != liveLocked(g_active);
        }
    }
    if (activate) activateWindow(hwnd, WA_ACTIVE, false);
    {
        UserGuard lk(userLock());
        // The focus is read again, because handlers of the activation messages may have changed
        // it.
        old = focusLocked(*q);
        if (old == hwnd) return old;
        q->focus = hwnd;
        // The focus is remembered on the top-level window for focusToRestoreLocked.
        if (Window* w = hwnd ? findWindowLocked(hwnd) : nullptr) topLevelLocked(w)->lastFocus = hwnd;
    }
    if (old) sendMessage(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
    // WM_KILLFOCUS is sent before WM_SETFOCUS. The target is checked for life again because the
    // old window's handler may have destroyed it.
    if (hwnd && IsWindow(hwnd)) sendMessage(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
    return old;
}

QVL_PLAT_API HWND GetFocus(void)
{
    QueuePtr q = currentQueueIfAny();
    if (!q) return nullptr;
    UserGuard lk(userLock());
    return focusLocked(*q);
}

QVL_PLAT_API HWND SetActiveWindow(HWND hwnd) { return activateWindow(hwnd, WA_ACTIVE, true); }

QVL_PLAT_API HWND GetActiveWindow(void)
{
    UserGuard lk(userLock());
    return liveLocked(g_active);
}

QVL_PLAT_API HWND GetForegroundWindow(void) { return GetActiveWindow(); }

// Returns TRUE for any live hwnd, even when activateWindow returned null.
QVL_PLAT_API BOOL SetForegroundWindow(HWND hwnd) { return activateWindow(hwnd, WA_ACTIVE, true) || IsWindow(hwnd); }

QVL_PLAT_API HWND SetCapture(HWND hwnd)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (HWND) nullptr);
    HWND const old = liveLocked(g_capture);
    // Any live window can take the capture; the return value is the previous capture, or null if
    // that window is dead.
    g_capture = hwnd;
    return old;
}

QVL_PLAT_API BOOL ReleaseCapture(void)
{
    UserGuard lk(userLock());
    // The capture is cleared whichever window held it.
    g_capture = nullptr;
    return TRUE;
}

QVL_PLAT_API HWND GetCapture(void)
{
    UserGuard lk(userLock());
    return liveLocked(g_capture);
}

namespace qvlui {
HWND captureLocked() { return liveLocked(g_capture); }
HWND activeLocked() { return liveLocked(g_active); }
} // namespace qvlui

QVL_PLAT_API HWND QvlUiFocusOf(DWORD threadId)
{
    // Reads the focus of another thread's queue; a thread without a queue gives null.
    QueuePtr q = queueOfThread(threadId);
    if (!q) return nullptr;
    UserGuard lk(userLock());
    return focusLocked(*q);
}
