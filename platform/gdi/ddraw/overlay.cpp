// Overlays over the composed screen: keys on the screen's raw pixels,
// nearest-neighbour stretching, conversion, bob fields.
#include "ddraw.h"

#include "gdi/gdi/blit.h"
#include "gdi/gdi/region.h"

#include <cstring>
#include <vector>

namespace qvl::ddraw {

namespace {

// The overlay line shown on destination line i of h.
int64_t SourceLine(const OverlayView& o, int64_t i, int64_t dstH)
{
    const int64_t srcH = int64_t(o.src.bottom) - o.src.top;
    if (!o.bob || (o.field != DDFLIP_ODD && o.field != DDFLIP_EVEN))
        return o.src.top + gdi::StretchIndex(i, srcH, dstH);
    // One field: every other line, each shown twice as tall.
    const int64_t parity = o.field == DDFLIP_ODD ? 1 : 0;
    const int64_t fieldLines = (srcH - parity + 1) / 2;
    if (fieldLines <= 0) return -1;
    return o.src.top + parity + 2 * gdi::StretchIndex(i, fieldLines, dstH);
}

// Puts the encoded pixels of a row where the overlay shows: inside the
// source, and on the key when the overlay is keyed (raw little-endian
// pixels of kBytes bytes).
template <int kBytes>
void PutRow(const OverlayView& o, const int* columns, int width, const uint8_t* encoded, uint8_t* out)
{
    for (int i = 0; i < width; ++i, out += kBytes, encoded += kBytes) {
        if (columns[i] < 0) continue;
        if (o.keyDest) {
            uint32_t raw = 0;
            std::memcpy(&raw, out, kBytes);
            if (raw < o.key.dwColorSpaceLowValue || raw > o.key.dwColorSpaceHighValue) continue;
        }
        std::memcpy(out, encoded, kBytes);
    }
}

void Lay(const OverlayView& o, gdi::Surface& screen)
{
    const gdi::Surface& from = *o.pixels;
    const RECT visible = gdi::RectIntersection(o.dst, RECT{0, 0, screen.width, screen.height});
    if (gdi::RectIsEmpty(visible)) return;
    const int64_t dstW = int64_t(o.dst.right) - o.dst.left, dstH = int64_t(o.dst.bottom) - o.dst.top;
    const int64_t srcW = int64_t(o.src.right) - o.src.left;
    const gdi::TableSnapshot fromColours = gdi::ColoursOf(from), toColours = gdi::ColoursOf(screen);
    gdi::NearestIndex nearest(toColours.Table());
    const int width = visible.right - visible.left;
    const int bytes = gdi::BitsPerPixel(screen.format) / 8; // screens hold 1 to 4 bytes a pixel
    // The source column of each visible column (outside the overlay: -1).
    std::vector<int> columns(width);
    for (int i = 0; i < width; ++i) {
        const int64_t sx = o.src.left + gdi::StretchIndex(int64_t(visible.left) + i - o.dst.left, srcW, dstW);
        columns[i] = sx >= 0 && sx < from.width ? static_cast<int>(sx) : -1;
    }
    std::vector<gdi::Rgb> line(from.width), span(width);
    std::vector<uint8_t> encoded(static_cast<size_t>(width) * 4);
    int64_t decodedLine = -1;
    for (int y = visible.top; y < visible.bottom; ++y) {
        const int64_t sy = SourceLine(o, int64_t(y) - o.dst.top, dstH);
        if (sy < 0 || sy >= from.height) continue;
        if (sy != decodedLine) {
            gdi::DecodeRow(from.format, from.Row(static_cast<int>(sy)), 0, from.width, fromColours.Table(),
                           line.data());
            decodedLine = sy;
        }
        for (int i = 0; i < width; ++i) span[i] = columns[i] < 0 ? gdi::Rgb{} : line[columns[i]];
        gdi::EncodeRow(screen.format, span.data(), width, encoded.data(), 0, &nearest);
        uint8_t* out = screen.Row(y) + static_cast<size_t>(visible.left) * bytes;
        switch (bytes) {
        case 1:
            PutRow<1>(o, columns.data(), width, encoded.data(), out);
            break;
        case 2:
            PutRow<2>(o, columns.data(), width, encoded.data(), out);
            break;
        case 3:
            PutRow<3>(o, columns.data(), width, encoded.data(), out);
            break;
        default:
            PutRow<4>(o, columns.data(), width, encoded.data(), out);
            break;
        }
    }
}

} // namespace

void LayOverlays(gdi::Surface& screen)
{
    for (const OverlayView& o : VisibleOverlays()) Lay(o, screen);
}

} // namespace qvl::ddraw
