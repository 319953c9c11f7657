// Display-layer surfaces: the video surface (an overlay, an overlay flip
// chain or an off-screen surface), the colour-keyed graphics surface, and
// start and stop.
#include "kvr_barrier.h"
#include "kvr_record.h"

namespace kvr {
namespace {

// A nonzero fourcc takes precedence. Entries of 8 bits or fewer are luminance when red_mask is
// set; red_mask then serves as the luminance mask, which is also how matches compares it.
// Otherwise they are 8-bit palette-indexed.
DDPIXELFORMAT formatOfEntry(const tKVR_DisplayFormat& e)
{
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwRGBBitCount = e.bits;
    pf.dwRBitMask = e.red_mask;
    pf.dwGBitMask = e.green_mask;
    pf.dwBBitMask = e.blue_mask;
    if (e.fourcc != 0) {
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = e.fourcc;
    } else if (e.bits > 8) {
        pf.dwFlags = DDPF_RGB;
    } else {
        pf.dwFlags = e.red_mask != 0 ? DDPF_LUMINANCE : DDPF_RGB | DDPF_PALETTEINDEXED8;
    }
    return pf;
}

void chose(tKVR_Display* d, uint32_t index, bool flipChain)
{
    // Any region set earlier is replaced by the whole first frame.
    d->chosenFormat = index;
    d->videoRegion = Rect4{0, 0, uint32_t(d->videoWidth), uint32_t(d->videoHeight)};
    d->flipChain = flipChain;
}

HRESULT makeOverlay(tKVR_Display* d)
{
    // A real flip chain is built only for exactly two buffers with KVR_FLAG_BUFFER_CHAINS set.
    // Otherwise the buffers are stacked vertically: 640 by 480 with three buffers becomes one 640
    // by 1440 overlay.
    const bool chain = d->bufferCount == 2 && (d->flags & KVR_FLAG_BUFFER_CHAINS);
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY;
    desc.dwWidth = DWORD(d->videoWidth);
    desc.dwHeight = DWORD(d->videoHeight) * (chain ? 1 : d->bufferCount);
    if (chain) {
        desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        desc.dwBackBufferCount = 1;
    }
    // The caller's formats are tried in list order, and the first the driver accepts is kept. A
    // failed attempt nulls d->video so the next attempt starts clean.
    for (uint32_t i = 0; i < d->formatCount; ++i) {
        desc.ddpfPixelFormat = formatOfEntry(d->formats[i]);
        if (d->dd->CreateSurface(&desc, &d->video, nullptr) != DD_OK) {
            d->video = nullptr;
            continue;
        }
        chose(d, i, chain);
        if (d->overlayKey) setKey(d, d->primary, DDCKEY_DESTOVERLAY);
        return DD_OK;
    }
    return DDERR_INVALIDPIXELFORMAT;
}

bool matches(const tKVR_DisplayFormat& e, const DDPIXELFORMAT& p)
{
    // FourCC formats match on the code alone. Every other format must agree on bit count and the
    // masks that apply to its kind.
    if (p.dwFlags & DDPF_FOURCC) return e.fourcc == p.dwFourCC;
    if (e.fourcc != 0 || e.bits != p.dwRGBBitCount) return false;
    if (p.dwFlags & DDPF_PALETTEINDEXED8) return e.red_mask == 0;
    if (p.dwFlags & DDPF_RGB)
        return e.red_mask == p.dwRBitMask && e.green_mask == p.dwGBitMask && e.blue_mask == p.dwBBitMask;
    if (p.dwFlags & DDPF_LUMINANCE) return e.red_mask == p.dwLuminanceBitMask;
    return false;
}

HRESULT makePlain(tKVR_Display* d, DWORD width, DWORD height, const DDPIXELFORMAT& pf, IDirectDrawSurface** out)
{
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat = pf;
    const HRESULT r = d->dd->CreateSurface(&desc, out, nullptr);
    if (r != DD_OK) *out = nullptr;
    return r;
}

// The off-screen video takes the primary's own pixel format, so presenting by blit needs no
// conversion. Only the first matching list entry is used, and its creation result is returned
// whether or not it succeeded.
HRESULT makeOffscreen(tKVR_Display* d)
{
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    if (HRESULT r = d->primary->GetPixelFormat(&pf); r != DD_OK) return r;
    for (uint32_t i = 0; i < d->formatCount; ++i) {
        if (!matches(d->formats[i], pf)) continue;
        const HRESULT r = makePlain(d, DWORD(d->videoWidth), DWORD(d->videoHeight) * d->bufferCount, pf, &d->video);
        if (r == DD_OK) chose(d, i, false);
        return r;
    }
    return DDERR_INVALIDPIXELFORMAT;
}

bool makeGraphics(tKVR_Display* d)
{
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    if (d->primary->GetPixelFormat(&pf) != DD_OK) return false;
    // The graphics surface is exactly the size of the display rectangle, so it maps one to one
    // onto the window area it covers.
    const DWORD width = d->displayRect.right - d->displayRect.left;
    const DWORD height = d->displayRect.bottom - d->displayRect.top;
    if (makePlain(d, width, height, pf, &d->graphics) != DD_OK) return false;
    if (!d->overlayInUse) setKey(d, d->graphics, DDCKEY_SRCBLT);
    // Starting fully filled with the key leaves the surface transparent until something is drawn
    // on it.
    fillWithKey(d, d->graphics, nullptr);
    return true;
}

// The memory address and pitch of the video surface (its front block).
bool addressOf(IDirectDrawSurface* s, void*& address, uint32_t& pitch)
{
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    if (s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return false;
    address = desc.lpSurface;
    pitch = uint32_t(desc.lPitch);
    s->Unlock(nullptr);
    return true;
}

uint32_t describe(tKVR_Display* d, tKVR_DisplayInfo* info)
{
    void* address = nullptr;
    uint32_t pitch = 0;
    if (!addressOf(d->video, address, pitch)) return code(0x3C4, 1);
    info->format_index = d->chosenFormat;
    // Stacked buffers share one block, so the caller gets one address. Only a flip chain reports
    // each buffer separately.
    info->buffer_count = d->flipChain ? d->bufferCount : 1;
    info->buffers[0] = address;
    info->pitch = pitch;
    info->reserved[0] = info->reserved[1] = 0;
    info->video_width = uint32_t(d->videoWidth);
    info->video_height = uint32_t(d->videoHeight);
    if (!d->flipChain) return 0;
    // Each Flip brings the next buffer to the front so that its address can be read. With two
    // buffers, this runs once.
    for (uint32_t i = 1; i < d->bufferCount; ++i) {
        d->video->Flip(nullptr, 0);
        if (!addressOf(d->video, address, pitch)) return code(0x3EA, 1);
        info->buffers[i] = address;
    }
    return 0;
}

} // namespace

void stop(tKVR_Display* d)
{
    // The overlay is hidden before the surfaces behind it are released.
    if (d->overlayVisible) {
        hideOverlay(d);
        d->overlayVisible = 0;
    }
    if (d->started) {
        d->started = 0;
        // Invalidating makes the window repaint the area the video occupied.
        if (d->window != nullptr) {
            const RECT r = toRect(d->displayRect);
            InvalidateRect(d->window, &r, TRUE);
        }
    }
    release(d->graphics);
    release(d->video);
}

} // namespace kvr

using namespace kvr;

KVR_API uint32_t KVR_DisplayStart(tKVR_Display* display, tKVR_DisplayInfo* info)
{
    return kvr::Guarded("KVR_DisplayStart", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x37E, 1);
        if (info == nullptr) return code(0x381, 1);
        Hold hold(d);
        // A lost surface is discarded and rebuilt. A surviving one is reused, so a second start
        // keeps its format and its buffers.
        if (d->video != nullptr && d->video->IsLost() == DDERR_SURFACELOST) release(d->video);
        if (d->video == nullptr) {
            d->overlayInUse = 0;
            // The overlay is tried first when it is both capable and requested. If it fails, the
            // code falls back to an off-screen surface, and overlayInUse stays 0.
            if (d->overlayCapable && (d->flags & KVR_FLAG_OVERLAY) && makeOverlay(d) == DD_OK)
                d->overlayInUse = 1;
            else if (makeOffscreen(d) != DD_OK)
                return code(0x3A6, 1);
        }
        // The graphics surface exists only on the blit path with colour keying on. The overlay
        // keys against the primary instead.
        if (d->graphics == nullptr && !d->overlayInUse && (d->flags & KVR_FLAG_COLOUR_KEY) && !makeGraphics(d))
            return code(0x3B4, 1);
        if (uint32_t r = describe(d, info); r != 0) return r;
        if (d->overlayInUse) d->overlayVisible = showOverlay(d);
        d->started = 1;
        // The display counts as started even when the overlay could not be shown; that case
        // returns a kind-3 code rather than 0.
        return d->overlayInUse && !d->overlayVisible ? code(0x3FC, 3) : 0;
    });
}

KVR_API uint32_t KVR_DisplayStop(tKVR_Display* display)
{
    return kvr::Guarded("KVR_DisplayStop", [&]() -> uint32_t {
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x40D, 1);
        Hold hold(d);
        stop(d);
        return 0;
    });
}
