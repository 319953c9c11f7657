// CreateSurface: what each request gets (memory, format, pitch, chain).
#include "objects.h"

namespace qvl::ddraw {

namespace {

// The format of a request: the record asked for, or the desktop's.
HRESULT ChooseFormat(const DDSURFACEDESC& d, Surface::Layout& layout)
{
    // When DDSD_PIXELFORMAT is clear the desktop record is used and implicitFormat records that
    // choice. A caller's record must carry the exact DDPIXELFORMAT size. dwSize is then forced on
    // either record, so the stored layout is always well formed.
    layout.record = (d.dwFlags & DDSD_PIXELFORMAT) ? d.ddpfPixelFormat : DesktopRecord();
    layout.implicitFormat = (d.dwFlags & DDSD_PIXELFORMAT) == 0;
    if ((d.dwFlags & DDSD_PIXELFORMAT) && d.ddpfPixelFormat.dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
    layout.record.dwSize = sizeof(DDPIXELFORMAT);
    // A record that FormatOfRecord cannot map to a gdi format fails with DDERR_INVALIDPIXELFORMAT,
    // not DDERR_INVALIDPARAMS.
    return FormatOfRecord(layout.record, layout.format, layout.colours) ? DD_OK : DDERR_INVALIDPIXELFORMAT;
}

HRESULT ChooseSize(const DDSURFACEDESC& d, Surface::Layout& layout)
{
    // Both DDSD_WIDTH and DDSD_HEIGHT must be set, and each size must lie in 1..16384.
    if ((d.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) || d.dwWidth == 0 || d.dwHeight == 0 ||
        d.dwWidth > 16384 || d.dwHeight > 16384)
        return DDERR_INVALIDPARAMS;
    // layout.format must already be chosen here, which is why CreateSurface calls ChooseFormat
    // first. A Yuy2 width of 641 is rejected; 640 passes.
    if (layout.format == gdi::PixelFormat::Yuy2 && (d.dwWidth & 1)) return DDERR_INVALIDPARAMS;
    layout.width = static_cast<int>(d.dwWidth);
    layout.height = static_cast<int>(d.dwHeight);
    return DD_OK;
}

// Blocks of a surface or chain; video memory from the budget.
HRESULT Allocate(DeviceState& device, const Knobs& knobs, Surface::Layout& layout, int blocks, bool video)
{
    const size_t row = gdi::RowBytes(layout.format, layout.width, 1);
    const DWORD align = video ? knobs.pitchAlignVideo : knobs.pitchAlignSystem;
    // The row is rounded up to the pitch alignment: a 642-byte row with an alignment of 8 gives
    // (642+7)/8*8 = 648.
    const size_t pitch = (row + align - 1) / align * align;
    const size_t bytes = pitch * layout.height;
    // The pitch must fit a LONG and one block may be at most 256 MiB. A zero row means the format
    // gave no byte size.
    if (row == 0 || pitch > 0x7FFFFFFF || bytes > (size_t(256) << 20)) return DDERR_OUTOFMEMORY;
    if (video) {
        std::lock_guard<std::mutex> lock(device.lock);
        // The budget is checked and charged for every block at once under the device lock.
        // videoBytes records the amount this surface returns.
        if (device.videoUsed + bytes * blocks > knobs.videoMemory) return DDERR_OUTOFVIDEOMEMORY;
        device.videoUsed += bytes * blocks;
        layout.videoBytes = bytes * blocks;
    }
    layout.pitch = static_cast<LONG>(pitch);
    // Each call makes a new chain, and the back surfaces of a flipping overlay copy this layout
    // and so share it.
    layout.chain = std::make_shared<Chain>();
    for (int i = 0; i < blocks; ++i) {
        layout.chain->blocks.push_back(std::make_unique<Block>(bytes));
        if (layout.chain->blocks.back()->bits == nullptr) return DDERR_OUTOFMEMORY;
    }
    return DD_OK;
}

bool OverlayFormatListed(const Knobs& knobs, const DDPIXELFORMAT& record)
{
    // The record's FormatName must equal an entry of overlayFormats exactly.
    const std::string name = FormatName(record);
    for (const std::string& listed : knobs.overlayFormats)
        if (listed == name) return true;
    return false;
}

} // namespace

HRESULT Device::CreateSurface(LPDDSURFACEDESC desc, IDirectDrawSurface** out, void* outer)
{
    HRESULT failed;
    // Faulted can fail the call with its own HRESULT before any argument is looked at.
    if (Faulted("IDirectDraw::CreateSurface", failed)) return failed;
    // Aggregation is refused: outer must be null.
    if (desc == nullptr || out == nullptr || outer != nullptr || desc->dwSize != sizeof(DDSURFACEDESC))
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    {
        // The lock is held only for these checks and is released before the slower work below.
        std::lock_guard<std::mutex> lock(state_->lock);
        if (!state_->alive) return DDERR_INVALIDOBJECT;
        if (!state_->cooperative) return DDERR_NOCOOPERATIVELEVELSET;
    }
    // The knobs are read once, so every step of this call sees the same settings.
    const Knobs knobs = CurrentKnobs();
    const DDSURFACEDESC& d = *desc;
    // A request without DDSD_CAPS is treated as a plain offscreen surface.
    const DWORD asked = (d.dwFlags & DDSD_CAPS) ? d.ddsCaps.dwCaps : DDSCAPS_OFFSCREENPLAIN;
    Surface::Layout layout;

    if (asked & DDSCAPS_PRIMARYSURFACE) {
        // A primary takes its size and format from the desktop, so a caller giving any of them is
        // rejected.
        if (d.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_LPSURFACE)) return DDERR_INVALIDPARAMS;
        {
            std::lock_guard<std::mutex> lock(state_->lock);
            // The flag is set before the surface exists. A second request, even from another
            // thread, gets DDERR_PRIMARYSURFACEALREADYEXISTS.
            if (state_->primaryMade) return DDERR_PRIMARYSURFACEALREADYEXISTS;
            state_->primaryMade = true;
        }
        const gdi::DesktopInfo desktop = gdi::Desktop();
        layout.caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY | DDSCAPS_VISIBLE | DDSCAPS_FRONTBUFFER;
        layout.record = DesktopRecord();
        FormatOfRecord(layout.record, layout.format, layout.colours);
        layout.implicitFormat = true;
        layout.width = desktop.width;
        layout.height = desktop.height;
        // The primary has no chain and no charge against the video budget. Its pitch is the
        // screen's stride.
        layout.pitch = static_cast<LONG>(gdi::ScreenSurface()->stride);
        *out = new Surface(state_, layout);
        return DD_OK;
    }
    if (HRESULT r = ChooseFormat(d, layout); r != DD_OK) return r;
    if (HRESULT r = ChooseSize(d, layout); r != DD_OK) return r;

