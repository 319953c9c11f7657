// Surfaces: state, locks and DCs, colour keys, lost surfaces, flips and
// overlays. Memory never moves from creation to the last Release.
#include "objects.h"

#include "gdi/gdi/dc.h"

#include <cstring>

namespace qvl::ddraw {

namespace {

// Compares the 16 bytes of the two IIDs directly.
bool SameIid(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// Only the surface that owns a chain's memory counts its bytes: the front (position 0) and not
// client memory. Back buffers of the same chain count zero, so each block is counted once. Client
// surfaces count zero before and after `SetSurfaceDesc`, which keeps `Register` and `Unregister`
// equal.
size_t BytesOf(const Surface::Layout& layout)
{
    if (layout.client != nullptr || layout.chain == nullptr || layout.position != 0) return 0;
    size_t bytes = 0;
    for (const auto& block : layout.chain->blocks) bytes += block->bytes;
    return bytes;
}

// The rectangle must be non-empty and lie within the surface, with right and bottom exclusive. At
// width 640, {0,0,640,480} passes and {10,0,10,5} fails as empty.
bool Inside(const RECT& r, int width, int height)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width && r.bottom <= height;
}

} // namespace

// Registered with the same byte count that `Release` later unregisters.
Surface::Surface(std::shared_ptr<DeviceState> device, Layout layout)
    : device_(std::move(device)), layout_(std::move(layout))
{
    Register(this, this, BytesOf(layout_));
}

// Gives back the shown-overlay slot, then the references held on back buffers and the clipper,
// then any DC still out. It then clears `primaryMade` so a new primary can be created, and returns
// its video bytes, floored at zero.
Surface::~Surface()
{
    {
        std::lock_guard<std::mutex> lock(overlayLock_);
        if (shown_) CountShownOverlay(-1);
    }
    for (Surface* back : attached_) back->Release();
    if (clipper_ != nullptr) clipper_->Release();
    if (dc_ != nullptr) gdi::ReleaseTargetDC(dc_);
    std::lock_guard<std::mutex> lock(device_->lock);
    if (Primary()) device_->primaryMade = false;
    device_->videoUsed -= std::min(device_->videoUsed, layout_.videoBytes);
}

HRESULT Surface::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    // `IDirectDrawSurface4` is offered only while the `surface4` knob is on; all three IIDs return
    // the same object.
    const bool known = SameIid(iid, IID_IDirectDrawSurface) || SameIid(iid, IID_IDirectDrawSurface2) ||
                       (SameIid(iid, IID_IDirectDrawSurface4) && CurrentKnobs().surface4);
    if (!known) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirectDrawSurface4*>(this);
    return S_OK;
}

// `Unregister` takes the registry lock, so it waits out any `ForEachSurface` walk that is using
// the surface.
ULONG Surface::Release()
{
    const ULONG left = refs_.Drop();
    if (left == 0) {
        // Out of the registry first: nothing that walks it reaches the surface after.
        Unregister(this, this, BytesOf(layout_));
        delete this;
    }
    return left;
}

// Checks run in a fixed order: dead device, then lost, then, for pixel access only, an open lock
// or DC. Most state calls treat only `DDERR_INVALIDOBJECT` as fatal and work on lost surfaces.
HRESULT Surface::Usable(bool forPixels)
{
    {
        std::lock_guard<std::mutex> lock(device_->lock);
        if (!device_->alive) return DDERR_INVALIDOBJECT;
    }
    if (lost_) return DDERR_SURFACELOST;
    if (forPixels && (locked_ || dc_ != nullptr)) return DDERR_SURFACEBUSY;
    return DD_OK;
}

uint8_t* Surface::Bits() const
{
    // Chain surfaces find their block relative to the shared front. With 3 blocks, front 2 and
    // position 1, the block is (2+1)%3 = 0, so one `Flip` moves every member of the chain.
    if (Primary()) return gdi::ScreenSurface()->bits;
    if (layout_.client != nullptr) return layout_.client;
    const Chain& chain = *layout_.chain;
    const int n = static_cast<int>(chain.blocks.size());
    return chain.blocks[(chain.front + layout_.position) % n]->bits;
}

