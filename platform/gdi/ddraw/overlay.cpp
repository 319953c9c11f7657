// Overlays over the composed screen: keys on the screen's raw pixels,
// nearest-neighbour stretching, conversion, bob fields.
#include "ddraw.h"

#include "gdi/gdi/blit.h"
#include "gdi/gdi/region.h"

namespace qvl::ddraw {

namespace {

// The overlay line shown on destination line i of h.
int64_t SourceLine(const OverlayView& o, int64_t i, int64_t dstH)
{
    const int64_t srcH = o.src.bottom - o.src.top;
    if (!o.bob || (o.field != DDFLIP_ODD && o.field != DDFLIP_EVEN)) return o.src.top + gdi::StretchIndex(i, srcH, dstH);
    // One field: every other line, each shown twice as tall.
    const int64_t parity = o.field == DDFLIP_ODD ? 1 : 0;
    const int64_t fieldLines = (srcH - parity + 1) / 2;
    if (fieldLines <= 0) return -1;
    return o.src.top + parity + 2 * gdi::StretchIndex(i, fieldLines, dstH);
}

void Lay(const OverlayView& o, gdi::Surface& screen)
{
    const gdi::Surface& from = *o.pixels;
    const RECT visible = gdi::RectIntersection(o.dst, RECT{0, 0, screen.width, screen.height});
    if (gdi::RectIsEmpty(visible)) return;
    const int64_t dstW = o.dst.right - o.dst.left, dstH = o.dst.bottom - o.dst.top;
    const int64_t srcW = o.src.right - o.src.left;
    const gdi::TableSnapshot fromColours = gdi::ColoursOf(from), toColours = gdi::ColoursOf(screen);
    gdi::NearestIndex nearest(toColours.Table());
    for (int y = visible.top; y < visible.bottom; ++y) {
        const int64_t sy = SourceLine(o, y - o.dst.top, dstH);
        if (sy < 0 || sy >= from.height) continue;
        const uint8_t* in = from.Row(static_cast<int>(sy));
        uint8_t* out = screen.Row(y);
        for (int x = visible.left; x < visible.right; ++x) {
            if (o.keyDest) {
                const uint32_t raw = gdi::RawPixel(screen.format, out, x);
                if (raw < o.key.dwColorSpaceLowValue || raw > o.key.dwColorSpaceHighValue) continue;
            }
            const int64_t sx = o.src.left + gdi::StretchIndex(x - o.dst.left, srcW, dstW);
            if (sx < 0 || sx >= from.width) continue;
            const gdi::Rgb c = gdi::DecodePixel(from.format, in, static_cast<int>(sx), fromColours.Table());
            gdi::EncodePixel(screen.format, c, out, x, &nearest);
        }
    }
}

} // namespace

void LayOverlays(gdi::Surface& screen)
{
    for (const OverlayView& o : VisibleOverlays()) Lay(o, screen);
}

} // namespace qvl::ddraw
