// The DirectDraw path of a toolkit display: the image placed in a work
// surface (over the image's own memory, or a system-memory copy) and blitted
// to the primary surface through a clipper bound to the window.
#include "barrier.h"
#include "display_record.h"

#include "files/image_file.h"

#include <cstring>

namespace imk::display {
namespace {

// These names are reported with failures: the entry point, the client-memory road and the
// system-memory road.
constexpr const char* kName = "IMK_display_direct_draw_w95";
constexpr const char* kClientName = "UpdateDirectDrawClientSurface";
constexpr const char* kSystemName = "UpdateDirectDrawSurface";

// These tables map DirectDraw result codes to failure texts; textOf looks codes up in them and
// falls back to the text given for any code not listed.
const ResultText kClipperTexts[] = {
    {DDERR_OUTOFMEMORY, "IDirectDraw_CreateClipper - Out of memory"},
    {DDERR_INVALIDPARAMS, "IDirectDraw_CreateClipper - Invalid parameters"},
    {DDERR_INVALIDOBJECT, "IDirectDraw_CreateClipper - Invalid object"},
    {DDERR_NOCOOPERATIVELEVELSET, "IDirectDraw_CreateClipper - No Cooperative level set"},
};
const ResultText kSetHWndTexts[] = {
    {DDERR_OUTOFMEMORY, "IDirectDrawClipper_SetHWnd - Out of memory"},
    {DDERR_INVALIDPARAMS, "IDirectDrawClipper_SetHWnd - Invalid parameters"},
    {DDERR_INVALIDCLIPLIST, "IDirectDrawClipper_SetHWnd - Invalid cliplist"},
    {DDERR_INVALIDOBJECT, "IDirectDrawClipper_SetHWnd - Invalid object"},
};
const ResultText kIsLostTexts[] = {
    {DDERR_INVALIDPARAMS, "IDirectDrawSurface_IsLost - Invalid parameters"},
    {DDERR_INVALIDOBJECT, "IDirectDrawSurface_IsLost - Invalid object"},
};
const ResultText kRestoreTexts[] = {
    {DDERR_UNSUPPORTED, "lDirectDraw_Restore - Unsupported"},
    {DDERR_GENERIC, "lDirectDraw_Restore - Generic"},
    {DDERR_OUTOFMEMORY, "lDirectDraw_Restore - Out of memory"},
    {DDERR_INVALIDPARAMS, "lDirectDraw_Restore - Invalid parameters"},
    {DDERR_INCOMPATIBLEPRIMARY, "lDirectDraw_Restore - Incompatible primary surface"},
    {DDERR_INVALIDOBJECT, "lDirectDraw_Restore - Invalid object"},
    {DDERR_NOEXCLUSIVEMODE, "lDirectDraw_Restore - No exclusive mode"},
    {DDERR_WRONGMODE, "lDirectDraw_Restore - Wrong mode"},
    {DDERR_IMPLICITLYCREATED, "lDirectDraw_Restore - Implicitly created"},
};
const ResultText kSetClipperTexts[] = {
    {DDERR_INVALIDPARAMS, "IDirectDrawSurface_SetClipper - Invalid parameters"},
    {DDERR_INVALIDOBJECT, "IDirectDrawSurface_SetClipper - Invalid object"},
    {DDERR_NOCLIPPERATTACHED, "IDirectDrawSurface_SetClipper - No clipper attached"},
    {DDERR_INVALIDSURFACETYPE, "IDirectDrawSurface_SetClipper - Invalid surface type"},
};
const ResultText kSetDescTexts[] = {
    {DDERR_INVALIDPARAMS, "IDirectDrawSurface4_SetSurfaceDesc - Invalid parameters"},
    {DDERR_INVALIDCAPS, "IDirectDrawSurface4_SetSurfaceDesc - Invalid caps"},
    {DDERR_INVALIDOBJECT, "IDirectDrawSurface4_SetSurfaceDesc - Invalid object"},
    {DDERR_INVALIDPIXELFORMAT, "IDirectDrawSurface4_SetSurfaceDesc - Invalid pixel format"},
};
const ResultText kGetDescTexts[] = {
    {DDERR_INVALIDPARAMS, "IDirectDrawSurface_GetSurfaceDesc - Invalid parameters"},
    {DDERR_INVALIDCAPS, "IDirectDrawSurface_GetSurfaceDesc - Invalid caps"},
    {DDERR_INVALIDOBJECT, "IDirectDrawSurface_GetSurfaceDesc - Invalid object"},
    {DDERR_INVALIDPIXELFORMAT, "IDirectDrawSurface_GetSurfaceDesc - Invalid pixel format"},
};
const ResultText kCreateTexts[] = {
    {DDERR_OUTOFMEMORY, "IDirectDraw_CreateSurface - Out of memory"},
    {DDERR_INVALIDPARAMS, "IDirectDraw_CreateSurface - Invalid parameters"},
    {DDERR_INVALIDCAPS, "IDirectDraw_CreateSurface - Invalid caps"},
    {DDERR_INVALIDOBJECT, "IDirectDraw_CreateSurface - Invalid object"},
    {DDERR_INVALIDPIXELFORMAT, "IDirectDraw_CreateSurface - Invalid pixel format"},
};

// Releases a COM pointer and sets it to null, so calling this again on the same pointer does
// nothing.
template <class T> void release(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The work surface's pixel format for an image format; false outside the table.
bool workFormat(uint16_t format, DDPIXELFORMAT& pf)
{
    // The format is cleared first, so a false result still leaves a zeroed format with only its
    // size set.
    pf = DDPIXELFORMAT{};
    pf.dwSize = sizeof pf;
    auto rgb = [&](DWORD bits, DWORD r, DWORD g, DWORD b) {
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = bits;
        pf.dwRBitMask = r;
        pf.dwGBitMask = g;
        pf.dwBBitMask = b;
        return true;
    };
    switch (format) {
    case IMK_Y8:
        pf.dwFlags = DDPF_LUMINANCE;
        pf.dwLuminanceBitCount = 8;
        pf.dwLuminanceBitMask = 0xFF;
        return true;
    case IMK_RGB15:
        // These are the 5-5-5 and 5-6-5 layouts, both in 16-bit pixels.
        return rgb(16, 0x7C00, 0x3E0, 0x1F);
    case IMK_RGB16:
        return rgb(16, 0xF800, 0x7E0, 0x1F);
    case IMK_BGR24:
        return rgb(24, 0xFF0000, 0xFF00, 0xFF);
    // BGRX32 uses the same masks as BGR24 in a 32-bit pixel, so no mask covers the top byte.
    case IMK_BGRX32:
        return rgb(32, 0xFF0000, 0xFF00, 0xFF);
    default:
        return false;
    }
}

// The checks both fills share: a format of the table and a whole image.
uint32_t checkImage(const char* name, const tIMK_Image& image, DDPIXELFORMAT& pf)
{
    if (!workFormat(image.format, pf)) return fail(name, IMK_ERR_INTERNAL, "Unsupported image type");
    if (image.data == nullptr) return fail(name, IMK_ERR_CORRUPT_IMAGE, "Image is empty (Pdata NULL)");
    // The work surface covers the whole image at once, so an image held in strips shorter than its
    // height is refused.
    if (image.lines_in_strip < image.height) return fail(name, IMK_ERR_NOT_SUPPORTED, kWholeImageOnly);
    return 0;
}

// desc is taken by value, so the caps added here do not change the caller's description; the
// system-memory flag is combined with whatever surface pointer the caller set.
uint32_t createClientSurface(Display& d, IDirectDraw* dd4, DDSURFACEDESC desc)
{
    desc.dwFlags |= DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    // On failure the out pointer is reset, so d.work is never left holding a partial value.
    if (HRESULT r = dd4->CreateSurface(&desc, &d.work, nullptr); r != DD_OK) {
        d.work = nullptr;
        return fail(kClientName, IMK_ERR_INTERNAL,
                    textOf(kCreateTexts, r, "IDirectDraw_CreateSurface - Unrecognised error return"));
    }
    return 0;
}

// The work surface laid over the image's own memory.
uint32_t updateClientSurface(Display& d, IDirectDraw* dd4, tIMK_Image& image)
{
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    if (uint32_t code = checkImage(kClientName, image, desc.ddpfPixelFormat)) return code;
    // With DDSD_LPSURFACE and lpSurface set, the surface uses the image's data at the image's
    // pitch, so no pixels are copied on this road.
    desc.dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    desc.dwHeight = image.height;
    desc.dwWidth = image.width;
    desc.lPitch = LONG(image.bytes_per_line);
    desc.lpSurface = image.data;
    // When there is no work surface yet, one is created directly over the image's memory.
    if (d.work == nullptr) return createClientSurface(d, dd4, desc);
    IDirectDrawSurface4* s4 = nullptr;
    // SetSurfaceDesc exists only on IDirectDrawSurface4, so an existing surface is pointed at the
    // new memory through that interface.
    if (d.work->QueryInterface(IID_IDirectDrawSurface4, reinterpret_cast<void**>(&s4)) != DD_OK)
        return fail(kClientName, IMK_ERR_INTERNAL, "IDirectDrawSurface4 required");
    const HRESULT r = s4->SetSurfaceDesc(&desc, 0);
    s4->Release();
    // Instead of failing, the surface is dropped and a new one is created over this image's
    // memory.
    if (r == DDERR_INVALIDSURFACETYPE) { // a system-memory surface left by the other road
        release(d.work);
        return createClientSurface(d, dd4, desc);
    }
    if (r != DD_OK)
        return fail(kClientName, IMK_ERR_INTERNAL,
                    textOf(kSetDescTexts, r, "IDirectDrawSurface4_SetSurfaceDesc - Unrecognised error return"));
    return 0;
}

// Whether the work surface can take the image as it is.
uint32_t keepWorkSurface(Display& d, const tIMK_Image& image, const DDPIXELFORMAT& pf)
{
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    if (HRESULT r = d.work->GetSurfaceDesc(&desc); r != DD_OK)
        return fail(kSystemName, IMK_ERR_INTERNAL,
                    textOf(kGetDescTexts, r, "IDirectDrawSurface_GetSurfaceDesc - Unrecognised error return"));
    // The surface is released when its size or pixel format differs or when its description
    // carries DDSD_LPSURFACE; d.work then being null tells the caller to create a new one.
    if (desc.dwWidth != image.width || desc.dwHeight != image.height || desc.ddpfPixelFormat.dwFlags != pf.dwFlags ||
        desc.ddpfPixelFormat.dwRGBBitCount != pf.dwRGBBitCount ||
        (desc.dwFlags & DDSD_LPSURFACE)) // never copy into another image's memory
        release(d.work);
    // Returns 0 whether the surface was kept or released; the caller tells the two apart by
    // d.work.
    return 0;
}

// A system-memory work surface holding a copy of the image.
uint32_t updateSystemSurface(Display& d, tIMK_Image& image)
{
    DDPIXELFORMAT pf{};
    if (uint32_t code = checkImage(kSystemName, image, pf)) return code;
    if (d.work != nullptr)
        if (uint32_t code = keepWorkSurface(d, image, pf)) return code;
    if (d.work == nullptr) {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof desc;
        // Without DDSD_LPSURFACE, DirectDraw allocates the surface's own memory, and the image is
        // copied into it below.
        desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        desc.dwWidth = image.width;
        desc.dwHeight = image.height;
        desc.ddpfPixelFormat = pf;
        if (HRESULT r = d.dd->CreateSurface(&desc, &d.work, nullptr); r != DD_OK) {
            d.work = nullptr;
            return fail(kSystemName, IMK_ERR_INTERNAL,
                        textOf(kCreateTexts, r, "IDirectDraw_CreateSurface - Unrecognised error return"));
        }
    }
    DDSURFACEDESC locked{};
    locked.dwSize = sizeof locked;
    // DDLOCK_WAIT makes Lock wait while the surface is busy instead of failing at once.
    if (d.work->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr) != DD_OK)
        return fail(kSystemName, IMK_ERR_INTERNAL, "IDirectDrawSurface_Lock failed");
    const size_t lineBytes = size_t(lineDataBytes(image.width, image.depth));
    auto* out = static_cast<uint8_t*>(locked.lpSurface);
    // When the pitches match, the whole image goes across in one copy; otherwise each row is
    // copied at the surface's pitch, taking only the row's pixel bytes from lineDataBytes of width
    // and depth, so differing padding is skipped.
    if (uint32_t(locked.lPitch) == image.bytes_per_line)
        std::memcpy(out, image.data, size_t(image.height) * image.bytes_per_line);
    else
        for (uint32_t y = 0; y < image.height; ++y)
            std::memcpy(out + size_t(y) * size_t(locked.lPitch), image.data + size_t(y) * image.bytes_per_line,
                        lineBytes);
    // The surface is unlocked before it is used as the blit's source.
    d.work->Unlock(nullptr);
    return 0;
}

uint32_t makeClipper(Display& d)
{
    // The clipper is bound to the display's window, so the blit to the primary surface stays
    // within that window's visible area.
    if (HRESULT r = d.dd->CreateClipper(0, &d.clipper, nullptr); r != DD_OK) {
        d.clipper = nullptr;
        return fail(kName, IMK_ERR_INTERNAL,
                    textOf(kClipperTexts, r, "IDirectDraw_CreateClipper - Unrecognised error return"));
    }
    // A clipper that cannot take the window is released, so d.clipper is always either null or
    // bound to the window.
    if (HRESULT r = d.clipper->SetHWnd(0, d.window); r != DD_OK) {
        release(d.clipper);
        return fail(kName, IMK_ERR_INTERNAL,
                    textOf(kSetHWndTexts, r, "IDirectDrawClipper_SetHWnd - Unrecognised error return"));
    }
    return 0;
}

uint32_t restorePrimary(Display& d)
{
    // DD_OK means the primary surface is still present, and any result other than
    // DDERR_SURFACELOST is an error; a lost surface is restored once, and a failed restore fails
    // the call.
    const HRESULT lost = d.primary->IsLost();
    if (lost == DD_OK) return 0;
    if (lost != DDERR_SURFACELOST)
        return fail(kName, IMK_ERR_INTERNAL,
                    textOf(kIsLostTexts, lost, "IDirectDrawSurface_IsLost - Unrecognised error return"));
    if (HRESULT r = d.primary->Restore(); r != DD_OK)
        return fail(kName, IMK_ERR_INTERNAL,
                    textOf(kRestoreTexts, r, "Unrecognised error return from 'IDirectDrawClipper_Release'"));
    return 0;
}

// Fills the work surface by the client-memory road when the object answers
// for IDirectDraw4 and the display allows it; hands back the primary's
// IDirectDrawSurface2 on that road.
uint32_t fillWorkSurface(Display& d, tIMK_Image& image, IDirectDrawSurface2*& primary2)
{
    // When clientMemory is 0 or the object gives no IDirectDraw4, the image goes through a
    // system-memory copy instead.
    IDirectDraw* dd4 = nullptr;
    if (d.clientMemory == 0 || d.dd->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&dd4)) != DD_OK)
        return updateSystemSurface(d, image);
    const uint32_t code = updateClientSurface(d, dd4, image);
    // The IDirectDraw4 reference taken by QueryInterface is released whether the update succeeded
    // or failed.
    dd4->Release();
    if (code != 0) return code;
    // primary2 is non-null only on the client-memory road, and blitImage takes it as the sign of
    // that road.
    if (d.primary->QueryInterface(IID_IDirectDrawSurface2, reinterpret_cast<void**>(&primary2)) != DD_OK)
        primary2 = nullptr;
    return 0;
}

