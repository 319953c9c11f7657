// The input router: hit-testing from geometry, mouse and key messages
// posted to the right window's thread, and the default non-client clicks.
#include <cstring>

#include "input.h"

namespace qvlui {

namespace {

// Guarded by the USER lock.
POINT g_cursor{0, 0};
// Keys down as of the last key message the thread retrieved, as documented
// for GetKeyState; the screen point of the last message retrieved.
thread_local bool t_keys[256] = {};
// Set by noteRetrieved for every retrieved message and read by GetMessagePos and continueTracking,
// so a tracking step sees the point of the message being handled rather than the live cursor.
thread_local POINT t_messagePos{0, 0};

// One tracking per thread; a default-constructed value (null hwnd, empty step) means none, which
// is what continueTracking checks before taking a message.
struct Tracking {
    HWND hwnd = nullptr;
    TrackStep step;
};
thread_local Tracking t_tracking;

// w->rect is in the parent's client coordinates and a top-level rect is already on screen.
// Example: parent client origin (100,50) and child rect {10,10,60,40} give {110,60,160,90}.
RECT windowScreenRectLocked(const Window* w)
{
    POINT const origin = w->parent ? clientOriginLocked(w->parent) : POINT{0, 0};
    RECT r = w->rect;
    OffsetRect(&r, origin.x, origin.y);
    return r;
}

RECT clientScreenRectLocked(const Window* w)
{
    POINT const o = clientOriginLocked(w);
    RECT r = clientRectLocked(w);
    OffsetRect(&r, o.x, o.y);
    return r;
}

// The deepest visible child of w under p whose window rectangle holds it.
Window* childAtLocked(Window* w, POINT p)
{
    // A point on w's frame, outside its client area, stays with w. Among children the first in
    // w->children order whose rectangle holds p wins, so list order decides between overlapping
    // siblings.
    RECT const client = clientScreenRectLocked(w);
    if (!PtInRect(&client, p)) return w;
    for (Window* c : w->children) {
        if (!(c->style & WS_VISIBLE) || c->destroying) continue;
        RECT const r = windowScreenRectLocked(c);
        if (PtInRect(&r, p)) return childAtLocked(c, p);
    }
    return w;
}

// hwnd null means the message goes nowhere; client is the point in hwnd's client coordinates; hit
// is HTCLIENT or a non-client code.
struct Target {
    HWND hwnd = nullptr;
    QueuePtr queue;
    POINT client{};
    int hit = HTNOWHERE;
    HWND activate = nullptr; // a top-level window to activate first
};

// Where a mouse message goes (USER lock held); hwnd null: nowhere.
Target mouseTargetLocked(UINT message, POINT p)
{
    Target t;
    Window* w = findWindowLocked(captureLocked());
    // A capture window takes every mouse message as a client message, with no hit test and no
    // disabled check, even when the point is outside it.
    if (w) {
        t.hit = HTCLIENT;
    } else {
        w = windowAtLocked(p);
        if (w == nullptr || inputBlockedLocked(w)) return t;
        t.hit = hitTestLocked(w, p);
    }
    // A window without a queue gets nothing.
    if (!w->queue) return t;
    Window* top = topLevelLocked(w);
    bool const activates = !(top->exStyle & WS_EX_NOACTIVATE) && !inputBlockedLocked(top);
    // Only a left press activates, and only when the top-level window is not already active, lacks
    // WS_EX_NOACTIVATE and is not blocked.
    if (message == WM_LBUTTONDOWN && top->hwnd != activeLocked() && activates) t.activate = top->hwnd;
    POINT const o = clientOriginLocked(w);
    // Example: screen point (150,80) with client origin (110,60) gives (40,20); under capture the
    // result can be negative.
    t.client = POINT{p.x - o.x, p.y - o.y};
    t.hwnd = w->hwnd;
    t.queue = w->queue;
    return t;
}

// Posts a mouse move, replacing a move for the same window still waiting
// at the end of the queue (moves are coalesced).
void postMove(const QueuePtr& q, const PostedMessage& m)
{
    {
        std::lock_guard<std::mutex> lk(q->lock);
        // The queue's thread has ended: the move is dropped.
        if (q->ended) return;
        // Only the last queued message is checked, so a move is never merged across a click and
        // click order is kept: after [move A, down A] a new move for A is appended.
        if (!q->input.empty() && q->input.back().message == WM_MOUSEMOVE && q->input.back().hwnd == m.hwnd)
            q->input.back() = m;
        else
            q->input.push_back(m);
    }
    wakeQueue(*q);
}

// The message a mouse event makes for its target: a client message in the
// target's coordinates, or a non-client click with its hit code (the release
// goes to the window too: a gesture its thread starts after the button is
// already up, a quick click, ends on it). False for a move over a
// non-client part, which makes none.
bool mouseMessageFor(const Target& t, UINT message, POINT p, DWORD time, PostedMessage& out)
{
    // Non-client messages carry the hit code in wParam and the screen point in lParam; any press
    // other than WM_LBUTTONDOWN becomes WM_NCLBUTTONUP.
    if (t.hit != HTCLIENT) {
        if (message == WM_MOUSEMOVE) return false;
        UINT const nc = message == WM_LBUTTONDOWN ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP;
        out = PostedMessage{t.hwnd, nc, (WPARAM)t.hit, MAKELPARAM(p.x, p.y), time, p, true};
        return true;
    }
    // The final true marks the message as mouse input, which retargetInputLocked in queue.cpp
    // re-settles when the thread reads it.
    out = PostedMessage{t.hwnd, message, 0, MAKELPARAM(t.client.x, t.client.y), time, p, true};
    return true;
}

void trackCaption(HWND hwnd, POINT start);

} // namespace

Window* windowAtLocked(POINT p)
{
    // Top-level windows are tried in desktop children order; the first visible one not being
    // destroyed whose frame holds p is searched for its deepest child.
    for (Window* top : desktopLocked()->children) {
        if (!(top->style & WS_VISIBLE) || top->destroying) continue;
        RECT const r = windowScreenRectLocked(top);
        if (PtInRect(&r, p)) return childAtLocked(top, p);
    }
    return nullptr;
}

int hitTestLocked(const Window* w, POINT p)
{
    // The order of tests decides overlaps: outside the window is HTNOWHERE, the client area wins
    // over everything, bars count only with their style bit, and the close box comes before the
    // caption. The caption band starts in.left below the window top. Example: win {0,0,200,150},
    // in.left 4, client.top 30: (50,10) is HTCAPTION and (50,2) is HTBORDER.
    RECT const win = windowScreenRectLocked(w);
    RECT const client = clientScreenRectLocked(w);
    if (!PtInRect(&win, p)) return HTNOWHERE;
    if (PtInRect(&client, p)) return HTCLIENT;
    RECT const vertical = frameBarRectLocked(w, SB_VERT);
    RECT const horizontal = frameBarRectLocked(w, SB_HORZ);
    if ((w->style & WS_VSCROLL) && PtInRect(&vertical, p)) return HTVSCROLL;
    if ((w->style & WS_HSCROLL) && PtInRect(&horizontal, p)) return HTHSCROLL;
    RECT const in = frameInsets(w->style);
    bool const captioned = (w->style & WS_CAPTION) == WS_CAPTION;
    RECT const closeBox = closeBoxRect(win, w->style);
    if (PtInRect(&closeBox, p)) return HTCLOSE;
    if (captioned && p.y >= win.top + in.left && p.y < client.top && p.x >= win.left + in.left &&
        p.x < win.right - in.left)
        return HTCAPTION;
    return HTBORDER;
}

bool inputBlockedLocked(const Window* w)
{
    // The walk stops at the window without a parent, so the desktop's own style never blocks
    // input.
    for (const Window* c = w; c && c->parent; c = c->parent)
        if (c->style & WS_DISABLED) return true;
    return false;
}

RECT frameBarRectLocked(const Window* w, int bar)
{
    RECT const c = clientScreenRectLocked(w);
    // Bars are 16 px outside the client area: a client area of {10,30,190,140} gives the vertical
    // bar {190,30,206,140}. Any bar other than SB_VERT gives the horizontal one.
    if (bar == SB_VERT) return RECT{c.right, c.top, c.right + 16, c.bottom};
    return RECT{c.left, c.bottom, c.right, c.bottom + 16};
}

void routeMouse(UINT message, POINT p)
{
    Target t;
    {
        UserGuard lk(userLock());
        // The cursor is recorded even when the point goes nowhere.
        g_cursor = p;
        t = mouseTargetLocked(message, p);
    }
    // Posting happens after the USER lock is released; postInput takes the queue lock and wakes
    // the thread.
    if (!t.hwnd) return;
    DWORD const time = timeGetTime();
    // The activation goes ahead of the click on the same queue, so the thread activates before it
    // handles the press.
    if (t.activate) postInput(t.queue, PostedMessage{t.activate, WM_QVL_ACTIVATE, WA_CLICKACTIVE, 0, time, p});
    PostedMessage m{};
    if (!mouseMessageFor(t, message, p, time, m)) return;
    if (message == WM_MOUSEMOVE)
        postMove(t.queue, m);
    else
        postInput(t.queue, m);
}

// Non-client messages are mapped back to raw button messages, so the target and the message are
// rebuilt from the screen point m.pt; any activation the new target would need is not posted here.
bool retargetMouseLocked(PostedMessage& m, QueuePtr& queue)
{
    UINT message = m.message;
    if (message == WM_NCLBUTTONDOWN) message = WM_LBUTTONDOWN;
    if (message == WM_NCLBUTTONUP) message = WM_LBUTTONUP;
    Target const t = mouseTargetLocked(message, m.pt);
    if (!t.hwnd) return false;
    queue = t.queue;
    return mouseMessageFor(t, message, m.pt, m.time, m);
}

void routeKey(UINT vk, bool down, char character)
{
    QueuePtr q;
    HWND target = nullptr;
    {
        UserGuard lk(userLock());
        Window* active = findWindowLocked(activeLocked());
        // With no active window, or one without a queue, the key is dropped.
        if (active == nullptr || !active->queue) return;
        q = active->queue;
        Window* f = findWindowLocked(focusLocked(*q));
        // Focus counts only when it is the active window or inside it; otherwise the key goes to
        // the active window.
        target = f && (f == active || isDescendantLocked(active, f)) ? f->hwnd : active->hwnd;
    }
    // Repeat count 1 is in the low word and the character byte sits in bits 16-23. A release also
    // sets bits 30 and 31: 'A' (0x41) gives 0x00410001 down and 0xC0410001 up.
    LPARAM const l = (LPARAM)(((DWORD)(unsigned char)character << 16) | 1u | (down ? 0u : 0xC0000000u));
    postInput(q, PostedMessage{target, down ? (UINT)WM_KEYDOWN : (UINT)WM_KEYUP, (WPARAM)vk, l, timeGetTime(), {}});
}

namespace {

// Frame scroll bar of hwnd clicked at p.
void frameBarDown(HWND hwnd, int bar, POINT p)
{
    RECT r;
    SCROLLINFO info;
    {
        // The bar's rectangle and scroll info are copied under the lock, and tracking starts after
        // it is released; a null control marks a frame bar.
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return;
        r = frameBarRectLocked(w, bar);
        info = w->scroll[bar];
    }
    trackScrollBar(hwnd, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, nullptr, r, bar == SB_VERT, info, p);
}

// Moves the window with the mouse until the button is released.
void trackCaption(HWND hwnd, POINT start)
{
    RECT origin;
    if (!GetWindowRect(hwnd, &origin)) return;
    // SetWindowPos places a child in its parent's client coordinates, so a child's screen
    // rectangle is mapped there first. Example: origin.left 100, start.x 120, mouse at 150 gives x
    // 130.
    if (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) MapWindowPoints(nullptr, GetParent(hwnd), (LPPOINT)&origin, 2);
    startTracking(hwnd, [hwnd, origin, start](POINT p, bool) {
        SetWindowPos(hwnd, nullptr, origin.left + p.x - start.x, origin.top + p.y - start.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

} // namespace

void noteRetrieved(const MSG& m)
{
    // Key state uses the low byte of wParam and only key messages change it; the point is kept for
    // every message.
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP) t_keys[m.wParam & 0xFF] = m.message == WM_KEYDOWN;
    t_messagePos = m.pt;
}

void startTracking(HWND hwnd, TrackStep step)
{
    // Any earlier tracking on the thread is replaced; the capture makes later moves and the
    // release come to hwnd even outside it.
    t_tracking = Tracking{hwnd, std::move(step)};
    SetCapture(hwnd);
}

bool continueTracking(HWND hwnd, UINT message)
{
    if (t_tracking.hwnd != hwnd || !t_tracking.step ||
        (message != WM_MOUSEMOVE && message != WM_LBUTTONUP && message != WM_NCLBUTTONUP))
        return false;
    bool const up = message == WM_LBUTTONUP || message == WM_NCLBUTTONUP;
    // Copied before the reset at release, so clearing t_tracking does not destroy the function
    // about to run, and the step may start a new tracking.
    TrackStep step = t_tracking.step;
    if (up) {
        t_tracking = Tracking{};
        // The capture is released only if hwnd still holds it.
        if (GetCapture() == hwnd) ReleaseCapture();
    }
    step(t_messagePos, up);
    return true;
}

void nonClientDown(HWND hwnd, int hit, POINT p)
{
    switch (hit) {
    case HTCLOSE:
        // Sent, so the close runs before this returns; other hit codes, such as HTBORDER, do
        // nothing.
        sendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(p.x, p.y));
        break;
    case HTCAPTION:
        trackCaption(hwnd, p);
        break;
    case HTVSCROLL:
        frameBarDown(hwnd, SB_VERT, p);
        break;
    case HTHSCROLL:
        frameBarDown(hwnd, SB_HORZ, p);
        break;
    default:
        break;
    }
}

} // namespace qvlui

using namespace qvlui;

// Only the down bit 0x8000 is ever reported; the key is masked to its low byte, like the index
// noteRetrieved writes.
QVL_PLAT_API SHORT GetKeyState(int key) { return t_keys[key & 0xFF] ? (SHORT)0x8000 : (SHORT)0; }

QVL_PLAT_API DWORD GetMessagePos(void) { return (DWORD)MAKELONG(t_messagePos.x, t_messagePos.y); }

QVL_PLAT_API BOOL GetCursorPos(LPPOINT point)
{
    if (point == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    UserGuard lk(userLock());
    *point = g_cursor;
    return TRUE;
}

QVL_PLAT_API HWND WindowFromPoint(POINT point)
{
    UserGuard lk(userLock());
    Window* w = windowAtLocked(point);
    return w ? w->hwnd : nullptr;
}

QVL_PLAT_API void QvlUiMouse(UINT message, LONG x, LONG y)
{
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_MOUSEMOVE) routeMouse(message, {x, y});
}

QVL_PLAT_API void QvlUiKey(UINT vk, BOOL down, UINT character) { routeKey(vk, down != FALSE, (char)character); }

QVL_PLAT_API HWND QvlUiMainWindow(void)
{
    UserGuard lk(userLock());
    const Window* main = nullptr;
    // The main window is the unowned top-level window, visible or iconic and not being destroyed,
    // with the smallest serial; without one the active window is returned.
    for (const Window* top : desktopLocked()->children)
        if (((top->style & WS_VISIBLE) || top->iconic) && !top->destroying && top->owner == nullptr &&
            (main == nullptr || top->serial < main->serial))
            main = top;
    return main ? main->hwnd : activeLocked();
}

QVL_PLAT_API void QvlUiCloseProgram(void)
{
    // Posted, so this returns before the window handles the close.
    if (HWND main = QvlUiMainWindow()) PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
}
