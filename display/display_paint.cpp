// Painting a buffer into the display window, the display window procedure
// and the grey palette of palette desktops.
#include "display_barrier.h"

#include <algorithm>
#include <vector>

namespace {

// A buffer's owner is its display. A buffer without one yields null, which QvsCheck in the caller
// refuses.
tQvsDisp* OwnerOf(hQvbBuf buffer)
{
    void* owner = nullptr;
    QVB_BufferParameterGet(buffer, QVB_BUF_OWNER, &owner);
    return static_cast<tQvsDisp*>(owner);
}

// The background brush of the window's class (null: the class has none).
HBRUSH BackgroundBrush(HWND window)
{
    char name[256];
    WNDCLASSA wc{};
    // An empty class name or a failed class lookup gives no brush, and EraseOutsideImage then
    // leaves the area untouched.
    if (GetClassNameA(window, name, sizeof name) == 0 || !GetClassInfoA(nullptr, name, &wc)) {
        return nullptr;
    }
    return wc.hbrBackground;
}

// Fills the client area right of and below the image with the window's
// background, as erasing it would: an image smaller than the one painted
// before (new geometry, a scrolled view) leaves nothing of the old one
// behind to pass for live pixels.
void EraseOutsideImage(const tQvsDisp* display, LONG imageRight, LONG imageBottom)
{
    RECT client{};
    HBRUSH const brush = BackgroundBrush(display->window);
    if (brush == nullptr || !GetClientRect(display->window, &client)) {
        return;
    }
    // The right strip runs full height from the image's right edge. The strip below stops at the
    // image's width, so the corner is filled only once. For example, a 540x380 image in an 800x600
    // client fills 540..800 by 0..600, then 0..540 by 380..600.
    RECT const right{std::max<LONG>(imageRight, 0), 0, client.right, client.bottom};
    RECT const below{0, std::max<LONG>(imageBottom, 0), std::min(imageRight, client.right), client.bottom};
    if (IsRectEmpty(&right) && IsRectEmpty(&below)) {
        return;
    }
    HDC dc = GetDC(display->window);
    if (dc == nullptr) {
        return;
    }
    for (const RECT* r : {&right, &below}) {
        if (!IsRectEmpty(r)) {
            FillRect(dc, r, brush);
        }
    }
    ReleaseDC(display->window, dc);
}

// Copies the visible part of the buffer, unscaled, to the client area's top-left in screen
// coordinates, because the primary surface covers the whole screen.
HRESULT Blit(tQvsDisp* display, hQvbBuf buffer)
{
    if (display->primary == nullptr) {
        return DDERR_GENERIC;
    }
    // For example, with width 640 and xScroll 100 the source columns are 100..640, so the image
    // drawn is 540 wide. That width is where EraseOutsideImage starts filling.
    RECT src{display->xScroll, display->yScroll, static_cast<LONG>(display->width), static_cast<LONG>(display->height)};
    POINT origin{0, 0};
    ClientToScreen(display->window, &origin);
    RECT dst{origin.x, origin.y, origin.x + src.right - src.left, origin.y + src.bottom - src.top};
    IDirectDrawSurface* surface = nullptr;
    if (QVB_BufferParameterGet(buffer, QVB_BUF_SURFACE, &surface) != 0 || surface == nullptr) {
        return DDERR_GENERIC;
    }
    // A lost primary surface is restored before the blit is tried.
    if (display->primary->IsLost() == DDERR_SURFACELOST) {
        display->primary->Restore();
    }
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    HRESULT hr = display->primary->Blt(&dst, surface, &src, DDBLT_WAIT, &fx);
    // If the blit still reports a lost surface, hr holds Restore's result, and DD_OK from that
    // lets the caller record this buffer as current.
    if (hr == DDERR_SURFACELOST) {
        hr = display->primary->Restore();
    }
    if (hr == DD_OK) {
        EraseOutsideImage(display, src.right - src.left, src.bottom - src.top);
    }
    return hr;
}

// Hands the display to QVS_DisplayPaletteSet and returns 1 when it has a palette, otherwise 0. The
// set call's result is not examined.
LRESULT OnPalette(tQvsDisp* display)
{
    if (display->palette == nullptr) {
        return 0;
    }
    QVS_DisplayPaletteSet(display);
    return 1;
}

} // namespace

