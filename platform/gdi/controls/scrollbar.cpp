// Scroll bars: the frame bars of windows (WS_HSCROLL, WS_VSCROLL) and the
// scroll-bar control share one state record, one geometry and one tracking
// loop. The bar never moves itself: it reports what the user did
// (SB_LINE*, SB_PAGE*, SB_THUMBTRACK while dragging, SB_THUMBPOSITION at
// release, SB_ENDSCROLL after every action) and the owner sets the position.
#include <algorithm>
#include <climits>

#include "controls.h"
#include "gdi/screen/compose.h"
#include "gdi/user/input.h"
#include "gdi/user/user_testapi.h"

namespace qvlui {

namespace {

using qvlctl::kArrow;

struct Axis {
    int start;  // first pixel of the track (after the first arrow)
    int length; // track length
};

// The track is the bar minus an arrow button of kArrow pixels at each end. For a vertical bar,
// start = top + kArrow and length = height - 2 * kArrow, or 0 when the bar is shorter than two
// arrows.
Axis axisOf(const RECT& bar, bool vertical)
{
    int const from = vertical ? bar.top : bar.left;
    int const size = vertical ? bar.bottom - bar.top : bar.right - bar.left;
    return Axis{from + kArrow, std::max(size - 2 * kArrow, 0)};
}

// How far the position can move: min 0, max 99 and page 10 give 99 - 9 - 0 = 90, so positions run
// 0 to 90. A page of 0 counts as 1, and the result is never negative.
int spanOf(const SCROLLINFO& s) { return std::max(s.nMax - std::max((int)s.nPage - 1, 0) - s.nMin, 0); }

int thumbLength(const SCROLLINFO& s, int track)
{
    long long const range = (long long)s.nMax - s.nMin + 1;
    // Without a page, or with an empty range, the thumb is a fixed 16 pixels, or the whole track
    // when the track is shorter.
    if (s.nPage == 0 || range <= 0) return std::min(16, track);
    // The thumb takes the share of the track that the page takes of the range: track 100, page 10
    // and range 100 give 10. It is never shorter than 8 pixels (or the track) and never longer
    // than the track. The product is computed in long long so it cannot overflow.
    return (int)std::clamp<long long>((long long)track * s.nPage / range, std::min(8, track), track);
}

// Thumb offset from the track's start for a position, rounded.
int thumbOffset(const SCROLLINFO& s, int position, int track)
{
    int const free = track - thumbLength(s, track);
    int const span = spanOf(s);
    if (span <= 0 || free <= 0) return 0;
    long long const p = std::clamp(position, s.nMin, s.nMin + span) - s.nMin;
    // Adding span before dividing by 2 * span rounds to the nearest pixel. With 60 free pixels and
    // a span of 90, position 1 gives (120 + 90) / 180 = 1, since 0.67 rounds to 1.
    return (int)((p * free * 2 + span) / (2LL * span));
}

int positionAt(const SCROLLINFO& s, int offset, int track)
{
    int const free = track - thumbLength(s, track);
    int const span = spanOf(s);
    if (span <= 0 || free <= 0) return s.nMin;
    long long const o = std::clamp(offset, 0, free);
    // The inverse of thumbOffset, rounded the same way. With 60 free pixels and a span of 90,
    // offset 1 gives (180 + 60) / 120 = 2, since 1.5 rounds up. An offset outside the free space
    // is held to its ends.
    return s.nMin + (int)((o * span * 2 + free) / (2LL * free));
}

// Keeps the record consistent: min <= max, page within the range, position
// within min .. max - page + 1.
void normalise(SCROLLINFO& s)
{
    if (s.nMax < s.nMin) s.nMax = s.nMin;
    // Computed in long long so that nMax - nMin + 1 cannot overflow int.
    long long const range = (long long)s.nMax - s.nMin + 1;
    // The page is capped to the range. Min 0, max 9 and page 20 give page 10, a span of 0 and
    // position 0.
    if ((long long)s.nPage > range) s.nPage = (UINT)range;
    s.nPos = std::clamp(s.nPos, s.nMin, s.nMin + spanOf(s));
}

// The slot of a bar (USER lock held): frame bars by SB_HORZ / SB_VERT, a
// control's own record for SB_CTL.
SCROLLINFO* slotLocked(Window* w, int bar)
{
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (SCROLLINFO*)nullptr);
    // SB_HORZ is 0, so a scroll-bar control's record is the same slot that its SB_HORZ frame bar
    // would use.
    if (bar == SB_CTL) return &w->scroll[0];
    if (bar == SB_HORZ || bar == SB_VERT) return &w->scroll[bar];
    return fail(ERROR_INVALID_PARAMETER, (SCROLLINFO*)nullptr);
}

void redrawBar(HWND hwnd, int bar)
{
    // A control's bar fills its own client area and repaints through WM_PAINT. Frame bars lie
    // outside the client area, so the window's screen area is recomposed instead.
    if (bar == SB_CTL)
        InvalidateRect(hwnd, nullptr, TRUE);
    else
        qvl::ui::ComposeScreen(screenRectOf(hwnd));
}

enum class Part { LineUp, PageUp, Thumb, PageDown, LineDown };

// bar and p must be in the same coordinates. Past both arrows, the thumb splits the track: before
// it is PageUp, on it is Thumb, after it is PageDown.
Part partAt(const RECT& bar, bool vertical, const SCROLLINFO& s, POINT p)
{
    Axis const a = axisOf(bar, vertical);
    int const at = vertical ? p.y : p.x;
    if (at < a.start) return Part::LineUp;
    if (at >= a.start + a.length) return Part::LineDown;
    int const t0 = a.start + thumbOffset(s, s.nPos, a.length);
    if (at < t0) return Part::PageUp;
    if (at < t0 + thumbLength(s, a.length)) return Part::Thumb;
    return Part::PageDown;
}

void sendScroll(HWND target, UINT message, int code, int position, HWND control)
{
    // Only the low 16 bits of position fit in wParam. For thumb messages, the full value is stored
    // as nTrackPos first, where GetScrollInfo with SIF_TRACKPOS returns it.
    sendMessage(target, message, MAKEWPARAM(code, (WORD)position), (LPARAM)control);
}

void setTrackPos(HWND hwnd, int bar, int position)
{
    UserGuard lk(userLock());
    // Takes the USER lock itself and writes only nTrackPos, so nPos stays put until the owner sets
    // it.
    if (SCROLLINFO* s = slotLocked(findWindowLocked(hwnd), bar)) s->nTrackPos = position;
}

} // namespace

