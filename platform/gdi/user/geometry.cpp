// Geometry: frames around client areas, positions, sizes, z-order and
// visibility, and the rectangle helpers.
#include <algorithm>

#include "gdi/present/presenter.h"
#include "gdi/screen/compose.h"
#include "user_internal.h"

namespace qvlui {

namespace {

// Frame metrics in pixels, used both to lay out client areas and to find the close box.
constexpr LONG kCaption = 18;
constexpr LONG kThickFrame = 4;
constexpr LONG kDialogFrame = 3;
constexpr LONG kBorder = 1;
constexpr LONG kScrollBar = 16;
constexpr LONG kCloseBox = 16;

// Only one frame style counts, in this order: a thick frame, then a dialog frame, then a border.
LONG frameWidth(DWORD style)
{
    if (style & WS_THICKFRAME) return kThickFrame;
    if (style & WS_DLGFRAME) return kDialogFrame;
    if (style & WS_BORDER) return kBorder;
    return 0;
}

} // namespace

// Example: WS_OVERLAPPEDWINDOW (thick frame plus full caption) gives insets {4, 22, 4, 4}; adding
// WS_VSCROLL makes the right inset 20.
RECT frameInsets(DWORD style)
{
    LONG const f = frameWidth(style);
    RECT in{f, f, f, f};
    // WS_CAPTION is two bits, and both must be set for a title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) in.top += kCaption;
    if (style & WS_VSCROLL) in.right += kScrollBar;
    if (style & WS_HSCROLL) in.bottom += kScrollBar;
    return in;
}

// The close box is given in the window rectangle's own coordinates and is empty without both a
// caption and WS_SYSMENU. Example: a thick-framed window {0,0,200,100} gives right 194, top 6, so
// {178,6,194,20}.
RECT closeBoxRect(const RECT& window, DWORD style)
{
    if ((style & WS_CAPTION) != WS_CAPTION || !(style & WS_SYSMENU)) return RECT{0, 0, 0, 0};
    LONG const f = frameWidth(style);
    LONG const right = window.right - f - 2;
    LONG const top = window.top + f + 2;
    return RECT{right - kCloseBox, top, right, top + kCaption - 4};
}

// The client rectangle starts at 0,0 and its size is clamped at zero. Example: a 200x100
// overlapped window has a 192x74 client area.
RECT clientRectLocked(const Window* w)
{
    RECT const in = frameInsets(w->style);
    LONG const cx = (w->rect.right - w->rect.left) - in.left - in.right;
    LONG const cy = (w->rect.bottom - w->rect.top) - in.top - in.bottom;
    return RECT{0, 0, std::max<LONG>(cx, 0), std::max<LONG>(cy, 0)};
}

// Each ancestor below the root adds its position plus its frame insets; the root adds nothing.
// Example: a top-level window at (10,20) with insets 4 and 22 gives (14,42); a frameless child at
// (5,5) inside it gives (19,47).
POINT clientOriginLocked(const Window* w)
{
    POINT p{0, 0};
    for (; w && w->parent; w = w->parent) {
        RECT const in = frameInsets(w->style);
        p.x += w->rect.left + in.left;
        p.y += w->rect.top + in.top;
    }
    return p;
}

namespace {

// Moves w in its siblings' z-order; true when the order changed.
bool reorderLocked(Window* w, HWND insertAfter)
{
    auto& s = w->parent->children;
    // The order before the change is copied so that the return value can compare against it.
    auto const before = s;
    s.erase(std::remove(s.begin(), s.end(), w), s.end());
    // HWND_TOPMOST and HWND_NOTOPMOST act like HWND_TOP here, because index 0 is the front.
    if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        s.insert(s.begin(), w);
    } else if (insertAfter == HWND_BOTTOM) {
        s.push_back(w);
    } else {
        Window* after = findWindowLocked(insertAfter);
        auto it = std::find(s.begin(), s.end(), after);
        // An insertAfter that is not a sibling puts w at the front.
        s.insert(it == s.end() ? s.begin() : it + 1, w);
    }
    // Owned top-level windows stay above their owner.
    if (w->parent->parent == nullptr) {
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i]->owner == nullptr) continue;
            auto owner = std::find(s.begin(), s.end(), s[i]->owner);
            // An owned window found behind its owner is moved to just in front of it. Example: [A,
            // B owned by A] becomes [B, A].
            if (owner != s.end() && (size_t)(owner - s.begin()) < i) {
                Window* owned = s[i];
                s.erase(s.begin() + (long)i);
                s.insert(std::find(s.begin(), s.end(), owned->owner), owned);
            }
        }
    }
    return s != before;
}

