// Toolkit displays: the table of display handles, creation with the
// DirectDraw objects, initialisation from the desktop's format, and the
// display's parameters, region and flags.
#include "barrier.h"
#include "display_record.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace imk::display {
namespace {

// Serves both as a reported code and as a raw return in the handle checks below.
constexpr uint32_t kBadHandle = IMK_ERR_INVALID_HANDLE;

// Handles run from 1 to IMK_MAX_DISPLAYS - 1, so slot 0 is never filled by IMK_display_create and
// displayOf rejects it.
std::array<Display*, IMK_MAX_DISPLAYS> g_displays{};

// Messages for DirectDrawCreate results, looked up by textOf. Any result not listed gets the
// caller's fallback text.
const ResultText kCreateTexts[] = {
    {DDERR_GENERIC, "DirectDrawCreate - DirectDraw undefined error"},
    {DDERR_OUTOFMEMORY, "DirectDrawCreate - Out of memory"},
    {DDERR_INVALIDPARAMS, "DirectDrawCreate - Invalid parameters"},
    {DDERR_INVALIDDIRECTDRAWGUID, "DirectDrawCreate - Invalid GUID"},
    {DDERR_DIRECTDRAWALREADYCREATED, "DirectDrawCreate - Object already created"},
    {DDERR_NODIRECTDRAWHW, "DirectDrawCreate - No DirectDraw hardware"},
};

// Messages for SetCooperativeLevel results, looked up the same way.
const ResultText kCooperativeTexts[] = {
    {DDERR_OUTOFMEMORY, "IDirectDraw_SetCooperativeLevel - Out of memory"},
    {DDERR_INVALIDPARAMS, "IDirectDraw_SetCooperativeLevel - Invalid parameters"},
    {DDERR_INVALIDOBJECT, "IDirectDraw_SetCooperativeLevel - Invalid DD object"},
    {DDERR_HWNDSUBCLASSED, "IDirectDraw_SetCooperativeLevel - HWnd Subclassed"},
    {DDERR_HWNDALREADYSET, "IDirectDraw_SetCooperativeLevel - HWnd already set"},
    {DDERR_EXCLUSIVEMODEALREADYSET, "IDirectDraw_SetCooperativeLevel - Exclusive mode already set"},
};

// Messages for primary-surface creation results, looked up the same way.
const ResultText kPrimaryTexts[] = {
    {DDERR_OUTOFMEMORY, "IDirectDraw_CreateSurface - Out of memory"},
    {DDERR_INVALIDPARAMS, "IDirectDraw_CreateSurface - Invalid parameters"},
    {DDERR_INCOMPATIBLEPRIMARY, "IDirectDraw_CreateSurface - Incompatible primary"},
    {DDERR_INVALIDCAPS, "IDirectDraw_CreateSurface - Invalid caps flags"},
    {DDERR_INVALIDOBJECT, "IDirectDraw_CreateSurface - Invalid object"},
    {DDERR_INVALIDPIXELFORMAT, "IDirectDraw_CreateSurface - Inalid pixel format"},
    {DDERR_NOALPHAHW, "IDirectDraw_CreateSurface - No alpha HW"},
    {DDERR_NOCOOPERATIVELEVELSET, "IDirectDraw_CreateSurface - No cooperative level set"},
    {DDERR_NOEXCLUSIVEMODE, "IDirectDraw_CreateSurface - No exclusive mode"},
    {DDERR_NOFLIPHW, "IDirectDraw_CreateSurface - No flip HW"},
    {DDERR_NOZBUFFERHW, "IDirectDraw_CreateSurface - No Z-Buffer HW"},
    {DDERR_OUTOFVIDEOMEMORY, "IDirectDraw_CreateSurface - Out of video memory"},
    {DDERR_NODIRECTDRAWHW, "IDirectDraw_CreateSurface - No Direct Draw HW"},
    {DDERR_PRIMARYSURFACEALREADYEXISTS, "IDirectDraw_CreateSurface - Primary surface already exists"},
    {DDERR_NOEMULATION, "IDirectDraw_CreateSurface - No emulation"},
    {DDERR_UNSUPPORTEDMODE, "IDirectDraw_CreateSurface - Unsupported mode"},
    {DDERR_NOMIPMAPHW, "IDirectDraw_CreateSurface - DDERR_NOMIPMAPHW"},
};

// The DirectDraw object, its cooperative level and the primary surface; the
// reported code of the first failure, or 0.
uint32_t openDirectDraw(Display& d)
{
    // Failures carry the create call's name, because IMK_display_create is this function's only
    // caller.
    constexpr const char* kName = "IMK_display_create";
    if (HRESULT r = DirectDrawCreate(nullptr, &d.dd, nullptr); r != DD_OK) {
        // Cleared so that freeDisplay never releases a value the failed call may have left there.
        d.dd = nullptr;
        return fail(kName, IMK_ERR_INTERNAL, textOf(kCreateTexts, r, "DirectDrawCreate - Unknown error"));
    }
    // The only call comes from IMK_display_create on a fresh record, so the window passed here is
    // still null; IMK_display_init sets it later. If this step fails, dd stays set and is released
    // when the caller frees the slot.
    if (HRESULT r = d.dd->SetCooperativeLevel(d.window, DDSCL_NORMAL | DDSCL_NOWINDOWCHANGES); r != DD_OK)
        return fail(kName, IMK_ERR_INTERNAL,
                    textOf(kCooperativeTexts, r, "IDirectDraw_SetCooperativeLevel - Unknown error"));
    DDSURFACEDESC desc{};
    // DirectDraw requires dwSize to hold the structure's size, and a primary surface needs only
    // the caps flag.
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (HRESULT r = d.dd->CreateSurface(&desc, &d.primary, nullptr); r != DD_OK) {
        d.primary = nullptr;
        return fail(kName, IMK_ERR_INTERNAL, textOf(kPrimaryTexts, r, "IDirectDraw_CreateSurface - Unknown error"));
    }
    return 0;
}

// Releases an object at most once and nulls the pointer, so repeated calls skip it.
template <class T> void release(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The caller must pass a handle below IMK_MAX_DISPLAYS, and every caller shown here does. An empty
// slot is skipped, which lets IMK_display_destroy sweep all handles. Teardown runs from the
// overlay and bitmap path down to the DirectDraw object.
void freeDisplay(uint32_t handle)
{
    Display* d = g_displays[handle];
    if (d == nullptr) return;
    destroyOverlay(*d);
    releaseBitmapPath(*d);
    release(d->work);
    release(d->primary);
    release(d->clipper);
    release(d->dd);
    // The record was placement-constructed in memory from allocate, so it is destroyed explicitly
    // and then freed.
    d->~Display();
    std::free(d);
    g_displays[handle] = nullptr;
}

void resetRegion(Display& d)
{
    // Returns the region to the whole display, which videoSize and destinationSize read as using
    // the display's or image's own size.
    d.regionX = d.regionY = 0;
    d.regionWidth = d.regionHeight = IMK_DISPLAY_AUTO;
}

// The desktop's 15- or 16-bit layout: a 4 x 1 DIB of blue, green, red and
// white made into a device bitmap and read back.
uint16_t probeHighColour(HDC dc)
{
    // The header is followed directly by the pixels, so the header can serve as a BITMAPINFO,
    // since a 24-bit DIB has no colour table.
    struct {
        BITMAPINFOHEADER header;
        uint8_t pixels[12];
    } dib{};
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = 4;
    dib.header.biHeight = 1;
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 24;
    dib.header.biCompression = BI_RGB;
    // Four 3-byte pixels make a 12-byte row, already a multiple of 4, so the DIB row needs no
    // padding.
    const uint8_t pixels[12] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(dib.pixels, pixels, sizeof pixels);
    HBITMAP bitmap = CreateDIBitmap(dc, &dib.header, CBM_INIT, dib.pixels,
                                    reinterpret_cast<const BITMAPINFO*>(&dib.header), DIB_RGB_COLORS);
    if (bitmap == nullptr) return 0;
    uint8_t bits[16] = {};
    // At 15 or 16 bits each pixel reads back as two little-endian bytes, so the first six bytes
    // hold the first three pixels.
    const LONG got = GetBitmapBits(bitmap, sizeof bits, bits);
    DeleteObject(bitmap);
    // A short read cannot hold the first three pixels, so the layout counts as unknown.
    if (got < 6) return 0;
    const uint16_t blue = uint16_t(bits[0] | bits[1] << 8);
    // Green's top bit is masked off; for example, a readback of 0x83E0 still compares as 0x3E0.
    const uint16_t green = uint16_t((bits[2] | bits[3] << 8) & 0x7FFF);
    const uint16_t red = uint16_t(bits[4] | bits[5] << 8);
    // Each pure colour must read back as exactly its field's full mask. Any other layout returns
    // 0, which IMK_display_init reports as unsupported.
    if (red == 0x7C00 && green == 0x3E0 && blue == 0x1F) return IMK_RGB15;
    if (red == 0xF800 && green == 0x7E0 && blue == 0x1F) return IMK_RGB16;
    return 0;
}

// 24 and 32 bits map straight to a format, and 15 or 16 bits are probed. Any other depth leaves
// format 0.
void readDesktop(Display& d, HDC dc)
{
    d.width = uint16_t(GetDeviceCaps(dc, HORZRES));
    d.height = uint16_t(GetDeviceCaps(dc, VERTRES));
    d.bitsPerPixel = uint16_t(GetDeviceCaps(dc, BITSPIXEL));
    d.planes = uint16_t(GetDeviceCaps(dc, PLANES));
    d.colourResolution = uint16_t(GetDeviceCaps(dc, COLORRES));
    d.format = 0;
    d.depth = d.bitsPerPixel;
    switch (d.bitsPerPixel) {
    case 24:
        d.format = IMK_BGR24;
        break;
    case 32:
        d.format = IMK_BGRX32;
        break;
    case 15:
    case 16:
        d.format = probeHighColour(dc);
        // Depth follows the probed layout, so a device that reports 16 bits but reads back as
        // IMK_RGB15 gets depth 15. A failed probe keeps the reported bit count.
        d.depth = d.format == IMK_RGB15 ? 15 : d.format == IMK_RGB16 ? 16 : d.bitsPerPixel;
        break;
    default:
        break;
    }
}

// Returns 0 both when there is no DirectDraw object and when GetCaps fails, so a 0 here does not
// mean the driver has no caps.
uint32_t directDrawCaps(const Display& d)
{
    if (d.dd == nullptr) return 0;
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    return d.dd->GetCaps(&caps, nullptr) == DD_OK ? caps.dwCaps : 0;
}

void destroyAll() { IMK_display_destroy(IMK_ALL_IMAGES); }

// Stores destroyAll in the shared services while this file's statics are initialised.
const bool gRegistered = [] {
    services().destroyDisplays = &destroyAll;
    return true;
}();

} // namespace

Display* displayOf(uint32_t handle) { return handle >= 1 && handle < IMK_MAX_DISPLAYS ? g_displays[handle] : nullptr; }

// A set region side always wins. Without stretch, the image side is used; stretch alone uses the
// window side; stretch with aspect scales the image side by the smaller window-to-image ratio. For
// example, a 320 x 240 image in a 1000 x 600 window gives s = min(3.125, 2.5) = 2.5, which yields
// 800 x 600.
void destinationSize(const Display& d, uint32_t width, uint32_t height, int& outWidth, int& outHeight)
{
    const bool stretch = d.flags & IMK_DISPLAY_FLAG_STRETCH, aspect = d.flags & IMK_DISPLAY_FLAG_ASPECT;
    RECT frame{};
    // GetWindowRect measures the whole window including its frame. Without stretch, the frame
    // stays zero and the window sides go unused.
    if (stretch) GetWindowRect(d.window, &frame);
    const int windowWidth = frame.right - frame.left, windowHeight = frame.bottom - frame.top;
    float s = 1.0f;
    // A zero image side keeps s at 1, so aspect mode then returns that image side unchanged.
    if (stretch && aspect && width != 0 && height != 0)
        s = std::fmin(float(windowWidth) / float(width), float(windowHeight) / float(height));
    auto side = [&](uint16_t region, uint32_t image, int window) {
        if (region != IMK_DISPLAY_AUTO) return int(region);
        if (!stretch) return int(image);
        // The scaled float is truncated, so 2.5 x 321 = 802.5 becomes 802.
        return aspect ? int(float(image) * s) : window;
    };
    outWidth = side(d.regionWidth, width, windowWidth);
    outHeight = side(d.regionHeight, height, windowHeight);
}

} // namespace imk::display