std::shared_ptr<gdi::Surface> Surface::View() const
{
    // Non-primary views borrow the block that is current at this call; they do not follow later
    // flips.
    if (Primary()) return gdi::ScreenSurface();
    auto view = gdi::Surface::Borrow(layout_.format, layout_.width, layout_.height, layout_.pitch, Bits());
    view->colours = layout_.colours;
    return view;
}

HWND Surface::ClipWindow() { return clipper_ != nullptr ? clipper_->Window() : nullptr; }

// Takes no `lock_`, because it runs under the registry lock. `lost_` and `wrongMode_` are atomics
// for that reason. Surfaces that asked for an explicit format never become wrong-mode.
void Surface::Lose(bool wrongMode)
{
    lost_ = true;
    if (wrongMode && layout_.implicitFormat) wrongMode_ = true;
    std::lock_guard<std::mutex> lock(overlayLock_);
    if (shown_) CountShownOverlay(-1);
    shown_ = false;
}

// Reports a dead device or a lost surface; a lock or DC in progress does not count.
HRESULT Surface::IsLost()
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::IsLost", failed)) return failed;
    std::lock_guard<std::mutex> lock(lock_);
    return Usable(false);
}

// A surface that is not lost restores at once. A wrong-mode one stays lost.
HRESULT Surface::Restore()
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::Restore", failed)) return failed;
    std::lock_guard<std::mutex> lock(lock_);
    HRESULT r = Usable(false);
    if (r == DDERR_INVALIDOBJECT) return r;
    if (!lost_) return DD_OK;
    if (wrongMode_) return DDERR_WRONGMODE;
    lost_ = false;
    // Contents are not kept across a loss. The front of a non-primary chain refills every block of
    // the chain with a fixed byte. Back buffers and primaries leave memory as it is.
    if (!Primary() && layout_.chain != nullptr && layout_.position == 0)
        for (const auto& block : layout_.chain->blocks) std::memset(block->bits, 0xA5, block->bytes); // the marker
    return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(LPDDSURFACEDESC desc)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::GetSurfaceDesc", failed)) return failed;
    return Describe(desc);
}

// Describes lost surfaces too; only a dead device fails.
HRESULT Surface::Describe(LPDDSURFACEDESC desc)
{
    if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    std::memset(desc, 0, sizeof *desc);
    desc->dwSize = sizeof *desc;
    desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = static_cast<DWORD>(layout_.width);
    desc->dwHeight = static_cast<DWORD>(layout_.height);
    desc->lPitch = layout_.pitch;
    desc->ddpfPixelFormat = layout_.record;
    desc->ddsCaps.dwCaps = layout_.caps;
    if (layout_.client != nullptr) {
        desc->dwFlags |= DDSD_LPSURFACE;
        desc->lpSurface = layout_.client;
    }
    // Every surface of a multi-block chain reports the chain's back-buffer count. A 3-block chain
    // reports 2.
    if (layout_.chain != nullptr && layout_.chain->blocks.size() > 1) {
        desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc->dwBackBufferCount = static_cast<DWORD>(layout_.chain->blocks.size() - 1);
    }
    return DD_OK;
}

HRESULT Surface::GetPixelFormat(LPDDPIXELFORMAT format)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::GetPixelFormat", failed)) return failed;
    if (format == nullptr || format->dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    *format = layout_.record;
    return DD_OK;
}

