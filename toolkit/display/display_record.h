// The toolkit's display records and the pieces the display operations share.
#pragma once

#include "imk_internal.h"
#include "kvr_display.h"

#include "directdraw.h"
#include "winui.h"

#include <cstdint>

namespace imk::display {

struct Display {
    uint16_t format = 0; // eIMK_PixelFormat of the desktop, 0 unsupported
    uint16_t width = 0, height = 0, depth = 0;
    uint32_t flags = 1;
    uint16_t regionX = 0, regionY = 0;
    uint16_t regionWidth = IMK_DISPLAY_AUTO, regionHeight = IMK_DISPLAY_AUTO;
    uint16_t stripLinesDone = 0;
    uint16_t bitmapWidth = 0, bitmapHeight = 0;
    HDC paintDc = nullptr;
    HWND window = nullptr;
    HDC memoryDc = nullptr;
    HBITMAP bitmap = nullptr, previousBitmap = nullptr;
    bool paintDcTaken = false; // the bitmap path took the window's context
    uint16_t bitsPerPixel = 0, planes = 0, colourResolution = 0;
    IDirectDraw* dd = nullptr;
    IDirectDrawSurface* primary = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    IDirectDrawSurface* work = nullptr;
    tKVR_Display* overlay = nullptr;
    tKVR_DisplayFormat* overlayFormats = nullptr;
    uint32_t value400 = 0x800000;
    uint16_t value401 = 32768;
    uint32_t clientMemory = 1;
};

// The display behind a handle, or null for a handle outside 1..31 or an
// empty slot.
Display* displayOf(uint32_t handle);

// The destination size of the GDI paths for an image of width x height.
void destinationSize(const Display& d, uint32_t width, uint32_t height, int& outWidth, int& outHeight);

// The message of a DirectDraw result of a call: rows of (result, text), then
// the text for any other result.
struct ResultText {
    HRESULT result;
    const char* text;
};
template <size_t N> const char* textOf(const ResultText (&rows)[N], HRESULT result, const char* other)
{
    for (const ResultText& r : rows)
        if (r.result == result) return r.text;
    return other;
}

// Releases the overlay and the bitmap path's objects of a display.
void destroyOverlay(Display& d);
void releaseBitmapPath(Display& d);

} // namespace imk::display