using namespace imk;
using namespace imk::display;

IMK_API uint32_t IMK_display_create(void)
{
    return imk::Guarded("IMK_display_create", [&]() -> uint32_t {
        // Takes the lowest free slot from 1 upward.
        uint32_t handle = 1;
        while (handle < IMK_MAX_DISPLAYS && g_displays[handle] != nullptr) ++handle;
        if (handle == IMK_MAX_DISPLAYS) return fail("IMK_display_create", IMK_ERR_NO_HANDLES);
        // The result is either a handle or a reported error code for no free slot, no memory or a
        // DirectDraw failure.
        void* memory = allocate(sizeof(Display));
        if (memory == nullptr) return fail("IMK_display_create", IMK_ERR_NO_MEMORY);
        auto* d = new (memory) Display{};
        // Filled before DirectDraw is opened, so freeDisplay can find and release whatever was
        // made.
        g_displays[handle] = d;
        // A display whose DirectDraw objects cannot be made is not handed out,
        // so its slot is free again.
        if (uint32_t code = openDirectDraw(*d); code != 0) {
            freeDisplay(handle);
            return code;
        }
        return handle;
    });
}

IMK_API uint32_t IMK_display_destroy(uint32_t display)
{
    return imk::Guarded("IMK_display_destroy", [&]() -> uint32_t {
        // The sweep runs under the lock. If the lock cannot be taken, nothing is destroyed and 0
        // is returned.
        LockGuard lock;
        if (!lock.ok()) return 0;
        // IMK_ALL_IMAGES frees every slot. An unknown single handle is ignored, and 0 is returned.
        if (display == IMK_ALL_IMAGES) {
            for (uint32_t h = 1; h < IMK_MAX_DISPLAYS; ++h) freeDisplay(h);
        } else if (displayOf(display) != nullptr) {
            freeDisplay(display);
        }
        return 0;
    });
}