// `Describe` fills `desc` under `lock_` and releases it, so `compose` runs with no surface lock
// held. The lock is then taken again to check for loss and for a second `Lock` or open DC, which
// answer `DDERR_SURFACELOST` or `DDERR_SURFACEBUSY`.
HRESULT Surface::Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD, HANDLE)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::Lock", failed)) return failed;
    if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    if (HRESULT r = Describe(desc); r != DD_OK) return r;
    const PrimaryLockHooks hooks = CurrentPrimaryLockHooks();
    if (Primary() && hooks.compose != nullptr) hooks.compose();
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(true); r != DD_OK) return r;
    if (rect != nullptr && !Inside(*rect, layout_.width, layout_.height)) return DDERR_INVALIDRECT;
    // The pointer is offset to the rectangle. For 32-bit pixels at pitch 2560, left 10 and top 2
    // give 2*2560 + 10*4 = 5160 bytes.
    uint8_t* bits = Bits();
    if (rect != nullptr)
        bits += static_cast<ptrdiff_t>(rect->top) * layout_.pitch +
                static_cast<ptrdiff_t>(rect->left) * gdi::BitsPerPixel(layout_.format) / 8;
    desc->dwFlags |= DDSD_LPSURFACE;
    desc->lpSurface = bits;
    locked_ = true;
    return DD_OK;
}

// Allowed on a lost surface, so a lock taken before the loss can still end. `writeBack` runs after
// `lock_` is released.
HRESULT Surface::Unlock(LPVOID)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
        if (!locked_) return DDERR_NOTLOCKED;
        locked_ = false;
    }
    const PrimaryLockHooks hooks = CurrentPrimaryLockHooks();
    if (Primary() && hooks.writeBack != nullptr) hooks.writeBack();
    return DD_OK;
}

// One DC at a time, and never during a `Lock`. YUY2 surfaces get none. The primary's DC comes from
// the hook with a null window, so it covers the whole screen whatever clipper is set.
HRESULT Surface::GetDC(HDC* dc)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::GetDC", failed)) return failed;
    if (dc == nullptr) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(true); r != DD_OK) return r;
    if (layout_.format == gdi::PixelFormat::Yuy2) return DDERR_CANTCREATEDC;
    if (Primary()) {
        dc_ = PrimaryDc(nullptr);
    } else {
        gdi::TargetDesc target;
        target.surface = View();
        dc_ = gdi::CreateTargetDC(target);
    }
    if (dc_ == nullptr) return DDERR_CANTCREATEDC;
    *dc = dc_;
    return DD_OK;
}

// Only the DC this surface handed out is accepted.
HRESULT Surface::ReleaseDC(HDC dc)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    if (dc == nullptr || dc != dc_) return DDERR_INVALIDPARAMS;
    gdi::ReleaseTargetDC(dc_);
    dc_ = nullptr;
    return DD_OK;
}

// The new clipper is referenced before the old one is released, so setting the same clipper again
// cannot free it. A null pointer detaches.
HRESULT Surface::SetClipper(IDirectDrawClipper* clipper)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::SetClipper", failed)) return failed;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    if (clipper != nullptr) clipper->AddRef();
    if (clipper_ != nullptr) clipper_->Release();
    clipper_ = static_cast<Clipper*>(clipper);
    return DD_OK;
}

// Exactly one key kind per call; combined flags are refused. A null key clears that kind.
HRESULT Surface::SetColorKey(DWORD flags, LPDDCOLORKEY key)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::SetColorKey", failed)) return failed;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    if (flags == DDCKEY_SRCBLT) {
        srcKeySet_ = key != nullptr;
        if (key != nullptr) srcKey_ = *key;
    } else if (flags == DDCKEY_DESTOVERLAY) {
        overlayKeySet_ = key != nullptr;
        if (key != nullptr) overlayKey_ = *key;
    } else {
        return DDERR_INVALIDPARAMS;
    }
    return DD_OK;
}

// A kind that was never set, or was cleared, answers `DDERR_NOCOLORKEY`.
HRESULT Surface::GetColorKey(DWORD flags, LPDDCOLORKEY key)
{
    if (key == nullptr) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    if (flags == DDCKEY_SRCBLT && srcKeySet_)
        *key = srcKey_;
    else if (flags == DDCKEY_DESTOVERLAY && overlayKeySet_)
        *key = overlayKey_;
    else
        return DDERR_NOCOLORKEY;
    return DD_OK;
}

