// The scan-out: the composed screen and the overlays over it.
#include "scanout.h"

#include <mutex>

#include "compose.h"
#include "desktop.h"
#include "gdi/ddraw/ddraw.h"
#include "gdi/gdi/region.h"

namespace qvl::ui {

namespace {

using qvl::gdi::Rgb;

// The source index of destination index i for a stretch of src onto dst.
int64_t nearest(int64_t i, int64_t srcExtent, int64_t dstExtent) { return (2 * i + 1) * srcExtent / (2 * dstExtent); }

// The source row for destination row y of an overlay (its field alone for
// a bob overlay).
int sourceRow(const qvl::ddraw::OverlayView& o, int y)
{
    int64_t const srcH = o.src.bottom - o.src.top;
    int64_t const dstH = o.dst.bottom - o.dst.top;
    // Without bob, or with no odd or even field, the whole source rectangle is stretched by
    // nearest neighbour.
    if (!o.bob || (o.field != DDFLIP_ODD && o.field != DDFLIP_EVEN)) return (int)(o.src.top + nearest(y, srcH, dstH));
    // Bob uses half the source lines, stepping by 2 from the field's parity. With srcH 480, dstH
    // 480 and an odd field, y 0 and 1 give source row 1 and y 2 gives row 3, so each line is
    // doubled.
    int64_t const fieldLines = srcH / 2;
    // A source one line high has no field, so its top line is shown.
    if (fieldLines <= 0) return (int)o.src.top;
    int const parity = o.field == DDFLIP_ODD ? 1 : 0;
    return (int)(o.src.top + 2 * nearest(y, fieldLines, dstH) + parity);
}

void layOverlay(const qvl::ddraw::OverlayView& o, const qvl::gdi::Surface& screen, const RECT& area,
                qvl::gdi::Picture& out)
{
    auto& src = o.pixels;
    RECT const r = qvl::gdi::RectIntersection(o.dst, area);
    // An overlay with no pixels, no part inside the area, or an empty source adds nothing.
    if (!src || qvl::gdi::RectIsEmpty(r) || qvl::gdi::RectIsEmpty(o.src)) return;
    qvl::gdi::TableSnapshot const colours = qvl::gdi::ColoursOf(*src);
    int64_t const srcW = o.src.right - o.src.left;
    int64_t const dstW = o.dst.right - o.dst.left;
    std::lock_guard<std::mutex> lk(src->pixels);
    for (LONG y = r.top; y < r.bottom; ++y) {
        int const sy = sourceRow(o, y - o.dst.top);
        // Source rows outside the surface are skipped, leaving the screen's pixels there.
        if (sy < 0 || sy >= src->height) continue;
        for (LONG x = r.left; x < r.right; ++x) {
            if (o.keyDest) {
                uint32_t const raw = qvl::gdi::RawPixel(screen.format, screen.Row(y), x);
                // The destination key compares the screen's raw value, not its colour; the overlay
                // shows only where that value is within [low, high].
                if (raw < o.key.dwColorSpaceLowValue || raw > o.key.dwColorSpaceHighValue) continue;
            }
            int const sx = (int)(o.src.left + nearest(x - o.dst.left, srcW, dstW));
            if (sx < 0 || sx >= src->width) continue;
            Rgb const c = qvl::gdi::DecodePixel(src->format, src->Row(sy), sx, colours.Table());
            // The picture's (0, 0) is the area's top-left corner.
            uint8_t* p = out.rgb.data() + ((size_t)(y - area.top) * out.width + (size_t)(x - area.left)) * 3;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
}

} // namespace

qvl::gdi::Picture ScanoutPicture(const RECT& screenRect)
{
    auto screen = qvl::gdi::ScreenSurface();
    if (!screen) return {};
    // The area is clipped to the screen, so the picture's size matches what PictureOf returns.
    RECT const area = qvl::gdi::RectIntersection(screenRect, RECT{0, 0, screen->width, screen->height});
    // The compose lock is held across the picture and the overlays, so the screen matches the
    // window buffers throughout.
    std::lock_guard<std::mutex> lk(ComposeLock());
    qvl::gdi::Picture picture = qvl::gdi::PictureOf(*screen, area);
    std::vector<qvl::ddraw::OverlayView> const overlays = qvl::ddraw::VisibleOverlays();
    if (overlays.empty()) return picture;
    // The screen's pixel lock is taken only here because PictureOf takes it itself. It protects
    // the raw reads for destination keys.
    std::lock_guard<std::mutex> pl(screen->pixels);
    for (const auto& o : overlays) layOverlay(o, *screen, area, picture);
    return picture;
}

} // namespace qvl::ui