IMK_API uint32_t IMK_display_init(uint32_t display, void* window)
{
    return imk::Guarded("IMK_display_init", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_init";
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, kBadHandle, "Display handle not valid");
        // Every init resets the region and sets flags to 3, replacing whatever IMK_display_set_ROI
        // or IMK_display_set_flags chose before.
        resetRegion(*d);
        d->window = static_cast<HWND>(window);
        // A caller's paint context is preferred; otherwise the window's context is fetched just
        // for this read.
        HDC dc = d->paintDc != nullptr ? d->paintDc : GetDC(d->window);
        d->flags = 3;
        if (dc != nullptr) {
            readDesktop(*d, dc);
            // Only a context fetched here is released; the paint context remains the caller's.
            if (dc != d->paintDc) ReleaseDC(d->window, dc);
        } else {
            // With no context, width, height and the device fields keep their earlier values, and
            // only the format is cleared.
            d->format = 0;
        }
        if (d->format == 0) return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unsupported graphics mode");
        return 0;
    });
}

IMK_API uint32_t IMK_display_set_hWnd(uint32_t display, void* window)
{
    return imk::Guarded("IMK_display_set_hWnd", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return kBadHandle;
        // Only the window changes. The desktop fields keep their values, and a bad handle is
        // returned without being reported.
        d->window = static_cast<HWND>(window);
        return 0;
    });
}