RECT scrollThumbRect(const RECT& bar, bool vertical, const SCROLLINFO& s)
{
    Axis const a = axisOf(bar, vertical);
    int const from = a.start + thumbOffset(s, s.nPos, a.length);
    int const to = from + thumbLength(s, a.length);
    return vertical ? RECT{bar.left, from, bar.right, to} : RECT{from, bar.top, to, bar.bottom};
}

namespace {

// A solid triangle pointing away from the track's centre, in the middle of
// an arrow button: 4 rows of 1, 3, 5 and 7 pixels.
void arrowMark(HDC dc, const RECT& button, bool vertical, bool towardsStart, int colour)
{
    int const cx = (button.left + button.right) / 2;
    int const cy = (button.top + button.bottom) / 2;
    for (int i = 0; i < 4; ++i) {
        // row grows from the tip, so an arrow towards the start has its single pixel at the start
        // side. For a vertical up arrow, rows cy-2 to cy+1 are 1, 3, 5 and 7 pixels wide.
        int const row = towardsStart ? i : 3 - i; // distance from the tip
        int const at = (vertical ? cy : cx) - 2 + i;
        RECT r = vertical ? RECT{cx - row, at, cx + row + 1, at + 1} : RECT{at, cy - row, at + 1, cy + row + 1};
        qvlctl::fill(dc, r, colour);
    }
}

} // namespace

