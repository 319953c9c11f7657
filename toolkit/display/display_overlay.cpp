// Overlays of toolkit displays: a video surface of the display layer that a
// capture source fills, positioned, started, stopped, updated and drawn on
// through the toolkit display.
#include "barrier.h"
#include "display_record.h"

#include <cstdint>
#include <cstdlib>

namespace imk::display {
namespace {

// Maps a toolkit pixel-format code to the layer's five-value format entry. The first value is
// nonzero only for IMK_YUV422, where it is a four-character code packed with its first character
// in the low byte. Any code not listed yields an all-zero entry, which IMK_display_OverlayCreate
// stores in its list without rejecting it.
tKVR_DisplayFormat formatEntry(uint32_t code)
{
    switch (code) {
    case IMK_Y8:
        return {0, 8, 0xFF, 0, 0};
    case IMK_PALETTED:
        return {0, 8, 0, 0, 0};
    case IMK_RGB15:
        return {0, 16, 0x7C00, 0x3E0, 0x1F};
    case IMK_RGB16:
        return {0, 16, 0xF800, 0x7E0, 0x1F};
    case IMK_RGB24:
        return {0, 24, 0xFF, 0xFF00, 0xFF0000};
    case IMK_BGR24:
        return {0, 24, 0xFF0000, 0xFF00, 0xFF};
    case IMK_RGBX32:
        return {0, 32, 0xFF, 0xFF00, 0xFF0000};
    case IMK_BGRX32:
        return {0, 32, 0xFF0000, 0xFF00, 0xFF};
    case IMK_XBGR32:
        return {0, 32, 0xFF000000, 0xFF0000, 0xFF00};
    case IMK_YUV422:
        return {uint32_t('Y') | uint32_t('U') << 8 | uint32_t('Y') << 16 | uint32_t('2') << 24, 16, 0xFF00FF, 0xFF00,
                0xFF000000};
    case IMK_XRGB32:
        return {0, 32, 0xFF00, 0xFF0000, 0xFF000000};
    default:
        return {0, 0, 0, 0, 0};
    }
}

// Each side is the region's side where one is set, else the whole display's side. For example, a
// 640-wide region on a 1920-wide display gives 640, and an IMK_DISPLAY_AUTO width gives 1920.
void videoSize(const Display& d, int32_t& width, int32_t& height)
{
    width = d.regionWidth == IMK_DISPLAY_AUTO ? d.width : d.regionWidth;
    height = d.regionHeight == IMK_DISPLAY_AUTO ? d.height : d.regionHeight;
}

// Reports a layer error as IMK_ERR_NOT_SUPPORTED with the layer's code ORed into the low 16 bits.
// A layer code of 0x12345 contributes 0x2345, so its higher bits are dropped.
uint32_t layerFailure(const char* name, uint32_t code, const char* message)
{
    return fail(name, IMK_ERR_NOT_SUPPORTED | (code & 0xFFFF), message);
}

// Starts the layer's display at the toolkit display's region.
uint32_t startLayer(Display& d, tKVR_DisplayInfo& info)
{
    // Failures carry the public start call's name, because IMK_display_OverlayStart is this file's
    // only caller.
    constexpr const char* kName = "IMK_display_OverlayStart";
    int32_t width = 0, height = 0;
    videoSize(d, width, height);
    // The steps run in order: video size, then display rectangle, then start. The first nonzero
    // result ends the sequence, and any settings already applied stay in place.
    if (uint32_t r = KVR_DisplaySetVideoSize(d.overlay, width, height); r != 0)
        return layerFailure(kName, r, "Failed to resize overlay");
    // The rectangle is left, top, right, bottom. A region at (100, 50) with a 640 x 480 video
    // gives (100, 50, 740, 530); the 16-bit region fields are added in int.
    if (uint32_t r = KVR_DisplaySetDisplayRect(d.overlay, d.regionX, d.regionY, d.regionX + width, d.regionY + height);
        r != 0)
        return layerFailure(kName, r, "Failed to position overlay");
    if (uint32_t r = KVR_DisplayStart(d.overlay, &info); r != 0)
        return layerFailure(kName, r, "Failed to start the overlay");
    return 0;
}

} // namespace

// Destroys the layer display if there is one and frees the format list, then nulls both pointers.
// A repeat call only frees a null pointer.
void destroyOverlay(Display& d)
{
    if (d.overlay != nullptr) KVR_DisplayDestroy(d.overlay);
    d.overlay = nullptr;
    std::free(d.overlayFormats);
    d.overlayFormats = nullptr;
}

} // namespace imk::display

using namespace imk;
using namespace imk::display;