IMK_API uint32_t IMK_display_set_paint_hDC(uint32_t display, void* dc)
{
    return imk::Guarded("IMK_display_set_paint_hDC", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return kBadHandle;
        d->paintDc = static_cast<HDC>(dc);
        // The new context has not been taken by the bitmap path, so the taken mark is cleared.
        d->paintDcTaken = false;
        return 0;
    });
}

IMK_API void* IMK_display_get_hWnd(uint32_t display)
{
    return imk::Guarded("IMK_display_get_hWnd", [&]() -> void* {
        Display* d = displayOf(display);
        return d != nullptr ? d->window : nullptr;
    });
}

IMK_API void* IMK_display_get_paint_hDC(uint32_t display)
{
    return imk::Guarded("IMK_display_get_paint_hDC", [&]() -> void* {
        Display* d = displayOf(display);
        return d != nullptr ? d->paintDc : nullptr;
    });
}

IMK_API uint32_t IMK_display_set_flags(uint32_t display, uint32_t bits, uint32_t set)
{
    return imk::Guarded("IMK_display_set_flags", [&]() -> uint32_t {
        // set == 1 ORs the bits in, and any other value clears them. For example, set 2 clears.
        auto apply = [&](Display& d) { d.flags = set == 1 ? d.flags | bits : d.flags & ~bits; };
        // IMK_ALL_IMAGES applies to every live display and succeeds even when none exist.
        if (display == IMK_ALL_IMAGES) {
            for (Display* d : g_displays)
                if (d != nullptr) apply(*d);
            return 0;
        }
        Display* d = displayOf(display);
        if (d == nullptr) return fail("IMK_display_set_flags", kBadHandle);
        apply(*d);
        return 0;
    });
}

IMK_API uint32_t IMK_display_get_flags(uint32_t display, uint32_t bits)
{
    return imk::Guarded("IMK_display_get_flags", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return fail("IMK_display_get_flags", kBadHandle);
        // Returns 1 if any of the given bits is set, not only if all of them are.
        return (d->flags & bits) != 0 ? 1 : 0;
    });
}