void paintScrollBar(HDC dc, const RECT& bar, bool vertical, const SCROLLINFO& s)
{
    qvlctl::fill(dc, bar, COLOR_SCROLLBAR);
    int const size = vertical ? bar.bottom - bar.top : bar.right - bar.left;
    // When the bar is shorter than two kArrow, each arrow button shrinks to half the bar.
    int const arrow = std::min(kArrow, size / 2);
    RECT first = vertical ? RECT{bar.left, bar.top, bar.right, bar.top + arrow}
                          : RECT{bar.left, bar.top, bar.left + arrow, bar.bottom};
    RECT last = vertical ? RECT{bar.left, bar.bottom - arrow, bar.right, bar.bottom}
                         : RECT{bar.right - arrow, bar.top, bar.right, bar.bottom};
    // A bar with nothing to scroll gets grey arrow marks and no thumb.
    bool const scrolls = spanOf(s) > 0;
    int const mark = scrolls ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
    for (RECT* r : {&first, &last}) {
        RECT inside = *r;
        qvlctl::raised(dc, inside);
        qvlctl::fill(dc, inside, COLOR_BTNFACE);
        arrowMark(dc, *r, vertical, r == &first, mark);
    }
    if (!scrolls) return;
    RECT thumb = scrollThumbRect(bar, vertical, s);
    qvlctl::raised(dc, thumb);
    qvlctl::fill(dc, thumb, COLOR_BTNFACE);
}

void trackScrollBar(HWND target, UINT message, HWND control, const RECT& bar, bool vertical, const SCROLLINFO& s,
                    POINT start)
{
    // holder is the window whose scroll record gets nTrackPos: the control itself, or the framed
    // window for a frame bar.
    HWND const holder = control ? control : target;
    int const which = control ? SB_CTL : (vertical ? SB_VERT : SB_HORZ);
    Part const part = partAt(bar, vertical, s, start);
    // Indexed by Part, so this order must match the enum's order.
    static constexpr int kCodes[] = {SB_LINEUP, SB_PAGEUP, SB_THUMBTRACK, SB_PAGEDOWN, SB_LINEDOWN};
    if (part != Part::Thumb) {
        // A press on an arrow or on the track sends one step at once. The tracking then only waits
        // for the release to send SB_ENDSCROLL, so holding the button does not repeat the step.
        sendScroll(target, message, kCodes[(int)part], 0, control);
        startTracking(holder, [=](POINT, bool up) {
            if (up) sendScroll(target, message, SB_ENDSCROLL, 0, control);
        });
        return;
    }
    Axis const a = axisOf(bar, vertical);
    // grab is where the press fell inside the thumb. Subtracting it on each move keeps the thumb
    // under the pointer instead of jumping its top edge to the pointer.
    int const grab = (vertical ? start.y : start.x) - (a.start + thumbOffset(s, s.nPos, a.length));
    startTracking(holder, [=](POINT p, bool up) {
        // s is the record copied at the press, so every position during a drag is worked out
        // against that range and page.
        int const position = positionAt(s, (vertical ? p.y : p.x) - grab - a.start, a.length);
        setTrackPos(holder, which, position);
        sendScroll(target, message, up ? SB_THUMBPOSITION : SB_THUMBTRACK, position, control);
        if (up) sendScroll(target, message, SB_ENDSCROLL, 0, control);
    });
}

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw)
{
    // cbSize must be exactly sizeof(SCROLLINFO). The window and the bar are checked next, in
    // slotLocked.
    if (info == nullptr || info->cbSize != sizeof(SCROLLINFO)) return fail(ERROR_INVALID_PARAMETER, 0);
    int position;
    {
        UserGuard lk(userLock());
        SCROLLINFO* s = slotLocked(findWindowLocked(hwnd), bar);
        if (s == nullptr) return 0;
        s->cbSize = sizeof(SCROLLINFO);
        if (info->fMask & SIF_RANGE) {
            s->nMin = info->nMin;
            s->nMax = info->nMax;
        }
        if (info->fMask & SIF_PAGE) s->nPage = info->nPage;
        // Only the fields named in fMask change. normalise then brings the mix of old and new
        // values back into range, and the position it settles on is the return value.
        if (info->fMask & SIF_POS) s->nPos = info->nPos;
        normalise(*s);
        position = s->nPos;
    }
    // The redraw happens after the lock is released.
    if (redraw) redrawBar(hwnd, bar);
    return position;
}

