// Device-independent bitmaps: the BMP file's header and colour table,
// checked in 64-bit arithmetic before a byte is read.
#pragma once

#include "blit.h"

#include <vector>

namespace qvl::gdi {

struct DibLayout {
    PixelFormat format = PixelFormat::Bgr24;
    int width = 0;
    int height = 0; // rows, positive
    bool topDown = false;
    size_t stride = 0; // rows padded to 4 bytes
    std::vector<Rgb> table;
};

// False for a header that is not a DIB we read (size, planes, depth,
// compression, masks, colour count, a size past 2 GiB, an image size
// smaller than the rows need).
bool ParseDib(const BITMAPINFO* info, UINT usage, const DcObj* dc, DibLayout& layout);

// The DIB's pixels as a source in top-down rows, with only the scan lines
// first .. first + count - 1 present (scan lines count from the bottom of a
// bottom-up DIB).
PixelSource DibSource(const DibLayout& layout, const void* bits, int64_t firstScan, int64_t scanCount);

} // namespace qvl::gdi