IMK_API uint32_t IMK_display_set_parameter(uint32_t display, uint16_t id, uint32_t value)
{
    return imk::Guarded("IMK_display_set_parameter", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_set_parameter";
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, kBadHandle);
        // Values are cut to each field's width. Format, sizes, depth and the half-word parameter
        // keep the low 16 bits, so 70000 stores 4464. IMK_DISPLAY_PARAM_DD_CAPS can only be read,
        // so setting it is an unknown parameter.
        switch (id) {
        case IMK_PARAM_FORMAT:
            d->format = uint16_t(value);
            return 0;
        case IMK_PARAM_WIDTH:
            d->width = uint16_t(value);
            return 0;
        case IMK_PARAM_HEIGHT:
            d->height = uint16_t(value);
            return 0;
        case IMK_PARAM_DEPTH:
            d->depth = uint16_t(value);
            return 0;
        case IMK_DISPLAY_PARAM_APP_WORD:
            d->value400 = value;
            return 0;
        case IMK_DISPLAY_PARAM_APP_HALF:
            d->value401 = uint16_t(value);
            return 0;
        case IMK_DISPLAY_PARAM_CLIENT_MEMORY:
            d->clientMemory = value & 0xFFFF;
            return 0;
        default:
            return fail(kName, IMK_ERR_BAD_PARAMETER, "Unknown parameter");
        }
    });
}

IMK_API uint32_t IMK_display_get_parameter(uint32_t display, uint16_t id)
{
    return imk::Guarded("IMK_display_get_parameter", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_get_parameter";
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, kBadHandle);
        switch (id) {
        case IMK_PARAM_FORMAT:
            return d->format;
        case IMK_PARAM_WIDTH:
            return d->width;
        case IMK_PARAM_HEIGHT:
            return d->height;
        case IMK_PARAM_DEPTH:
            return d->depth;
        case IMK_DISPLAY_PARAM_APP_WORD:
            return d->value400;
        case IMK_DISPLAY_PARAM_APP_HALF:
            return d->value401;
        case IMK_DISPLAY_PARAM_DD_CAPS:
            // Queried from DirectDraw on each call rather than stored.
            return directDrawCaps(*d);
        case IMK_DISPLAY_PARAM_CLIENT_MEMORY:
            return d->clientMemory;
        default:
            return fail(kName, IMK_ERR_BAD_PARAMETER, "Unknown parameter");
        }
    });
}

IMK_API uint32_t IMK_display_set_ROI(uint32_t display, uint16_t mode, uint16_t x, uint16_t y, uint16_t width,
                                     uint16_t height)
{
    return imk::Guarded("IMK_display_set_ROI", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_set_ROI";
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, kBadHandle);
        // Mode 0 returns the region to the whole display, and mode 1 stores the values unchecked
        // against the display size. IMK_DISPLAY_AUTO as a width or height keeps that side
        // automatic.
        if (mode == 0) {
            resetRegion(*d);
        } else if (mode == 1) {
            d->regionX = x;
            d->regionY = y;
            d->regionWidth = width;
            d->regionHeight = height;
        } else {
            return fail(kName, IMK_ERR_BAD_PARAMETER, "Unknown parameter");
        }
        return 0;
    });
}

IMK_API uint32_t IMK_display_get_ROI(uint32_t display, uint16_t* x, uint16_t* y, uint16_t* width, uint16_t* height)
{
    return imk::Guarded("IMK_display_get_ROI", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_get_ROI";
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, kBadHandle);
        // All four outputs are required, and nothing is written when any of them is null.
        if (x == nullptr || y == nullptr || width == nullptr || height == nullptr)
            return fail(kName, IMK_ERR_BAD_PARAMETER, "Null pointer");
        *x = d->regionX;
        *y = d->regionY;
        *width = d->regionWidth;
        *height = d->regionHeight;
        return 0;
    });
}

IMK_API uint32_t IMK_display_get_DeviceCaps(uint32_t display, uint16_t id)
{
    return imk::Guarded("IMK_display_get_DeviceCaps", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return fail("IMK_display_get_DeviceCaps", kBadHandle);
        // Values come from the last IMK_display_init, except that width and height also follow
        // IMK_display_set_parameter.
        switch (id) {
        case IMK_DISPLAY_CAPS_WIDTH:
            return d->width;
        case IMK_DISPLAY_CAPS_HEIGHT:
            return d->height;
        case IMK_DISPLAY_CAPS_BITS:
            return d->bitsPerPixel;
        case IMK_DISPLAY_CAPS_PLANES:
            return d->planes;
        case IMK_DISPLAY_CAPS_COLOUR_RESOLUTION:
            return d->colourResolution;
        default:
            return kBadHandle;
        }
    });
}
