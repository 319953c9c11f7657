// Update regions and the calls that change them. WM_PAINT itself is
// synthesised by retrieval (queue.cpp) for a visible window whose region
// is not empty.
#include <algorithm>

#include "user_internal.h"

namespace qvlui {

// A null rect means the whole client area. Outside the client area nothing is added, and
// erasePending is left as it was.
void invalidateLocked(Window* w, const RECT* rect, bool erase)
{
    RECT const client = clientRectLocked(w);
    RECT r = rect ? *rect : client;
    if (!IntersectRect(&r, &r, &client)) return;
    w->update.Unite(r);
    if (erase) w->erasePending = true;
}

// A null rect empties the region; erasePending clears only once the region is empty.
void validateLocked(Window* w, const RECT* rect)
{
    if (rect == nullptr)
        w->update = qvl::gdi::Region();
    else
        w->update.Subtract(*rect);
    if (w->update.Empty()) w->erasePending = false;
}

void validateOutsideLocked(Window* w)
{
    // Drops the parts of the region outside the current client area, such as after the window
    // shrinks.
    w->update.Intersect(clientRectLocked(w));
    if (w->update.Empty()) w->erasePending = false;
}

bool hasUpdateLocked(const Window* w) { return !w->update.Empty(); }

namespace {

// A null rect invalidates every descendant whole; otherwise rect is moved into each child's client
// coordinates.
void invalidateTreeLocked(Window* w, const RECT* rect, bool erase, bool children)
{
    invalidateLocked(w, rect, erase);
    if (!children) return;
    for (Window* c : w->children) {
        if (rect == nullptr) {
            invalidateTreeLocked(c, nullptr, erase, true);
            continue;
        }
        // rect is in w's client coordinates; the child's client area sits
        // at its origin inside it.
        RECT const in = frameInsets(c->style);
        RECT r = *rect;
        // Example: rect {50,50,100,100} and a child at left 20, top 30 with insets left 2, top 20
        // give {28,0,78,50}.
        OffsetRect(&r, -(c->rect.left + in.left), -(c->rect.top + in.top));
        invalidateTreeLocked(c, &r, erase, true);
    }
}

} // namespace

void defaultPaint(HWND hwnd)
{
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint with nothing drawn in between, for a procedure that does not paint.
    if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
}

// Fills with the class brush (a brush or COLOR_x + 1); 0 without one.
LRESULT defaultErase(HWND hwnd, HDC dc)
{
    HBRUSH brush;
    RECT client;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        // Without a class brush the result 0 reports the background as not erased.
        if (w == nullptr || w->cls->background == nullptr) return 0;
        brush = w->cls->background;
        client = clientRectLocked(w);
    }
    return FillRect(dc, &client, brush) ? 1 : 0;
}

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    UserGuard lk(userLock());
    Window* w = hwnd ? findWindowLocked(hwnd) : desktopLocked();
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // A null hwnd means the desktop: every top-level tree is invalidated whole, rect is ignored,
    // and no queue is woken.
    if (w == desktopLocked()) {
        for (Window* t : w->children) invalidateTreeLocked(t, nullptr, erase != FALSE, true);
        return TRUE;
    }
    invalidateLocked(w, rect, erase != FALSE);
    if (w->queue) {
        QueuePtr q = w->queue;
        // The QueuePtr copy keeps the queue alive once the USER lock is released. The wake lets
        // retrieval find the new region and make WM_PAINT.
        lk.unlock();
        wakeQueue(*q);
    }
    return TRUE;
}

QVL_PLAT_API BOOL ValidateRect(HWND hwnd, const RECT* rect)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    validateLocked(w, rect);
    return TRUE;
}

QVL_PLAT_API BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // Box is the region's bounding box; the third argument is ignored.
    RECT const b = w->update.Box();
    if (rect) *rect = b;
    return !IsRectEmpty(&b);
}

QVL_PLAT_API BOOL UpdateWindow(HWND hwnd)
{
    bool pending;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        // WM_PAINT is sent at once, and only for a visible window with a non-empty update region.
        pending = visibleLocked(w) && hasUpdateLocked(w);
    }
    if (pending) sendMessage(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

QVL_PLAT_API BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags)
{
    // Update regions given as HRGN are refused; only a rectangle or null is accepted.
    if (region != nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::vector<HWND> paintNow;
    {
        UserGuard lk(userLock());
        Window* w = hwnd ? findWindowLocked(hwnd) : desktopLocked();
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        bool const all = (flags & RDW_ALLCHILDREN) != 0;
        if (flags & RDW_INVALIDATE) invalidateTreeLocked(w, rect, (flags & RDW_ERASE) != 0, all);
        // Validation applies only to w, even with RDW_ALLCHILDREN.
        if (flags & RDW_VALIDATE) validateLocked(w, rect);
        if (flags & RDW_UPDATENOW) {
            std::vector<Window*> tree{w};
            // The list grows as it is read, giving w and then its descendants breadth-first;
            // without RDW_ALLCHILDREN the loop does not run and only w is checked.
            for (size_t i = 0; i < tree.size() && all; ++i)
                tree.insert(tree.end(), tree[i]->children.begin(), tree[i]->children.end());
            for (Window* x : tree)
                if (x->parent && visibleLocked(x) && hasUpdateLocked(x)) paintNow.push_back(x->hwnd);
        }
    }
    for (HWND h : paintNow) sendMessage(h, WM_PAINT, 0, 0);
    return TRUE;
}
