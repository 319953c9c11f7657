// Display-layer settings: video size and region, display rectangle, flags,
// colour key and the scan line.
#include "kvr_barrier.h"
#include "kvr_record.h"

namespace kvr {
namespace {

// The colour key and stretch reports follow the mode the caller asked for: the overlay's
// capability when KVR_FLAG_OVERLAY is set, the blit capability otherwise, whether or not an
// overlay is actually in use.
uint32_t keyCapability(const tKVR_Display* d) { return (d->flags & KVR_FLAG_OVERLAY) ? d->overlayKey : d->bltKey; }

uint32_t stretchCapability(const tKVR_Display* d)
{
    return (d->flags & KVR_FLAG_OVERLAY) ? d->overlayStretch : d->bltStretch;
}

// Reports bob as 1 only where it can apply. With an overlay in use it is reported unless the video
// is a flip chain and the overlay cannot bob. Without an overlay it needs exactly two buffers
// stacked in one surface. For example, with three buffers and no overlay the result is 0 even with
// KVR_FLAG_VIDEO_BOB set.
uint32_t bobFlag(const tKVR_Display* d)
{
    const uint32_t flag = (d->flags & KVR_FLAG_VIDEO_BOB) ? 1 : 0;
    if (d->overlayInUse) return d->flipChain && !d->bob ? 0 : flag;
    return d->bufferCount == 2 ? flag : 0;
}

// Lines and columns of the existing video surface (0, 0 without one).
void videoSurfaceSize(const tKVR_Display* d, uint32_t& width, uint32_t& height)
{
    // Zeroing first means a missing surface or a failed GetSurfaceDesc both leave 0 by 0.
    width = height = 0;
    if (d->video == nullptr) return;
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    if (d->video->GetSurfaceDesc(&desc) != DD_OK) return;
    width = desc.dwWidth;
    height = desc.dwHeight;
}

// Returns -1 for an empty mask, which channelInMask treats as an absent channel.
int highestBit(uint32_t mask)
{
    int bit = -1;
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i)) bit = i;
    return bit;
}

// One 8-bit channel placed in a mask, its low bits dropped as GDI does.
DWORD channelInMask(uint32_t value, uint32_t mask)
{
    const int top = highestBit(mask);
    if (top < 0) return 0;
    // For a mask of 0xF800 the top bit is 15, so the shift is 8 and 0xFF becomes 0xFF00, masked to
    // 0xF800. For a mask of 0x1F the shift is -3, and the value is shifted right by 3 instead.
    const int shift = top + 1 - 8; // where the channel's top bit lands
    const uint32_t placed = shift >= 0 ? value << shift : value >> -shift;
    return placed & mask;
}

// Non-RGB formats (palette, luminance): GDI draws the colour into a one-pixel
// surface of the format and the raw value is read back.
DWORD probedPixel(IDirectDraw* dd, const DDPIXELFORMAT& pf, COLORREF colour)
{
    // The probe is a 1 by 1 system-memory surface in the target format, so GDI performs the
    // conversion and the layer never has to map the colour itself.
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    desc.dwWidth = desc.dwHeight = 1;
    desc.ddpfPixelFormat = pf;
    IDirectDrawSurface* probe = nullptr;
    // When the probe cannot be made, the key pixel is 0.
    if (dd == nullptr || dd->CreateSurface(&desc, &probe, nullptr) != DD_OK) return 0;
    DWORD value = 0;
    HDC dc = nullptr;
    if (probe->GetDC(&dc) == DD_OK) {
        SetPixel(dc, 0, 0, colour);
        probe->ReleaseDC(dc);
        DDSURFACEDESC locked{};
        locked.dwSize = sizeof locked;
        if (probe->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr) == DD_OK) {
            // Only the first byte of the probe is read back.
            value = *static_cast<const BYTE*>(locked.lpSurface);
            probe->Unlock(nullptr);
        }
    }
    probe->Release();
    return value;
}

// The four sides of a rectangle into the caller's words (under the lock).
uint32_t copyOut(tKVR_Display* d, const Rect4& r, uint32_t* left, uint32_t* top, uint32_t* right, uint32_t* bottom,
                 uint32_t nullCode)
{
    // The pointer check comes before the lock, so a bad call returns the caller's own nullCode
    // without blocking.
    if (left == nullptr || top == nullptr || right == nullptr || bottom == nullptr) return nullCode;
    Hold hold(d);
    *left = r.left;
    *top = r.top;
    *right = r.right;
    *bottom = r.bottom;
    return 0;
}

} // namespace

