// Painting a buffer into the display window, the display window procedure
// and the grey palette of palette desktops.
#include "display_record.h"

#include <algorithm>
#include <vector>

// Scroll codes of WM_HSCROLL and WM_VSCROLL (the low word of wParam).
#ifndef SB_LINEUP
#define SB_LINEUP 0
#define SB_LINEDOWN 1
#define SB_PAGEUP 2
#define SB_PAGEDOWN 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#endif

namespace {

tQvsDisp* OwnerOf(hQvbBuf buffer)
{
    void* owner = nullptr;
    QVB_BufferParameterGet(buffer, QVB_BUF_OWNER, &owner);
    return static_cast<tQvsDisp*>(owner);
}

HRESULT Blit(tQvsDisp* display, hQvbBuf buffer)
{
    if (display->primary == nullptr) {
        return DDERR_GENERIC;
    }
    RECT src{display->xScroll, display->yScroll, static_cast<LONG>(display->width), static_cast<LONG>(display->height)};
    POINT origin{0, 0};
    ClientToScreen(display->window, &origin);
    RECT dst{origin.x, origin.y, origin.x + src.right - src.left, origin.y + src.bottom - src.top};
    IDirectDrawSurface* surface = nullptr;
    if (QVB_BufferParameterGet(buffer, QVB_BUF_SURFACE, &surface) != 0 || surface == nullptr) {
        return DDERR_GENERIC;
    }
    if (display->primary->IsLost() == DDERR_SURFACELOST) {
        display->primary->Restore();
    }
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    HRESULT hr = display->primary->Blt(&dst, surface, &src, DDBLT_WAIT, &fx);
    if (hr == DDERR_SURFACELOST) {
        hr = display->primary->Restore();
    }
    return hr;
}

void Repaint(tQvsDisp* display)
{
    if (display->camera != 0) {
        u32 status = 0;
        if (QVL_ParameterGet(display->camera, QVL_STATUS, &status) == 0 && status == 0xC0025F02u) {
            return;
        }
    }
    hQvbBuf current = nullptr;
    {
        std::lock_guard lock(display->paintLock);
        current = display->currentBuffer;
    }
    if (current != nullptr) {
        QVS_BufferPaint(current);
    }
}

// The largest first line or column: the image less the part shown.
int32_t ScrollMax(u32 length, int32_t page) { return std::max<int32_t>(0, static_cast<int32_t>(length) - page); }

void OnSize(tQvsDisp* display, LPARAM lParam)
{
    std::lock_guard lock(display->paintLock);
    display->xPage = static_cast<int32_t>(lParam & 0xFFFF);
    display->yPage = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
    display->xScroll = std::min(display->xScroll, ScrollMax(display->width, display->xPage));
    display->yScroll = std::min(display->yScroll, ScrollMax(display->height, display->yPage));
}

void OnScroll(tQvsDisp* display, bool vertical, WPARAM wParam)
{
    {
        std::lock_guard lock(display->paintLock);
        int32_t& pos = vertical ? display->yScroll : display->xScroll;
        int32_t page = vertical ? display->yPage : display->xPage;
        int32_t max = ScrollMax(vertical ? display->height : display->width, page);
        int32_t next = pos;
        switch (wParam & 0xFFFF) {
        case SB_LINEUP:
            next -= 1;
            break;
        case SB_LINEDOWN:
            next += 1;
            break;
        case SB_PAGEUP:
            next -= page;
            break;
        case SB_PAGEDOWN:
            next += page;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            next = static_cast<int32_t>((wParam >> 16) & 0xFFFF);
            break;
        default:
            break;
        }
        pos = std::clamp(next, 0, max);
    }
    Repaint(display);
}

LRESULT OnPalette(tQvsDisp* display)
{
    if (display->palette == nullptr) {
        return 0;
    }
    QVS_DisplayPaletteSet(display);
    return 1;
}

} // namespace

QVL_EXPORT eStat QVS_BufferPaint(hQvbBuf buffer)
{
    tQvsDisp* display = OwnerOf(buffer);
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    if (display->windowClosed.load() != 0) {
        return 0;
    }
    HRESULT hr;
    {
        std::lock_guard lock(display->paintLock);
        hr = Blit(display, buffer);
        if (hr == DD_OK) {
            display->currentBuffer = buffer;
        }
    }
    if (hr != DD_OK) {
        QvsReport(display, "QVS_BufferPaint", 31, "Failed to paint display buffer");
        return 31;
    }
    return 0;
}

LRESULT CALLBACK QvsWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* display = reinterpret_cast<tQvsDisp*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (QvsCheck(display) != 0) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case WM_SIZE:
        OnSize(display, lParam);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        OnScroll(display, message == WM_VSCROLL, wParam);
        return 0;
    case WM_PAINT: {
        LRESULT result = CallWindowProcA(display->previousProc, hwnd, message, wParam, lParam);
        Repaint(display);
        return result;
    }
    case WM_CLOSE:
        display->windowClosed.store(1);
        return CallWindowProcA(display->previousProc, hwnd, message, wParam, lParam);
    case WM_PALETTECHANGED:
        if (reinterpret_cast<HWND>(wParam) == hwnd) {
            return 0;
        }
        return OnPalette(display);
    case WM_SETFOCUS:
    case WM_QUERYNEWPALETTE:
        return OnPalette(display);
    default:
        return CallWindowProcA(display->previousProc, hwnd, message, wParam, lParam);
    }
}

eStat QvsPaletteCreate(tQvsDisp* display)
{
    HDC dc = GetDC(display->window);
    if (dc != nullptr && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0 && display->palette == nullptr) {
        std::vector<BYTE> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
        auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = 256;
        for (int i = 0; i < 256; ++i) {
            lp->palPalEntry[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        }
        display->palette = CreatePalette(lp);
        QVS_DisplayPaletteSet(display);
    }
    if (dc != nullptr) {
        ReleaseDC(display->window, dc);
    }
    display->lutFloor = 10;
    display->lutCeiling = 241;
    return 0;
}

QVL_EXPORT eStat QVS_DisplayPaletteSet(tQvsDisp* display)
{
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    HDC dc = GetDC(display->window);
    if (dc == nullptr) {
        return 26;
    }
    eStat status = 26;
    HPALETTE old = SelectPalette(dc, display->palette, FALSE);
    if (old != nullptr && UnrealizeObject(display->palette) && RealizePalette(dc) != GDI_ERROR) {
        SelectPalette(dc, old, TRUE);
        status = UpdateColors(dc) ? 0 : 26;
    }
    ReleaseDC(display->window, dc);
    if (status != 0) {
        QvsReport(display, "QVS_DRV_PaletteSet", 26, nullptr);
    }
    return status;
}
