// Pixel formats and the one converter between them: every format decodes to
// and encodes from RGB888, row by row.
#pragma once

#include "gdi_export.h"

#include <cstddef>
#include <cstdint>

namespace qvl::gdi {

enum class PixelFormat : uint8_t {
    Mono1,  // 1 bit, leftmost pixel in the high bit; indexes a two-entry table
    Index4, // 4 bits, leftmost pixel in the high nibble; indexes a table
    Index8, // 8-bit index into a table (the system palette for devices)
    Grey8,  // 8-bit grey level
    Rgb555, // 16 bits: 0RRRRRGGGGGBBBBB
    Rgb565, // 16 bits: RRRRRGGGGGGBBBBB
    Bgr24,  // bytes B, G, R
    Bgrx32, // bytes B, G, R, X
    Rgbx32, // bytes R, G, B, X
    Yuy2,   // 4:2:2 pairs Y0, U, Y1, V (BT.601 limited range)
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Colours of an indexed format; indices past the count read as black.
struct ColourTable {
    const Rgb* entries = nullptr;
    int count = 0;
};

QVL_PLAT_CXX int BitsPerPixel(PixelFormat format);
QVL_PLAT_CXX bool IsIndexed(PixelFormat format);
// Bytes of a row of width pixels, padded to a multiple of align bytes;
// 0 when it would not fit in 31 bits.
QVL_PLAT_CXX size_t RowBytes(PixelFormat format, int64_t width, unsigned align);

// Maps colours to the nearest entry of a table (squared RGB distance, the
// first found wins a tie: the lowest index, except that a 256-entry table is
// searched statics first), remembering recent answers.
class QVL_PLAT_CXX NearestIndex {
public:
    explicit NearestIndex(ColourTable table) : table_(table) { }
    uint8_t operator()(Rgb colour);

private:
    struct Slot {
        uint32_t key = 0xFFFFFFFFu;
        uint8_t index = 0;
    };
    ColourTable table_;
    Slot cache_[256];
};

// Decodes count pixels of a row, starting at pixel x.
QVL_PLAT_CXX void DecodeRow(PixelFormat format, const uint8_t* row, int x, int count, const ColourTable& table,
                            Rgb* out);
// Encodes count pixels into a row at pixel x; indexed formats need nearest.
QVL_PLAT_CXX void EncodeRow(PixelFormat format, const Rgb* in, int count, uint8_t* row, int x, NearestIndex* nearest);

QVL_PLAT_CXX // BT.601 limited range, integer.
    QVL_PLAT_CXX Rgb
    YuvToRgb(int y, int u, int v);
QVL_PLAT_CXX void RgbToYuv(Rgb c, uint8_t& y, uint8_t& u, uint8_t& v);

// The raw value of a pixel (little-endian bytes; the index of indexed
// formats; a YUY2 pixel's pair half: Y in bits 0-7, U 8-15, V 16-23), and
// the store of one.
QVL_PLAT_CXX uint32_t RawPixel(PixelFormat format, const uint8_t* row, int x);
QVL_PLAT_CXX void StoreRaw(PixelFormat format, uint8_t* row, int x, uint32_t value);

Rgb DecodePixel(PixelFormat format, const uint8_t* row, int x, const ColourTable& table);
QVL_PLAT_CXX void EncodePixel(PixelFormat format, Rgb colour, uint8_t* row, int x, NearestIndex* nearest);

} // namespace qvl::gdi