    if (d.dwFlags & DDSD_LPSURFACE) {
        // Client memory: the caller's, never freed.
        const size_t row = gdi::RowBytes(layout.format, layout.width, 1);
        // Client memory needs the ddraw4 knob, a pointer and an explicit positive pitch no shorter
        // than one packed row. Overlay or video-memory caps cannot be combined with it.
        if (!knobs.ddraw4 || d.lpSurface == nullptr || (d.dwFlags & DDSD_PITCH) == 0 || d.lPitch <= 0 ||
            static_cast<size_t>(d.lPitch) < row || (asked & (DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY)))
            return DDERR_INVALIDPARAMS;
        // The asked caps are replaced: client memory is always reported as plain system memory.
        layout.caps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        layout.client = static_cast<uint8_t*>(d.lpSurface);
        layout.pitch = d.lPitch;
        *out = new Surface(state_, layout);
        return DD_OK;
    }
    if (asked & DDSCAPS_OVERLAY) {
        // Overlays need the overlay knob and cannot be asked for in system memory.
        if (!knobs.overlay || (asked & DDSCAPS_SYSTEMMEMORY)) return DDERR_INVALIDCAPS;
        if (!OverlayFormatListed(knobs, layout.record)) return DDERR_INVALIDPIXELFORMAT;
        int blocks = 1;
        if (asked & DDSCAPS_FLIP) {
            // A flipping overlay must be COMPLEX with 1..8 back buffers. Two back buffers give 3
            // blocks, charged as 3 × bytes.
            if ((asked & DDSCAPS_COMPLEX) == 0 || (d.dwFlags & DDSD_BACKBUFFERCOUNT) == 0 || d.dwBackBufferCount == 0 ||
                d.dwBackBufferCount > 8)
                return DDERR_INVALIDCAPS;
            blocks = static_cast<int>(d.dwBackBufferCount) + 1;
        }
        if (HRESULT r = Allocate(*state_, knobs, layout, blocks, true); r != DD_OK) return r;
        layout.caps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY | (asked & (DDSCAPS_FLIP | DDSCAPS_COMPLEX)) |
                      (blocks > 1 ? DDSCAPS_FRONTBUFFER : 0);
        auto* front = new Surface(state_, layout);
        for (int i = 1; i < blocks; ++i) {
            Surface::Layout back = layout;
            // Each back buffer copies the front's layout, sharing its chain and pitch. It is
            // marked BACKBUFFER with its index in the chain.
            back.caps = (layout.caps & ~DDSCAPS_FRONTBUFFER) | DDSCAPS_BACKBUFFER;
            back.position = i;
            back.videoBytes = 0; // the front gives the chain's memory back
            front->AttachBack(new Surface(state_, back));
        }
        *out = front;
        return DD_OK;
    }
    if ((asked & DDSCAPS_OFFSCREENPLAIN) == 0) return DDERR_INVALIDCAPS;
    const bool system = (asked & DDSCAPS_SYSTEMMEMORY) != 0;
    // SYSTEMMEMORY skips the video attempt by acting as if video memory ran out. video is true
    // only when the first Allocate succeeded.
    HRESULT r = system ? DDERR_OUTOFVIDEOMEMORY : Allocate(*state_, knobs, layout, 1, true);
    bool video = r == DD_OK;
    // Falling back to system memory happens only on an out-of-video-memory result when VIDEOMEMORY
    // was not demanded. Other errors such as DDERR_OUTOFMEMORY are returned as they are.
    if (r == DDERR_OUTOFVIDEOMEMORY && !(asked & DDSCAPS_VIDEOMEMORY)) r = Allocate(*state_, knobs, layout, 1, false);
    if (r != DD_OK) return r;
    layout.caps = DDSCAPS_OFFSCREENPLAIN | (video ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    *out = new Surface(state_, layout);
    return DD_OK;
}

} // namespace qvl::ddraw