QVL_PLAT_API BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info)
{
    if (info == nullptr || info->cbSize != sizeof(SCROLLINFO)) return fail(ERROR_INVALID_PARAMETER, FALSE);
    UserGuard lk(userLock());
    SCROLLINFO* s = slotLocked(findWindowLocked(hwnd), bar);
    if (s == nullptr) return FALSE;
    // Only the fields asked for in fMask are written. nTrackPos comes only with SIF_TRACKPOS.
    UINT const mask = info->fMask;
    if (mask & SIF_RANGE) {
        info->nMin = s->nMin;
        info->nMax = s->nMax;
    }
    if (mask & SIF_PAGE) info->nPage = s->nPage;
    if (mask & SIF_POS) info->nPos = s->nPos;
    if (mask & SIF_TRACKPOS) info->nTrackPos = s->nTrackPos;
    return TRUE;
}

QVL_PLAT_API BOOL SetScrollRange(HWND hwnd, int bar, int minimum, int maximum, BOOL redraw)
{
    SCROLLINFO s{sizeof(SCROLLINFO), SIF_RANGE, minimum, maximum, 0, 0, 0};
    // SetScrollInfo returns a position, which cannot signal failure, so the window is checked here
    // first.
    if (!IsWindow(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    SetScrollInfo(hwnd, bar, &s, redraw);
    return TRUE;
}

QVL_PLAT_API BOOL GetScrollRange(HWND hwnd, int bar, LPINT minimum, LPINT maximum)
{
    if (minimum == nullptr || maximum == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    SCROLLINFO s{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, bar, &s)) return FALSE;
    *minimum = s.nMin;
    *maximum = s.nMax;
    return TRUE;
}

QVL_PLAT_API int SetScrollPos(HWND hwnd, int bar, int position, BOOL redraw)
{
    // GetScrollPos also gives 0 when it fails, so a failed call cannot be told apart from position
    // 0.
    int const old = GetScrollPos(hwnd, bar);
    SCROLLINFO s{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, position, 0};
    SetScrollInfo(hwnd, bar, &s, redraw);
    return old;
}

QVL_PLAT_API int GetScrollPos(HWND hwnd, int bar)
{
    SCROLLINFO s{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hwnd, bar, &s) ? s.nPos : 0;
}

// A frame bar shown or hidden changes the client area: the buffer follows,
// the window is repainted and told its new size.
QVL_PLAT_API BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show)
{
    WindowPtr w = lookupWindow(hwnd);
    if (!w) return FALSE;
    // For SB_CTL the bar is the window itself, so it is shown or hidden as a window.
    if (bar == SB_CTL) return ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE), TRUE;
    DWORD const bits = bar == SB_HORZ   ? WS_HSCROLL
                       : bar == SB_VERT ? WS_VSCROLL
                       : bar == SB_BOTH ? WS_HSCROLL | WS_VSCROLL
                                        : 0;
    if (bits == 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
    RECT const before = screenRectOf(hwnd);
    RECT client;
    {
        UserGuard lk(userLock());
        DWORD const old = w->style;
        w->style = show ? (old | bits) : (old & ~bits);
        // Nothing changes when the bits were already as asked.
        if (w->style == old) return TRUE;
        // The client rectangle is read with the new style, so it already reflects the bar's space.
        client = clientRectLocked(w.get());
        invalidateLocked(w.get(), nullptr, true);
    }
    resizeBuffer(w);
    // The area the window covered before is recomposed.
    qvl::ui::ComposeScreen(before);
    // WM_SIZE is sent with the new client width and height.
    sendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    return TRUE;
}

QVL_PLAT_API BOOL QvlUiScrollBarParts(HWND hwnd, int bar, int position, RECT* barScreen, RECT* thumbScreen,
                                      BOOL* vertical)
{
    RECT r;
    SCROLLINFO s;
    bool v;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        SCROLLINFO* slot = slotLocked(w, bar);
        if (slot == nullptr) return FALSE;
        // The record is copied under the lock, so the thumb is computed from a consistent copy
        // after the lock is released.
        s = *slot;
        if (bar == SB_CTL) {
            POINT const o = clientOriginLocked(w);
            // A control's bar is its client area moved to screen coordinates.
            r = clientRectLocked(w);
            OffsetRect(&r, o.x, o.y);
            v = (w->style & SBS_VERT) != 0;
        } else {
            r = frameBarRectLocked(w, bar);
            v = bar == SB_VERT;
        }
    }
    // INT_MIN means the current position. Any other value asks where the thumb would be at that
    // position, without changing the record.
    if (position != INT_MIN) s.nPos = position;
    if (barScreen) *barScreen = r;
    if (thumbScreen) *thumbScreen = scrollThumbRect(r, v, s);
    if (vertical) *vertical = v ? TRUE : FALSE;
    return TRUE;
}

