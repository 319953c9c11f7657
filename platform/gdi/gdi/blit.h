// The pixel copy every blit goes through: nearest-neighbour stretching and
// conversion row by row, a plain row copy when nothing changes.
#pragma once

#include "dc.h"
#include "pixel_format.h"

#include <optional>
#include <utility>

namespace qvl::gdi {

// Pixels to read: rows of a format (a negative stride reads a bottom-up
// image), with the table of an indexed format.
struct PixelSource {
    PixelFormat format = PixelFormat::Bgrx32;
    const uint8_t* bits = nullptr;
    ptrdiff_t stride = 0;
    int left = 0; // the readable part: columns left .. width - 1,
    int top = 0;  // rows top .. height - 1
    int width = 0;
    int height = 0;
    ColourTable table;
    const uint8_t* Row(int y) const { return bits + y * stride; }
};

// Pixels to write.
struct PixelDest {
    PixelFormat format = PixelFormat::Bgrx32;
    uint8_t* bits = nullptr;
    ptrdiff_t stride = 0;
    ColourTable table; // indexed formats: the colours to choose among
    uint8_t* Row(int y) const { return bits + y * stride; }
};

struct CopyRequest {
    RECT src;     // source rectangle (positive extents)
    RECT dst;     // the whole destination rectangle (positive extents)
    RECT visible; // the part of dst to write
    // Colour to monochrome: source pixels of this colour become 1, the others 0.
    std::optional<Rgb> monoKey;
    // Source pixels whose raw value lies in [first, second] are left out.
    std::optional<std::pair<uint32_t, uint32_t>> sourceKey;
    bool sameColours = false; // source and destination read their pixels alike: rows copy as they are
};

// The source index of destination index i: floor((2i + 1) * srcExtent /
// (2 * dstExtent)), in 64-bit integers.
inline int64_t StretchIndex(int64_t i, int64_t srcExtent, int64_t dstExtent)
{
    return (2 * i + 1) * srcExtent / (2 * dstExtent);
}

// Copies the visible part; source pixels outside the source image are not
// drawn (the source is clipped to its image). Returns the rows written.
QVL_PLAT_CXX int CopyPixels(const PixelSource& src, const PixelDest& dst, const CopyRequest& request);

// Source and destination colours alike: same format and same table.
QVL_PLAT_CXX bool SameColours(PixelFormat a, const ColourTable& ta, PixelFormat b, const ColourTable& tb);

// A blit from pixels into a DC: dst in logical coordinates; the clip of the
// DC applies. lockSource is the source surface whose pixel lock the call
// takes with the destination's (or null). Returns whether anything was
// visible.
QVL_PLAT_CXX bool BlitToDc(DcObj& dc, const RECT& dstLogical, const PixelSource& src, const RECT& srcRect,
                           const Surface* lockSource, const std::optional<Rgb>& monoKey, int* rowsWritten = nullptr,
                           const std::optional<std::pair<uint32_t, uint32_t>>& sourceKey = std::nullopt);

} // namespace qvl::gdi