RECT destination(const Display& d, const tIMK_Image& image)
{
    RECT client{};
    GetClientRect(d.window, &client);
    const bool stretch = d.flags & IMK_DISPLAY_FLAG_STRETCH;
    // Each side is worked out this way: when stretched, it is the client extent minus the region's
    // origin; otherwise it is the region's size, or the image's size when the region is
    // IMK_DISPLAY_AUTO.
    auto side = [&](LONG clientSide, uint16_t origin, uint16_t region, uint32_t imageSide) -> LONG {
        if (stretch) return clientSide - LONG(origin);
        return region == IMK_DISPLAY_AUTO ? LONG(imageSide) : LONG(region);
    };
    LONG width = side(client.right, d.regionX, d.regionWidth, image.width);
    LONG height = side(client.bottom, d.regionY, d.regionHeight, image.height);
    // When the aspect is kept, the side with the larger scale is shrunk to match the smaller
    // scale. For example, an 800x400 area for a 400x400 image gives sx 2 and sy 1, so width
    // becomes 800*1/2 = 400.
    if (stretch && (d.flags & IMK_DISPLAY_FLAG_ASPECT) && image.width != 0 && image.height != 0) {
        const double sx = double(width) / image.width, sy = double(height) / image.height;
        if (sx > sy) width = LONG(width * sy / sx);
        if (sy > sx) height = LONG(height * sx / sy);
    }
    // Blt to the primary surface works in screen coordinates, so the region's corner in client
    // coordinates is converted.
    POINT corner{d.regionX, d.regionY};
    ClientToScreen(d.window, &corner);
    return RECT{corner.x, corner.y, corner.x + width, corner.y + height};
}