namespace qvlctl {

namespace {

LRESULT scrollMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case SBM_SETPOS:
        return SetScrollPos(hwnd, SB_CTL, (int)wParam, (BOOL)lParam);
    case SBM_GETPOS:
        return GetScrollPos(hwnd, SB_CTL);
    case SBM_SETRANGE:
        // SBM_SETRANGE never redraws.
        return SetScrollRange(hwnd, SB_CTL, (int)wParam, (int)lParam, FALSE);
    case SBM_GETRANGE:
        return GetScrollRange(hwnd, SB_CTL, (LPINT)wParam, (LPINT)lParam);
    case SBM_SETSCROLLINFO:
        // SBM_SETSCROLLINFO takes its redraw flag from wParam.
        return SetScrollInfo(hwnd, SB_CTL, (LPCSCROLLINFO)lParam, (BOOL)wParam);
    case SBM_GETSCROLLINFO:
        return GetScrollInfo(hwnd, SB_CTL, (LPSCROLLINFO)lParam);
    default:
        return 0;
    }
}

void paintBar(HWND hwnd, HDC dc, RECT client)
{
    SCROLLINFO s{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, SB_CTL, &s);
    qvlui::paintScrollBar(dc, client, (styleOf(hwnd) & SBS_VERT) != 0, s);
}

} // namespace

LRESULT CALLBACK scrollBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The scroll-bar messages are numbered in one block from SBM_SETPOS to SBM_GETSCROLLINFO.
    // Those in the block with no case above get 0 from scrollMessage.
    if (message >= SBM_SETPOS && message <= SBM_GETSCROLLINFO) return scrollMessage(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: {
        // A new control starts with range 0 to 100 and position 0, set without redrawing.
        SCROLLINFO s{sizeof(SCROLLINFO), SIF_RANGE | SIF_POS, 0, 100, 0, 0, 0};
        SetScrollInfo(hwnd, SB_CTL, &s, FALSE);
        return 0;
    }
    case WM_PAINT:
        paintWith(hwnd, [hwnd](HDC dc, RECT client) { paintBar(hwnd, dc, client); });
        return 0;
    case WM_LBUTTONDOWN: {
        RECT bar;
        BOOL vertical;
        QvlUiScrollBarParts(hwnd, SB_CTL, INT_MIN, &bar, nullptr, &vertical);
        SCROLLINFO s{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(hwnd, SB_CTL, &s);
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The point is moved to screen coordinates to match the bar rectangle from
        // QvlUiScrollBarParts.
        ClientToScreen(hwnd, &p);
        // The parent gets WM_VSCROLL or WM_HSCROLL with this control's handle in lParam.
        qvlui::trackScrollBar(GetParent(hwnd), vertical ? WM_VSCROLL : WM_HSCROLL, hwnd, bar, vertical != FALSE, s, p);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace qvlctl
