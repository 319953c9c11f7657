// The display window's scroll bars. Each bar's range is 0 .. the image's
// width (height), its page the client area's width (height); a bar shows
// only while its page is smaller than the image. Scrolling starts from the
// bar's position, and the record keeps the position the bar holds, which
// the bar keeps within its range less its page: the first column (line)
// shown always leaves part of the image to paint.
#include "display_record.h"

#include <algorithm>

namespace {

struct Axis {
    int bar;      // SB_HORZ or SB_VERT
    DWORD style;  // its frame style bit
    u32 length;   // the image's width or height
    int32_t page; // the client area's width or height
};

// Range and page, the position kept (clipped by the bar when the page grew).
int SetRangeAndPage(HWND window, const Axis& a, UINT mask)
{
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = mask;
    info.nMin = 0;
    info.nMax = static_cast<int>(a.length);
    info.nPage = static_cast<UINT>(std::max<int32_t>(a.page, 0));
    info.nPos = 0;
    SetScrollInfo(window, a.bar, &info, TRUE);
    return GetScrollPos(window, a.bar);
}

bool Shown(HWND window, const Axis& a) { return (GetWindowLongA(window, GWL_STYLE) & a.style) != 0; }

// Shows or hides one bar whose state differs from its need. Showing or
// hiding changes the client area, and the window gets a WM_SIZE, which sets
// everything again from the new size: true then.
bool FitOne(HWND window, const Axis& a, bool mayHide)
{
    bool const needed = a.page < static_cast<int32_t>(a.length);
    if (needed == Shown(window, a) || (!needed && !mayHide)) {
        return false;
    }
    ShowScrollBar(window, a.bar, needed ? TRUE : FALSE);
    return true;
}

// Sets both bars for a client area of width x height, stores the positions,
// then shows the bars the area needs.
void Apply(tQvsDisp* display, int32_t width, int32_t height, UINT mask, bool mayHide)
{
    Axis const across{SB_HORZ, WS_HSCROLL, display->width, width};
    Axis const down{SB_VERT, WS_VSCROLL, display->height, height};
    int const x = SetRangeAndPage(display->window, across, mask);
    int const y = SetRangeAndPage(display->window, down, mask);
    {
        std::lock_guard lock(display->paintLock);
        display->xScroll = x;
        display->yScroll = y;
    }
    if (!FitOne(display->window, across, mayHide)) {
        FitOne(display->window, down, mayHide);
    }
}

} // namespace

void QvsScrollBarsInit(tQvsDisp* display)
{
    RECT client{};
    GetClientRect(display->window, &client);
    Apply(display, client.right - client.left, client.bottom - client.top, SIF_ALL, false);
}

void QvsScrollOnSize(tQvsDisp* display, LPARAM lParam)
{
    auto const width = static_cast<int32_t>(LOWORD(lParam));
    auto const height = static_cast<int32_t>(HIWORD(lParam));
    Apply(display, width, height, SIF_RANGE | SIF_PAGE, true);
}

void QvsScrollOnScroll(tQvsDisp* display, bool vertical, WPARAM wParam)
{
    int const bar = vertical ? SB_VERT : SB_HORZ;
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(display->window, bar, &info)) {
        return;
    }
    int next = info.nPos;
    switch (LOWORD(wParam)) {
    case SB_LINEUP:
        next -= 1;
        break;
    case SB_LINEDOWN:
        next += 1;
        break;
    case SB_PAGEUP:
        next -= static_cast<int>(info.nPage);
        break;
    case SB_PAGEDOWN:
        next += static_cast<int>(info.nPage);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        next = HIWORD(wParam);
        break;
    default:
        break;
    }
    next = std::clamp(next, info.nMin, info.nMax);
    // The bar keeps the position within its range less its page.
    SetScrollPos(display->window, bar, next, TRUE);
    int const held = GetScrollPos(display->window, bar);
    {
        std::lock_guard lock(display->paintLock);
        (vertical ? display->yScroll : display->xScroll) = held;
    }
    QvsRepaint(display);
}
