// Static text: left, centred or right, optionally sunken; no input.
#include "controls.h"

namespace qvlctl {

namespace {

// Only the low two style bits choose the alignment: SS_CENTER gives DT_CENTER, SS_RIGHT gives
// DT_RIGHT, and any other value gives DT_LEFT.
UINT alignment(DWORD style)
{
    switch (style & 3u) {
    case SS_CENTER:
        return DT_CENTER;
    case SS_RIGHT:
        return DT_RIGHT;
    default:
        return DT_LEFT;
    }
}

void paintStatic(HWND hwnd, HDC dc, RECT r)
{
    DWORD const style = styleOf(hwnd);
    if (style & SS_SUNKEN) sunken(dc, r);
    fill(dc, r, COLOR_BTNFACE);
    // Pulls the text one pixel in from each side so that it does not touch the control's edges.
    InflateRect(&r, -1, 0);
    drawText(dc, r, windowText(hwnd), alignment(style), IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
}

} // namespace

LRESULT CALLBACK staticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        paintWith(hwnd, [hwnd](HDC dc, RECT r) { paintStatic(hwnd, dc, r); });
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_SETTEXT:
    case WM_ENABLE: {
        // The default procedure stores the new text or enabled state first, so the repaint queued
        // next draws the updated control; its result is passed back unchanged.
        LRESULT const r = DefWindowProcA(hwnd, message, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace qvlctl