// Builds a fresh overlay for a display from count toolkit format codes and replaces any earlier
// one. It returns 0, or a reported error code.
IMK_API uint32_t IMK_display_OverlayCreate(uint32_t display, const uint32_t* formats, uint32_t count)
{
    return imk::Guarded("IMK_display_OverlayCreate", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_OverlayCreate";
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // The old overlay goes before the parameters are checked, so even a failing call leaves
        // the display with no overlay.
        destroyOverlay(*d);
        if (formats == nullptr && count != 0) return fail(kName, IMK_ERR_BAD_PARAMETER, "No format list");
        // The byte count is checked in 64 bits. A count whose size would not fit size_t skips the
        // allocation, which leaves overlayFormats null so the failure is reported as out of
        // memory.
        if (uint64_t(count) * sizeof(tKVR_DisplayFormat) <= SIZE_MAX)
            d->overlayFormats = static_cast<tKVR_DisplayFormat*>(allocate(size_t(count) * sizeof(tKVR_DisplayFormat)));
        if (d->overlayFormats == nullptr) return fail(kName, IMK_ERR_NO_MEMORY, "Failed to allocate format buffer");
        for (uint32_t i = 0; i < count; ++i) d->overlayFormats[i] = formatEntry(formats[i]);
        int32_t width = 0, height = 0;
        videoSize(*d, width, height);
        // The layer display is created on the display's window at the video size, and it takes the
        // converted list.
        const uint32_t r = KVR_DisplayCreate(d->window, width, height, 1, count, d->overlayFormats, &d->overlay);
        // Here KVR_IS_ERROR decides failure, whereas the other layer calls in this file treat any
        // nonzero result as failure.
        if (KVR_IS_ERROR(r)) {
            // Frees the format list and any handle the failed call left behind, so the display is
            // back to having no overlay.
            destroyOverlay(*d);
            return layerFailure(kName, r, "Failed to create overlay");
        }
        // The new layer is marked as an overlay with buffer chains off; neither result is checked.
        KVR_DisplaySetFlag(d->overlay, KVR_FLAG_OVERLAY, 1);
        KVR_DisplaySetFlag(d->overlay, KVR_FLAG_BUFFER_CHAINS, 0);
        return 0;
    });
}

// A valid handle with no overlay still succeeds, since destroyOverlay tolerates null pointers.
IMK_API uint32_t IMK_display_OverlayDestroy(uint32_t display)
{
    return imk::Guarded("IMK_display_OverlayDestroy", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return fail("IMK_display_OverlayDestroy", IMK_ERR_INVALID_HANDLE);
        destroyOverlay(*d);
        return 0;
    });
}

// Returns the layer handle itself, which the display keeps owning. IMK_display_OverlayCreate and
// IMK_display_OverlayDestroy both destroy it, so a caller must not keep it past those calls.
IMK_API tKVR_Display* IMK_display_OverlayGetHandle(uint32_t display)
{
    return imk::Guarded("IMK_display_OverlayGetHandle", [&]() -> tKVR_Display* {
        Display* d = displayOf(display);
        return d != nullptr ? d->overlay : nullptr;
    });
}

// Starts the overlay and returns the layer's format index, first buffer and pitch, each written
// only through an output pointer that is non-null.
IMK_API uint32_t IMK_display_OverlayStart(uint32_t display, uint32_t* format, void** buffer, uint32_t* pitch)
{
    return imk::Guarded("IMK_display_OverlayStart", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_OverlayStart";
        Display* d = displayOf(display);
        // IMK_display_OverlayCreate must have succeeded first; without an overlay the call is
        // reported as an invalid handle.
        if (d == nullptr || d->overlay == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // Colour keying is turned on before every start, and its result is not checked.
        KVR_DisplaySetFlag(d->overlay, KVR_FLAG_COLOUR_KEY, 1);
        tKVR_DisplayInfo info{};
        // On failure none of the output pointers are written.
        if (uint32_t code = startLayer(*d, info)) return code;
        if (format != nullptr) *format = info.format_index;
        if (buffer != nullptr) *buffer = info.buffers[0];
        if (pitch != nullptr) *pitch = info.pitch;
        return 0;
    });
}

IMK_API uint32_t IMK_display_OverlayStop(uint32_t display)
{
    return imk::Guarded("IMK_display_OverlayStop", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_OverlayStop";
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // Any nonzero layer result becomes a reported failure, with the layer code in the low bits
        // as layerFailure builds it.
        if (uint32_t r = KVR_DisplayStop(d->overlay); r != 0)
            return layerFailure(kName, r, "Failed to stop the overlay");
        return 0;
    });
}

IMK_API uint32_t IMK_display_OverlayUpdate(uint32_t display)
{
    return imk::Guarded("IMK_display_OverlayUpdate", [&]() -> uint32_t {
        Display* d = displayOf(display);
        // Unlike most calls here, a bad handle is returned directly without going through fail.
        if (d == nullptr) return IMK_ERR_INVALID_HANDLE;
        // Without an overlay this does nothing and returns 0; otherwise the layer's result is
        // returned raw.
        return d->overlay != nullptr ? KVR_DisplayUpdate(d->overlay, 0) : 0;
    });
}

