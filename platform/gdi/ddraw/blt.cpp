// Blt (fills, copies, stretches, conversions, source keys) and overlays.
#include "objects.h"

#include "gdi/gdi/blit.h"
#include "gdi/gdi/dc.h"

#include <cstring>

namespace qvl::ddraw {

namespace {

// True only when r is non-empty and lies wholly within width by height; for example, {0,0,640,480}
// fits 640×480, but {0,0,641,480} does not.
bool Inside(const RECT& r, int width, int height)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width && r.bottom <= height;
}

// An alignment of 0 means there is no requirement.
bool Aligned(int64_t value, DWORD alignment) { return alignment == 0 || value % static_cast<int64_t>(alignment) == 0; }

// The extent between two coordinates, without overflow.
int64_t Extent(LONG from, LONG to) { return static_cast<int64_t>(to) - from; }

} // namespace

// One Blt, worked out before any pixel moves.
struct BltJob {
    Surface& dst;
    // Null for colour fills, so Fill never touches a source.
    Surface* src;
    // Set by Check; Fill and Copy run only after Check has returned DD_OK.
    RECT dstRect{}, srcRect{};
    DWORD flags = 0;
    const DDBLTFX* fx = nullptr;

    HRESULT Check(LPRECT dstAsked, LPRECT srcAsked)
    {
        // Colour fills and DDFX need an fx, and any fx that is passed must carry the right size
        // whatever the flags are.
        if ((flags & (DDBLT_COLORFILL | DDBLT_DDFX)) && (fx == nullptr || fx->dwSize != sizeof(DDBLTFX)))
            return DDERR_INVALIDPARAMS;
        if (fx != nullptr && fx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
        // fx cannot be null here, because the first test rejected DDFX without it.
        if ((flags & DDBLT_DDFX) && (fx->dwDDFX & (DDBLTFX_MIRRORLEFTRIGHT | DDBLTFX_MIRRORUPDOWN)))
            return DDERR_UNSUPPORTED;
        // A clipper that names no window has nothing to clip by.
        if (dst.clipper_ != nullptr && dst.clipper_->Window() == nullptr) return DDERR_NOCLIPLIST;
        // A null rectangle means the whole surface.
        dstRect = dstAsked != nullptr ? *dstAsked : dst.Whole();
        // The primary's destination is clipped to the screen; others must fit.
        if (!dst.Primary() && !Inside(dstRect, dst.layout_.width, dst.layout_.height)) return DDERR_INVALIDRECT;
        // The primary skipped the Inside test, so this is the only check that catches an empty or
        // inverted rectangle there.
        if (dstRect.left >= dstRect.right || dstRect.top >= dstRect.bottom) return DDERR_INVALIDRECT;
        // A fill needs no source, so the source checks end here.
        if (flags & DDBLT_COLORFILL) return DD_OK;
        if (src == nullptr) return DDERR_INVALIDPARAMS;
        srcRect = srcAsked != nullptr ? *srcAsked : src->Whole();
        if (!Inside(srcRect, src->layout_.width, src->layout_.height)) return DDERR_INVALIDRECT;
        const Knobs knobs = CurrentKnobs();
        // Any difference in width or height counts as a stretch; for example, a 100×50 source into
        // a 200×50 destination. Extent works in 64 bits, so extreme LONG coordinates cannot
        // overflow the subtraction.
        const bool stretch = Extent(srcRect.left, srcRect.right) != Extent(dstRect.left, dstRect.right) ||
                             Extent(srcRect.top, srcRect.bottom) != Extent(dstRect.top, dstRect.bottom);
        if (stretch && !knobs.bltStretch) return DDERR_NOSTRETCHHW;
        // Blits between different formats are allowed only when the convertBlits knob is on.
        if (src->layout_.format != dst.layout_.format && !knobs.convertBlits) return DDERR_UNSUPPORTED;
        if (flags & DDBLT_KEYSRC) {
            if (!knobs.bltKey) return DDERR_UNSUPPORTED;
            if (!src->srcKeySet_) return DDERR_NOCOLORKEY;
        }
        return DD_OK;
    }

    std::optional<std::pair<uint32_t, uint32_t>> Key() const
    {
        if ((flags & DDBLT_KEYSRC) == 0) return std::nullopt;
        // The low and high ends of the source's colour-key range; Copy passes this to both the
        // screen path and the memory path.
        return std::make_pair(src->srcKey_.dwColorSpaceLowValue, src->srcKey_.dwColorSpaceHighValue);
    }

    void Fill()
    {
        if (dst.Primary()) {
            // The raw value in the desktop's format, drawn through the screen.
            uint8_t pixel[4] = {};
            // The fill colour is a raw value in the surface's own format, so it is stored into a
            // scratch pixel and decoded through the surface's colours to get an RGB value for the
            // GDI brush.
            gdi::StoreRaw(dst.layout_.format, pixel, 0, fx->dwFillColor);
            auto view = dst.View();
            const gdi::TableSnapshot colours = gdi::ColoursOf(*view);
            const gdi::Rgb c = gdi::DecodePixel(dst.layout_.format, pixel, 0, colours.Table());
            HDC dc = PrimaryDc(dst.ClipWindow());
            HBRUSH brush = CreateSolidBrush(RGB(c.r, c.g, c.b));
            FillRect(dc, &dstRect, brush);
            DeleteObject(brush);
            gdi::ReleaseTargetDC(dc);
            return;
        }
        uint8_t* bits = dst.Bits();
        // Writes the raw value pixel by pixel, finding each row by the pitch; Check has already
        // confirmed that dstRect fits.
        for (int y = dstRect.top; y < dstRect.bottom; ++y)
            for (int x = dstRect.left; x < dstRect.right; ++x)
                gdi::StoreRaw(dst.layout_.format, bits + y * dst.layout_.pitch, x, fx->dwFillColor);
    }

    void Copy()
    {
        auto from = src->View();
        const gdi::TableSnapshot srcColours = gdi::ColoursOf(*from);
        // The source describes the whole surface, and srcRect picks the region to copy.
        gdi::PixelSource pixels{from->format, from->bits,   from->stride,      0, 0,
                                from->width,  from->height, srcColours.Table()};
        if (dst.Primary()) {
            HDC dc = PrimaryDc(dst.ClipWindow());
            // If the DC is not a known DcObj, nothing is drawn, but the DC is still released and
            // Blt still returns DD_OK.
            if (auto target = gdi::Find<gdi::DcObj>(dc))
                gdi::BlitToDc(*target, dstRect, pixels, srcRect, nullptr, std::nullopt, nullptr, Key());
            gdi::ReleaseTargetDC(dc);
            return;
        }
        auto to = dst.View();
        const gdi::TableSnapshot dstColours = gdi::ColoursOf(*to);
        gdi::PixelDest out{to->format, to->bits, to->stride, dstColours.Table()};
        gdi::CopyRequest q;
        q.src = srcRect;
        // The visible area equals the destination, because Check already confirmed that it fits a
        // non-primary surface.
        q.dst = q.visible = dstRect;
        q.sourceKey = Key();
        q.sameColours = gdi::SameColours(pixels.format, pixels.table, out.format, out.table);
        // The bits test also catches two different Surface objects whose views share one buffer.
        if (src == &dst || from->bits == to->bits) {
            // Overlapping rows within one surface: read from a copy.
            std::vector<uint8_t> copy(from->bits, from->bits + from->stride * from->height);
            pixels.bits = copy.data();
            gdi::CopyPixels(pixels, out, q);
            return;
        }
        gdi::CopyPixels(pixels, out, q);
    }
};

HRESULT Surface::Blt(LPRECT dstRect, IDirectDrawSurface* source, LPRECT srcRect, DWORD flags, LPDDBLTFX fx)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::Blt", failed)) return failed;
    // Converts the interface pointer to Surface through IDirectDrawSurface2 and
    // IDirectDrawSurface4 in turn; a null source stays null.
    auto* src = static_cast<Surface*>(static_cast<IDirectDrawSurface4*>(static_cast<IDirectDrawSurface2*>(source)));
    // std::lock takes both locks without deadlock when two threads blit between the same pair of
    // surfaces in opposite directions; a self-blit locks once, since the same std::mutex must not
    // be locked twice.
    std::unique_lock<std::mutex> mine(lock_, std::defer_lock), theirs;
    if (src != nullptr && src != this) {
        theirs = std::unique_lock<std::mutex>(src->lock_, std::defer_lock);
        std::lock(mine, theirs);
    } else {
        mine.lock();
    }
    if (HRESULT r = Usable(true); r != DD_OK) return r;
    // The source is checked only when it will be read, so a colour fill works whatever state the
    // source is in.
    if (src != nullptr && src != this && !(flags & DDBLT_COLORFILL))
        if (HRESULT r = src->Usable(true); r != DD_OK) return r;
    // The source is dropped for fills, so Check and Fill never look at it.
    BltJob job{*this, (flags & DDBLT_COLORFILL) ? nullptr : src, {}, {}, flags, fx};
    if (HRESULT r = job.Check(dstRect, srcRect); r != DD_OK) return r;
    if (flags & DDBLT_COLORFILL)
        job.Fill();
    else
        job.Copy();
    return DD_OK;
}