// The COLORREF itself is returned when there is no surface or its format cannot be read. RGB
// formats with masks are built channel by channel. Palette-indexed and luminance formats are
// probed through GDI.
DWORD keyPixel(IDirectDraw* dd, IDirectDrawSurface* surface, COLORREF colour)
{
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    if (surface == nullptr || surface->GetPixelFormat(&pf) != DD_OK) return colour;
    if ((pf.dwFlags & DDPF_RGB) && !(pf.dwFlags & DDPF_PALETTEINDEXED8) && pf.dwRBitMask != 0)
        return channelInMask(GetRValue(colour), pf.dwRBitMask) | channelInMask(GetGValue(colour), pf.dwGBitMask) |
               channelInMask(GetBValue(colour), pf.dwBBitMask);
    return probedPixel(dd, pf, colour);
}

void fillWithKey(tKVR_Display* d, IDirectDrawSurface* surface, const RECT* area)
{
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = keyPixel(d->dd, surface, d->colourKey);
    RECT r{};
    // Blt takes a non-const RECT, so the caller's const area is copied into a local. A null area
    // fills the whole surface.
    if (area != nullptr) r = *area;
    surface->Blt(area != nullptr ? &r : nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

HRESULT setKey(tKVR_Display* d, IDirectDrawSurface* surface, DWORD which)
{
    const DWORD pixel = keyPixel(d->dd, surface, d->colourKey);
    // The low and high values are the same pixel, so exactly one colour is keyed.
    DDCOLORKEY key{pixel, pixel};
    return surface->SetColorKey(which, &key);
}

} // namespace kvr

using namespace kvr;

// Stopping first releases the video and graphics surfaces, so the next start builds them at the
// new size. The region is reset to the whole frame.
KVR_API uint32_t KVR_DisplaySetVideoSize(tKVR_Display* display, int32_t width, int32_t height)
{
    return kvr::Guarded("KVR_DisplaySetVideoSize", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x25D, 1);
        Hold hold(d);
        stop(d);
        d->videoWidth = width;
        d->videoHeight = height;
        d->videoRegion = Rect4{0, 0, uint32_t(width), uint32_t(height)};
        return 0;
    });
}

KVR_API uint32_t KVR_DisplaySetVideoRoi(tKVR_Display* display, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return kvr::Guarded("KVR_DisplaySetVideoRoi", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x27E, 1);
        // Bounds are checked before the lock. The bottom may reach bufferCount times the frame
        // height because stacked buffers share one surface; with two buffers of 480 lines, the
        // bottom may reach 960. The 64-bit product cannot overflow.
        if (left < 0 || top < 0 || left > right || top > bottom) return code(0x281, 1);
        if (int64_t(right) > d->videoWidth || int64_t(bottom) > int64_t(d->bufferCount) * d->videoHeight)
            return code(0x284, 1);
        Hold hold(d);
        uint32_t w = 0, h = 0;
        // Once a surface exists, its real size is the limit. A flip chain holds only one frame's
        // lines, so a bottom in the second stacked frame fails here.
        videoSurfaceSize(d, w, h);
        if (d->video != nullptr && (uint32_t(right) > w || uint32_t(bottom) > h)) return code(0x291, 1);
        d->videoRegion = Rect4{uint32_t(left), uint32_t(top), uint32_t(right), uint32_t(bottom)};
        return 0;
    });
}

KVR_API uint32_t KVR_DisplayGetVideoRoi(tKVR_Display* display, uint32_t* left, uint32_t* top, uint32_t* right,
                                        uint32_t* bottom)
{
    return kvr::Guarded("KVR_DisplayGetVideoRoi", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x2AC, 1);
        return copyOut(d, d->videoRegion, left, top, right, bottom, code(0x2AF, 1));
    });
}

KVR_API uint32_t KVR_DisplaySetDisplayRect(tKVR_Display* display, int32_t left, int32_t top, int32_t right,
                                           int32_t bottom)
{
    return kvr::Guarded("KVR_DisplaySetDisplayRect", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x2C9, 1);
        if (left > right || top > bottom) return code(0x2CC, 1);
        Hold hold(d);
        // Invalidating the new area sends WM_ERASEBKGND, which repaints it in the key colour. A
        // visible overlay is moved to follow.
        d->displayRect = Rect4{uint32_t(left), uint32_t(top), uint32_t(right), uint32_t(bottom)};
        if (d->window != nullptr) {
            const RECT r{left, top, right, bottom};
            InvalidateRect(d->window, &r, TRUE);
        }
        if (d->overlayVisible) showOverlay(d);
        return 0;
    });
}