// Page locks are only counted, since the memory never moves; each `PageUnlock` must match one.
HRESULT Surface::PageLock(DWORD)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    ++pageLocks_;
    return DD_OK;
}

HRESULT Surface::PageUnlock(DWORD)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    if (pageLocks_ == 0) return DDERR_NOTPAGELOCKED;
    --pageLocks_;
    return DD_OK;
}

// Only client-memory surfaces can be re-described, and a new non-null memory pointer is required.
// Fields change only where their flags are set, and the limits are checked on the merged result.
// Because `next` is a copy, any refusal leaves the surface as it was.
HRESULT Surface::SetSurfaceDesc(LPDDSURFACEDESC2 desc, DWORD)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface4::SetSurfaceDesc", failed)) return failed;
    if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(true); r != DD_OK) return r;
    if (layout_.client == nullptr) return DDERR_INVALIDSURFACETYPE;
    Layout next = layout_;
    if ((desc->dwFlags & DDSD_LPSURFACE) == 0 || desc->lpSurface == nullptr) return DDERR_INVALIDPARAMS;
    if (desc->dwFlags & DDSD_PIXELFORMAT) {
        if (desc->ddpfPixelFormat.dwSize != sizeof(DDPIXELFORMAT) ||
            !FormatOfRecord(desc->ddpfPixelFormat, next.format, next.colours))
            return DDERR_INVALIDPIXELFORMAT;
        next.record = desc->ddpfPixelFormat;
    }
    if (desc->dwFlags & DDSD_WIDTH) next.width = static_cast<int>(desc->dwWidth);
    if (desc->dwFlags & DDSD_HEIGHT) next.height = static_cast<int>(desc->dwHeight);
    if (desc->dwFlags & DDSD_PITCH) next.pitch = desc->lPitch;
    const size_t row = gdi::RowBytes(next.format, next.width, 1);
    if (next.width <= 0 || next.height <= 0 || next.width > 16384 || next.height > 16384 || row == 0 ||
        next.pitch <= 0 || static_cast<size_t>(next.pitch) < row)
        return DDERR_INVALIDPARAMS;
    next.client = static_cast<uint8_t*>(desc->lpSurface);
    layout_ = next;
    return DD_OK;
}

// Only the first back buffer is returned, and only for a request with the back-buffer bit; the
// caller gets its own reference.
HRESULT Surface::GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out)
{
    if (caps == nullptr || out == nullptr) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r == DDERR_INVALIDOBJECT) return r;
    if ((caps->dwCaps & DDSCAPS_BACKBUFFER) == 0 || attached_.empty()) return DDERR_INVALIDCAPS;
    attached_[0]->AddRef();
    *out = attached_[0];
    return DD_OK;
}

// The target is ignored, and only a surface with back buffers flips. Each flip advances the front
// by one modulo the block count: with 2 blocks, 0 to 1 and back to 0.
HRESULT Surface::Flip(IDirectDrawSurface*, DWORD flags)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::Flip", failed)) return failed;
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(true); r != DD_OK) return r;
    if (attached_.empty()) return DDERR_NOTFLIPPABLE;
    if ((flags & (DDFLIP_ODD | DDFLIP_EVEN)) == (DDFLIP_ODD | DDFLIP_EVEN)) return DDERR_INVALIDPARAMS;
    if ((flags & (DDFLIP_ODD | DDFLIP_EVEN)) && !CurrentKnobs().bob) return DDERR_UNSUPPORTED;
    Chain& chain = *layout_.chain;
    chain.front = (chain.front + 1) % static_cast<int>(chain.blocks.size());
    // Stores the field, or 0 for a plain flip; with 0, scan-out shows both fields of a bob
    // overlay.
    chain.lastFlip = flags & (DDFLIP_ODD | DDFLIP_EVEN);
    return DD_OK;
}

} // namespace qvl::ddraw