struct Change {
    WINDOWPOS pos{};
    bool any = false;
    bool shown = false;
    bool resized = false;
    RECT oldClient{};
};

Change applyLocked(Window* w, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    Change c;
    RECT r = w->rect;
    c.oldClient = clientRectLocked(w);
    if (!(flags & SWP_NOMOVE)) OffsetRect(&r, x - r.left, y - r.top);
    if (!(flags & SWP_NOSIZE)) {
        // Negative sizes are clamped to zero.
        r.right = r.left + std::max(cx, 0);
        r.bottom = r.top + std::max(cy, 0);
    }
    // The show and hide bits are reported only when visibility really changes, and NOMOVE and
    // NOSIZE are added when position or size is unchanged. The WINDOWPOS therefore reports real
    // changes only.
    UINT out = flags & ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW);
    if (r.left == w->rect.left && r.top == w->rect.top) out |= SWP_NOMOVE;
    if (r.right - r.left == w->rect.right - w->rect.left && r.bottom - r.top == w->rect.bottom - w->rect.top)
        out |= SWP_NOSIZE;
    bool const wasVisible = (w->style & WS_VISIBLE) != 0;
    // When both show and hide are asked for, show is checked first.
    if ((flags & SWP_SHOWWINDOW) && !wasVisible) {
        w->style |= WS_VISIBLE;
        out |= SWP_SHOWWINDOW;
        c.shown = true;
    } else if ((flags & SWP_HIDEWINDOW) && wasVisible) {
        w->style &= ~WS_VISIBLE;
        out |= SWP_HIDEWINDOW;
    }
    bool reordered = false;
    if (!(flags & SWP_NOZORDER)) reordered = reorderLocked(w, insertAfter);
    w->rect = r;
    c.resized = !(out & SWP_NOSIZE);
    // any decides whether setWindowPos recomposes the screen and sends messages; a call that
    // changes nothing stays silent.
    c.any = !(out & SWP_NOMOVE) || c.resized || (out & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) || reordered;
    // hwndInsertAfter keeps the caller's value even when no reorder happened.
    c.pos = WINDOWPOS{w->hwnd, insertAfter, r.left, r.top, r.right - r.left, r.bottom - r.top, out};
    return c;
}

// Shown windows are painted whole; a resized one whole with CS_HREDRAW or
// CS_VREDRAW, else in its new area.
void invalidateForChangeLocked(Window* w, const Change& c)
{
    RECT const now = clientRectLocked(w);
    // Example: a client area widened from 100 to 150 without CS_HREDRAW invalidates only the strip
    // from x 100 to 150.
    if (c.shown || (c.resized && (w->cls->style & (CS_HREDRAW | CS_VREDRAW)))) {
        invalidateLocked(w, nullptr, true);
        return;
    }
    if (!c.resized) return;
    if (now.right > c.oldClient.right) {
        RECT r{c.oldClient.right, 0, now.right, now.bottom};
        invalidateLocked(w, &r, true);
    }
    if (now.bottom > c.oldClient.bottom) {
        RECT r{0, c.oldClient.bottom, now.right, now.bottom};
        invalidateLocked(w, &r, true);
    }
    validateOutsideLocked(w);
}

} // namespace