KVR_API uint32_t KVR_DisplayGetDisplayRect(tKVR_Display* display, uint32_t* left, uint32_t* top, uint32_t* right,
                                           uint32_t* bottom)
{
    return kvr::Guarded("KVR_DisplayGetDisplayRect", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x2F4, 1);
        return copyOut(d, d->displayRect, left, top, right, bottom, code(0x2F7, 1));
    });
}

KVR_API uint32_t KVR_DisplaySetFlag(tKVR_Display* display, uint32_t flag, uint32_t on)
{
    return kvr::Guarded("KVR_DisplaySetFlag", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x30F, 1);
        Hold hold(d);
        switch (flag) {
        case KVR_FLAG_OVERLAY:
            // Turning a mode on needs the matching capability, which is checked against the mode
            // currently selected. Turning it off is always accepted.
            if (on && !d->overlayCapable) return code(0x319, 1);
            break;
        case KVR_FLAG_COLOUR_KEY:
            if (on && !keyCapability(d)) return code(0x322, 1);
            break;
        case KVR_FLAG_BUFFER_CHAINS:
        case KVR_FLAG_VIDEO_BOB:
            break;
        // These two flags only report capabilities and cannot be set.
        case KVR_FLAG_KEY_CAPABLE:
        case KVR_FLAG_STRETCH_CAPABLE:
            return code(0x329, 1);
        default:
            return code(0x32C, 1);
        }
        d->flags = on ? d->flags | flag : d->flags & ~flag;
        return 0;
    });
}

KVR_API uint32_t KVR_DisplayGetFlag(tKVR_Display* display, uint32_t flag)
{
    return kvr::Guarded("KVR_DisplayGetFlag", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x346, 1);
        Hold hold(d);
        switch (flag) {
        case KVR_FLAG_OVERLAY:
            // Reports 1 only when an overlay was both requested and actually created by the last
            // start.
            return (d->flags & KVR_FLAG_OVERLAY) && d->overlayInUse ? 1 : 0;
        case KVR_FLAG_KEY_CAPABLE:
            return keyCapability(d) ? 1 : 0;
        case KVR_FLAG_COLOUR_KEY:
        case KVR_FLAG_BUFFER_CHAINS:
            return (d->flags & flag) ? 1 : 0;
        case KVR_FLAG_STRETCH_CAPABLE:
            return stretchCapability(d) ? 1 : 0;
        case KVR_FLAG_VIDEO_BOB:
            return bobFlag(d);
        default:
            return code(0x36A, 1);
        }
    });
}

KVR_API uint32_t KVR_DisplaySetColourKey(tKVR_Display* display, uint8_t red, uint8_t green, uint8_t blue)
{
    return kvr::Guarded("KVR_DisplaySetColourKey", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x6E2, 1);
        Hold hold(d);
        // Packed in the same layout as a COLORREF, so GetRValue and related macros and
        // CreateSolidBrush take it directly.
        d->colourKey = uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16;
        // The brush is dropped rather than rebuilt. eraseBackground creates it again lazily in the
        // new colour.
        if (d->keyBrush != nullptr) DeleteObject(d->keyBrush);
        d->keyBrush = nullptr;
        // Overlays key on the primary's destination key. The blit path keys the graphics surface's
        // source key and refills it, so the whole surface becomes transparent in the new colour.
        if (d->overlayKey && d->overlayInUse && setKey(d, d->primary, DDCKEY_DESTOVERLAY) != DD_OK)
            return code(0x6FD, 3);
        if (d->bltKey && !d->overlayInUse && d->graphics != nullptr) {
            if (setKey(d, d->graphics, DDCKEY_SRCBLT) != DD_OK) return code(0x710, 3);
            fillWithKey(d, d->graphics, nullptr);
        }
        return 0;
    });
}

KVR_API uint32_t KVR_DisplayGetColourKey(tKVR_Display* display, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    return kvr::Guarded("KVR_DisplayGetColourKey", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x72E, 1);
        if (red == nullptr || green == nullptr || blue == nullptr) return code(0x731, 1);
        Hold hold(d);
        *red = GetRValue(d->colourKey);
        *green = GetGValue(d->colourKey);
        *blue = GetBValue(d->colourKey);
        return 0;
    });
}

KVR_API uint32_t KVR_DisplayGetScanLine(tKVR_Display* display, uint32_t* line)
{
    return kvr::Guarded("KVR_DisplayGetScanLine", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0xD1, 1);
        DWORD value = 0;
        // Without a DirectDraw object, or when the call fails, *line is left unchanged and 0 is
        // still returned.
        if (line != nullptr && d->dd != nullptr && d->dd->GetScanLine(&value) == DD_OK) *line = value;
        return 0;
    });
}