// Everything after the clipper exists; a failure leaves the clipper to be
// released by the caller.
uint32_t blitImage(Display& d, tIMK_Image& image)
{
    // The primary surface is restored first, before any work is done for the blit.
    if (uint32_t code = restorePrimary(d)) return code;
    IDirectDrawSurface2* primary2 = nullptr;
    if (uint32_t code = fillWorkSurface(d, image, primary2)) return code;
    // The clipper is attached only for this blit and is detached again after it.
    if (HRESULT r = d.primary->SetClipper(d.clipper); r != DD_OK) {
        if (primary2 != nullptr) primary2->Release();
        return fail(kName, IMK_ERR_INTERNAL,
                    textOf(kSetClipperTexts, r, "IDirectDrawSurface_SetClipper - Unrecognised error return"));
    }
    RECT to = destination(d, image);
    // On the client-memory road, the primary's pages are locked for the duration of the blit and
    // unlocked after it.
    if (primary2 != nullptr) primary2->PageLock(0);
    d.primary->Blt(&to, d.work, nullptr, DDBLT_WAIT, nullptr);
    if (primary2 != nullptr) {
        // The client-memory surface lies over this image's memory: it is not
        // kept for another image.
        primary2->PageUnlock(0);
        primary2->Release();
        release(d.work);
    }
    // The clipper is detached after each blit, while d.clipper keeps it for the next call.
    d.primary->SetClipper(nullptr);
    return 0;
}

} // namespace
} // namespace imk::display

using namespace imk;
using namespace imk::display;

IMK_API uint32_t IMK_display_direct_draw_w95(uint32_t display, uint32_t image)
{
    return imk::Guarded("IMK_display_direct_draw_w95", [&]() -> uint32_t {
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "Display handle not valid");
        tIMK_Image* img = record(image);
        if (img == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "Image handle not valid");
        // The DirectDraw object and the primary surface must already exist; nothing here creates
        // them.
        if (d->dd == nullptr || d->primary == nullptr) return fail(kName, IMK_ERR_INTERNAL, "No DirectDraw object");
        // The clipper is created on the first call and kept in the display for later calls.
        if (d->clipper == nullptr)
            if (uint32_t code = makeClipper(*d)) return code;
        const uint32_t code = blitImage(*d, *img);
        // Any failure after the clipper exists releases it, so the next call builds a new one.
        if (code != 0) release(d->clipper);
        return code;
    });
}