BOOL setWindowPos(const WindowPtr& w, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    // The old screen area is read before the change, so that the space the window leaves is
    // recomposed.
    RECT const before = IsWindowVisible(w->hwnd) ? screenRectOf(w->hwnd) : RECT{0, 0, 0, 0};
    Change c;
    {
        UserGuard lk(userLock());
        // A dead window or the root window (no parent) is refused.
        if (w->dead || w->parent == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        c = applyLocked(w.get(), insertAfter, x, y, cx, cy, flags);
        if (c.any) invalidateForChangeLocked(w.get(), c);
    }
    // The buffer is resized only after the lock is released.
    if (c.resized) resizeBuffer(w);
    if (c.any) {
        qvl::ui::ComposeScreen(before);
        if (IsWindowVisible(w->hwnd)) qvl::ui::ComposeScreen(screenRectOf(w->hwnd));
        // WM_SHOWWINDOW is sent before WM_WINDOWPOSCHANGED; DefWindowProcA turns the latter into
        // WM_SIZE and WM_MOVE. c.pos lives in this frame while it is sent.
        if (c.pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))
            sendMessage(w->hwnd, WM_SHOWWINDOW, (c.pos.flags & SWP_SHOWWINDOW) ? TRUE : FALSE, 0);
        sendMessage(w->hwnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&c.pos);
    }
    return TRUE;
}

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    if (rect == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // The stored rectangle is relative to the parent's client area, and the parent's client origin
    // shifts it into root coordinates.
    POINT const origin = w->parent ? clientOriginLocked(w->parent) : POINT{0, 0};
    *rect = w->rect;
    OffsetRect(rect, origin.x, origin.y);
    return TRUE;
}

QVL_PLAT_API BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    if (rect == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    *rect = w->parent ? clientRectLocked(w) : w->rect;
    return TRUE;
}

QVL_PLAT_API int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    if (points == nullptr && count > 0) return fail(ERROR_INVALID_PARAMETER, 0);
    UserGuard lk(userLock());
    // A null handle on either side stands for the root window.
    Window* a = from ? findWindowLocked(from) : desktopLocked();
    Window* b = to ? findWindowLocked(to) : desktopLocked();
    if (!a || !b) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    POINT const pa = clientOriginLocked(a);
    POINT const pb = clientOriginLocked(b);
    // The return value packs dx in its low word and dy in its high word, each truncated to 16
    // bits. SetLastError is cleared so that a zero offset can be told apart from failure.
    LONG const dx = pa.x - pb.x;
    LONG const dy = pa.y - pb.y;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    SetLastError(ERROR_SUCCESS);
    return (int)MAKELONG(dx, dy);
}