HRESULT Surface::UpdateOverlay(LPRECT srcRect, IDirectDrawSurface* target, LPRECT dstRect, DWORD flags,
                               LPDDOVERLAYFX fx)
{
    HRESULT failed;
    if (Faulted("IDirectDrawSurface::UpdateOverlay", failed)) return failed;
    // A non-null fx must carry the right size; beyond that check it is not read.
    if (fx != nullptr && fx->dwSize != sizeof(DDOVERLAYFX)) return DDERR_INVALIDPARAMS;
    auto* primary = static_cast<Surface*>(static_cast<IDirectDrawSurface4*>(static_cast<IDirectDrawSurface2*>(target)));
    // Only this surface's lock is taken; the primary is queried without holding its lock.
    std::lock_guard<std::mutex> lock(lock_);
    if (HRESULT r = Usable(false); r != DD_OK) return r;
    if ((layout_.caps & DDSCAPS_OVERLAY) == 0) return DDERR_NOTAOVERLAYSURFACE;
    if (primary == nullptr || !primary->Primary()) return DDERR_INVALIDSURFACETYPE;
    // Hiding needs no rectangles, and the shared count drops only if the overlay was shown, so
    // hiding it twice does not decrement twice.
    if (flags & DDOVER_HIDE) {
        std::lock_guard<std::mutex> overlay(overlayLock_);
        if (shown_) CountShownOverlay(-1);
        shown_ = false;
        return DD_OK;
    }
    // A call that neither shows nor hides is rejected.
    if ((flags & DDOVER_SHOW) == 0) return DDERR_INVALIDPARAMS;
    const Knobs knobs = CurrentKnobs();
    const RECT src = srcRect != nullptr ? *srcRect : Whole();
    // A destination rectangle is required, and the source must lie within the overlay; the
    // destination is not checked against the screen.
    if (dstRect == nullptr || !Inside(src, layout_.width, layout_.height)) return DDERR_INVALIDRECT;
    const RECT dst = *dstRect;
    if (dst.left >= dst.right || dst.top >= dst.bottom) return DDERR_INVALIDRECT;
    DDCOLORKEY key{};
    if (flags & DDOVER_KEYDEST) {
        // Destination keying needs both the primary's DESTOVERLAY key and the overlayKey knob.
        if (primary->GetColorKey(DDCKEY_DESTOVERLAY, &key) != DD_OK || !knobs.overlayKey) return DDERR_NOCOLORKEY;
    }
    // Bob needs at least one attached surface.
    if ((flags & DDOVER_BOB) && (attached_.empty() || !knobs.bob)) return DDERR_UNSUPPORTED;
    const bool stretch = Extent(src.left, src.right) != Extent(dst.left, dst.right) ||
                         Extent(src.top, src.bottom) != Extent(dst.top, dst.bottom);
    if (stretch && !knobs.overlayStretch) return DDERR_NOSTRETCHHW;
    // An alignment knob set to 0 disables its check; for example, alignSrcBoundary 4 rejects a
    // src.left of 6.
    if (!Aligned(src.left, knobs.alignSrcBoundary) || !Aligned(Extent(src.left, src.right), knobs.alignSrcSize) ||
        !Aligned(dst.left, knobs.alignDstBoundary) || !Aligned(Extent(dst.left, dst.right), knobs.alignDstSize))
        return DDERR_XALIGN;
    // overlayLock_ guards the shown state and the rectangles, which OverlayShown reads without
    // taking lock_.
    std::lock_guard<std::mutex> overlay(overlayLock_);
    // An overlay that is already shown is updated without counting it again; a newly shown one
    // must first be admitted by CountShownOverlay under the maxOverlays limit.
    if (!shown_ && !CountShownOverlay(+1, knobs.maxOverlays)) return DDERR_OUTOFCAPS;
    shown_ = true;
    overlaySrc_ = src;
    overlayDst_ = dst;
    keyDest_ = (flags & DDOVER_KEYDEST) != 0;
    shownKey_ = key;
    bob_ = (flags & DDOVER_BOB) != 0;
    return DD_OK;
}

bool Surface::OverlayShown(OverlayView& view)
{
    if ((layout_.caps & DDSCAPS_OVERLAY) == 0) return false;
    // Only overlayLock_ is taken, so a caller gets a consistent snapshot even while another thread
    // holds lock_ for a Blt.
    std::lock_guard<std::mutex> lock(overlayLock_);
    if (!shown_) return false;
    view.pixels = View();
    view.src = overlaySrc_;
    view.dst = overlayDst_;
    view.keyDest = keyDest_;
    view.key = shownKey_;
    view.bob = bob_;
    // The field number is the chain's last flip, or 0 when the surface has no chain.
    view.field = layout_.chain != nullptr ? layout_.chain->lastFlip.load() : 0;
    return true;
}

} // namespace qvl::ddraw