IMK_API uint32_t IMK_display_OverlaySetDisplayRegion(uint32_t display, const tIMK_OverlayRect* rect)
{
    return imk::Guarded("IMK_display_OverlaySetDisplayRegion", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return IMK_ERR_INVALID_HANDLE;
        // Moves only the layer's rectangle, and the toolkit region fields keep their values. A
        // null rect does nothing, and the layer's result is ignored.
        if (rect != nullptr)
            KVR_DisplaySetDisplayRect(d->overlay, rect->x, rect->y, rect->x + rect->width, rect->y + rect->height);
        return 0;
    });
}

IMK_API void* IMK_display_Overlay_Get_hDC(uint32_t display)
{
    return imk::Guarded("IMK_display_Overlay_Get_hDC", [&]() -> void* {
        Display* d = displayOf(display);
        // The context must be handed back through IMK_display_Overlay_Release_hDC on the same
        // display.
        return d != nullptr ? KVR_DisplayGetDC(d->overlay) : nullptr;
    });
}

IMK_API uint32_t IMK_display_Overlay_Release_hDC(uint32_t display, void* dc)
{
    return imk::Guarded("IMK_display_Overlay_Release_hDC", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return IMK_ERR_INVALID_HANDLE;
        KVR_DisplayReleaseDC(d->overlay, dc);
        return 0;
    });
}

// The pixels are 32-bit BGRX, drawn through a top-down 32-bit DIB so that
// the desktop's format does not matter. The rectangle is in the window's
// client coordinates, like the layer's filled rectangles.
IMK_API uint32_t IMK_display_OverlayBitBlt(uint32_t display, const uint32_t* pixels, const tIMK_OverlayRect* rect)
{
    return imk::Guarded("IMK_display_OverlayBitBlt", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return IMK_ERR_INVALID_HANDLE;
        // Empty or missing input returns 0, as do the later early exits, so a skipped draw looks
        // the same to the caller as a finished one.
        if (pixels == nullptr || rect == nullptr || rect->width <= 0 || rect->height <= 0) return 0;
        uint32_t left = 0, top = 0, right = 0, bottom = 0;
        // If the layer cannot report where it is shown, nothing is drawn.
        if (KVR_DisplayGetDisplayRect(d->overlay, &left, &top, &right, &bottom) != 0) return 0;
        const RECT shown{LONG(left), LONG(top), LONG(right), LONG(bottom)};
        const RECT wanted{rect->x, rect->y, rect->x + rect->width, rect->y + rect->height};
        RECT meet{};
        // This is only an overlap test. When the rectangles meet, the whole of rect is drawn and
        // is not clipped to meet.
        if (!IntersectRect(&meet, &wanted, &shown)) return 0;
        HDC dc = static_cast<HDC>(KVR_DisplayGetDC(d->overlay));
        if (dc == nullptr) return 0;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = rect->width;
        // The negative height makes the DIB top-down, so pixels[0] is the top-left pixel. 32-bit
        // rows need no padding, so each row is exactly width * 4 bytes.
        info.bmiHeader.biHeight = -rect->height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // Client coordinates become the layer context's coordinates by subtracting the shown
        // origin. For example, rect (120, 80) with the display at (100, 50) is drawn at (20, 30).
        // Source and destination sizes are equal, so nothing is scaled.
        StretchDIBits(dc, rect->x - shown.left, rect->y - shown.top, rect->width, rect->height, 0, 0, rect->width,
                      rect->height, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
        KVR_DisplayReleaseDC(d->overlay, dc);
        return 0;
    });
}

IMK_API uint32_t IMK_display_OverlayFillRegion(uint32_t display, const tIMK_OverlayRect* rect, uint8_t red,
                                               uint8_t green, uint8_t blue)
{
    return imk::Guarded("IMK_display_OverlayFillRegion", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return IMK_ERR_INVALID_HANDLE;
        // Fills in the layer's coordinates with the given colour. A null rect does nothing, and
        // the layer's result is ignored.
        if (rect != nullptr)
            KVR_DisplayFillRect(d->overlay, rect->x, rect->y, rect->x + rect->width, rect->y + rect->height, red, green,
                                blue);
        return 0;
    });
}

IMK_API uint32_t IMK_display_GetScanLine(uint32_t display, uint32_t* line)
{
    return imk::Guarded("IMK_display_GetScanLine", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return fail("IMK_display_GetScanLine", IMK_ERR_INVALID_HANDLE);
        // Without an overlay, *line is left unwritten and 0 is still returned; the layer's result
        // is ignored.
        if (d->overlay != nullptr) KVR_DisplayGetScanLine(d->overlay, line);
        return 0;
    });
}