QVL_PLAT_API BOOL ClientToScreen(HWND hwnd, LPPOINT point)
{
    if (point == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!IsWindow(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    MapWindowPoints(hwnd, nullptr, point, 1);
    return TRUE;
}

QVL_PLAT_API BOOL ScreenToClient(HWND hwnd, LPPOINT point)
{
    if (point == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!IsWindow(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    MapWindowPoints(nullptr, hwnd, point, 1);
    return TRUE;
}

QVL_PLAT_API BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    // lookupWindow's WindowPtr keeps the window alive while messages are sent.
    WindowPtr w = lookupWindow(hwnd);
    if (!w) return FALSE;
    return setWindowPos(w, insertAfter, x, y, cx, cy, flags);
}

QVL_PLAT_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    // MoveWindow never changes the z-order.
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

namespace {

BOOL showMaximized(const WindowPtr& w)
{
    RECT area;
    {
        UserGuard lk(userLock());
        // A top-level window fills the root's rectangle; a child fills its parent's client area.
        area = w->parent->parent ? clientRectLocked(w->parent) : w->parent->rect;
        // The restore rectangle is saved only on the first maximize, so maximizing again does not
        // overwrite it with the maximized size.
        if (!w->maximized) w->restore = w->rect;
        w->maximized = true;
        w->iconic = false;
    }
    return setWindowPos(w, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                        SWP_SHOWWINDOW);
}

BOOL showRestored(const WindowPtr& w)
{
    RECT back{};
    bool wasMaximized;
    {
        UserGuard lk(userLock());
        wasMaximized = w->maximized;
        back = w->restore;
        w->maximized = false;
        w->iconic = false;
    }
    // A window that was not maximized is only shown and raised, keeping its place and size.
    if (!wasMaximized) return setWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    return setWindowPos(w, HWND_TOP, back.left, back.top, back.right - back.left, back.bottom - back.top,
                        SWP_SHOWWINDOW);
}

} // namespace

QVL_PLAT_API BOOL ShowWindow(HWND hwnd, int command)
{
    WindowPtr w = lookupWindow(hwnd);
    if (!w) return FALSE;
    BOOL wasVisible;
    {
        UserGuard lk(userLock());
        wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    }
    UINT const keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
    switch (command) {
    case SW_HIDE:
        setWindowPos(w, nullptr, 0, 0, 0, 0, keep | SWP_HIDEWINDOW);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED: {
        UserGuard lk(userLock());
        // Minimizing sets the iconic flag and hides the window.
        w->iconic = true;
    }
        setWindowPos(w, nullptr, 0, 0, 0, 0, keep | SWP_HIDEWINDOW);
        break;
    case SW_MAXIMIZE:
        showMaximized(w);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        showRestored(w);
        break;
    case SW_SHOW:
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
        setWindowPos(w, nullptr, 0, 0, 0, 0, keep | SWP_SHOWWINDOW);
        break;
    default:
        // An unknown command sets the error code but still returns the previous visibility.
        return fail(ERROR_INVALID_PARAMETER, wasVisible);
    }
    // NoteWindowShown is called for every handled command except SW_HIDE, minimizing included.
    if (command != SW_HIDE) qvl::ui::NoteWindowShown(hwnd);
    return wasVisible;
}

QVL_PLAT_API BOOL IsWindowVisible(HWND hwnd)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    return w && visibleLocked(w);
}

QVL_PLAT_API BOOL IsIconic(HWND hwnd)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    return w && w->iconic;
}

QVL_PLAT_API BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    bool wasDisabled;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    // No WM_ENABLE is sent when the state does not change; the return value is whether the window
    // was disabled before.
    if (wasDisabled == !enable) return wasDisabled;
    sendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

QVL_PLAT_API BOOL IsWindowEnabled(HWND hwnd)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    return w && !(w->style & WS_DISABLED);
}

QVL_PLAT_API BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD)
{
    if (rect == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    // Uses the same insets as the layout, and ignores the menu flag and the extended style.
    // Example: the client {0,0,192,74} of an overlapped window grows to {-4,-22,196,78}.
    RECT const in = frameInsets(style);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

// Rectangle helpers -----------------------------------------------------------

QVL_PLAT_API BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom)
{
    if (rect == nullptr) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

QVL_PLAT_API BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

QVL_PLAT_API BOOL CopyRect(LPRECT dst, const RECT* src)
{
    if (dst == nullptr || src == nullptr) return FALSE;
    *dst = *src;
    return TRUE;
}

// Null counts as empty, as does any zero or negative width or height.
QVL_PLAT_API BOOL IsRectEmpty(const RECT* r) { return r == nullptr || r->right <= r->left || r->bottom <= r->top; }

QVL_PLAT_API BOOL EqualRect(const RECT* a, const RECT* b)
{
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

QVL_PLAT_API BOOL PtInRect(const RECT* r, POINT p)
{
    // The right and bottom edges are exclusive.
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

QVL_PLAT_API BOOL OffsetRect(LPRECT r, int dx, int dy)
{
    if (r == nullptr) return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}

QVL_PLAT_API BOOL InflateRect(LPRECT r, int dx, int dy)
{
    if (r == nullptr) return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}

QVL_PLAT_API BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b)
{
    if (dst == nullptr || a == nullptr || b == nullptr) return FALSE;
    // Example: {0,0,10,10} and {5,5,20,20} give {5,5,10,10}; disjoint rectangles zero dst and
    // return FALSE.
    RECT const r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                 std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *dst = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

QVL_PLAT_API BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b)
{
    if (dst == nullptr || a == nullptr || b == nullptr) return FALSE;
    // Empty inputs are ignored; when both are empty, dst is zeroed and the result is FALSE.
    if (IsRectEmpty(a) && IsRectEmpty(b)) {
        *dst = RECT{0, 0, 0, 0};
        return FALSE;
    }
    if (IsRectEmpty(a)) {
        *dst = *b;
    } else if (IsRectEmpty(b)) {
        *dst = *a;
    } else {
        *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return TRUE;
}