eStat QvsBufferPaint(hQvbBuf buffer)
{
    tQvsDisp* display = OwnerOf(buffer);
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    // Once WM_CLOSE has set windowClosed, paints return success without touching the window.
    if (display->windowClosed.load() != 0) {
        return 0;
    }
    HRESULT hr;
    {
        // The blit reads xScroll and yScroll under the same lock that the scroll code writes them
        // under, and currentBuffer changes in the same span.
        std::lock_guard lock(display->paintLock);
        hr = Blit(display, buffer);
        if (hr == DD_OK) {
            display->currentBuffer = buffer;
        }
    }
    // Only a buffer that blitted successfully becomes currentBuffer. The failure is reported after
    // the lock has been released.
    if (hr != DD_OK) {
        QvsReport(display, "QVS_BufferPaint", QVL_ERR_DIRECTDRAW_OPERATION_FAILED, "Failed to paint display buffer");
        return QVL_ERR_DIRECTDRAW_OPERATION_FAILED;
    }
    return 0;
}

void QvsRepaint(tQvsDisp* display)
{
    if (display->camera != 0) {
        u32 status = 0; // QVL_STATUS + 2: waiting for a trigger
        if (QVL_ParameterGet(display->camera, QVL_STATUS, &status) == 0 && status == QVL_STATUS + 2) {
            return;
        }
    }
    hQvbBuf current = nullptr;
    {
        // currentBuffer is copied under the lock, and the lock is released before painting. Null
        // means nothing has been painted yet, so there is nothing to repaint.
        std::lock_guard lock(display->paintLock);
        current = display->currentBuffer;
    }
    if (current != nullptr) {
        QVS_BufferPaint(current);
    }
}

LRESULT CALLBACK QvsWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The display record comes from the window's user data. A record that fails QvsCheck gets
    // default handling, and the previous procedure is never reached.
    auto* display = reinterpret_cast<tQvsDisp*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (QvsCheck(display) != 0) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case WM_SIZE:
        QvsScrollOnSize(display, lParam);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        QvsScrollOnScroll(display, message == WM_VSCROLL, wParam);
        return 0;
    case WM_PAINT: {
        // The previous procedure handles WM_PAINT first, and then the image is blitted over
        // whatever it drew.
        LRESULT result = CallWindowProcA(display->previousProc, hwnd, message, wParam, lParam);
        QvsRepaint(display);
        return result;
    }
    case WM_CLOSE:
        // windowClosed is set before forwarding, so later paint calls return without blitting.
        display->windowClosed.store(1);
        return CallWindowProcA(display->previousProc, hwnd, message, wParam, lParam);
    case WM_PALETTECHANGED:
        // A palette change made by this window itself is ignored, so realising the palette does
        // not answer its own notification.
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
    // On a palette device, and only if no palette exists yet, builds a 256-entry grey ramp where
    // entry i is (i, i, i) and realises it.
    if (dc != nullptr && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0 && display->palette == nullptr) {
        // LOGPALETTE already holds one entry, so 255 more make room for 256.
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
    // These 8-bit bounds, which NarrowLuts scales to the camera depth, are set on every call,
    // whether or not the device uses a palette.
    display->lutFloor = 10;
    display->lutCeiling = 241;
    return 0;
}

eStat QvsDisplayPaletteSet(tQvsDisp* display)
{
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    HDC dc = GetDC(display->window);
    if (dc == nullptr) {
        return QVL_ERR_DISPLAY_CREATE_FAILED;
    }
    // The status stays a failure unless every step succeeds. The steps are: select the palette,
    // reset it with UnrealizeObject, realise it, put the old palette back as background, then
    // recolour the client area with UpdateColors.
    eStat status = QVL_ERR_DISPLAY_CREATE_FAILED;
    HPALETTE old = SelectPalette(dc, display->palette, FALSE);
    if (old != nullptr && UnrealizeObject(display->palette) && RealizePalette(dc) != GDI_ERROR) {
        SelectPalette(dc, old, TRUE);
        status = UpdateColors(dc) ? QVL_OK : QVL_ERR_DISPLAY_CREATE_FAILED;
    }
    // The DC is released on every path once GetDC has succeeded, and any failure is reported
    // without a message.
    ReleaseDC(display->window, dc);
    if (status != 0) {
        QvsReport(display, "QVS_DRV_PaletteSet", QVL_ERR_DISPLAY_CREATE_FAILED, nullptr);
    }
    return status;
}
