// Baseline JPEG entropy coder: colour conversion, forward DCT, quantisation
// and Huffman coding of a whole image whose size is whole MCUs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_tables.h"

namespace imk::jpeg {

// How the source bytes are laid out.
enum class SourceLayout {
    Y8,     // one byte per pixel, coded as one component
    BGR24,  // B, G, R; colour-converted while coding, Y Cb Cr 4:2:2
    BGRX32, // B, G, R, unused
    YUV422, // Y0, U, Y1, V per pixel pair
};

struct EncodeInput {
    const uint8_t* data;
    uint32_t bytesPerLine;
    uint32_t width;  // multiple of 8 (Y8) or 16 (colour)
    uint32_t height; // multiple of 8
    SourceLayout layout;
};

// Tables of one component class (0 luminance, 1 chrominance).
struct ComponentTables {
    const CodeTable* ac;
    const DcDiffEntry* dcDiff;   // 4095 entries, difference -2047 at index 0
    const uint32_t* reciprocals; // 16.16 reciprocals of the 64 steps, zig-zag order
};

// Upper bound of the coded size of an image (entropy data and EOI).
size_t worstCaseCodedSize(uint32_t width, uint32_t height, SourceLayout layout);

// Codes the image into out[0..capacity) followed by FF D9.  On success
// `length` is the number of bytes before the EOI.  Returns false, having
// written nothing beyond the capacity, when the data does not fit.
bool encodeImage(const EncodeInput& in, const ComponentTables tables[2], uint8_t* out, size_t capacity, size_t& length);

// The coder's colour conversion of one pixel pair (bytes B, G, R each).
struct YuvPair {
    uint8_t y0, y1, cb, cr;
};
inline YuvPair bgrPairToYuv(const uint8_t* p0, const uint8_t* p1)
{
    const int b0 = p0[0], g0 = p0[1], r0 = p0[2], b1 = p1[0], g1 = p1[1], r1 = p1[2];
    YuvPair out;
    out.y0 = static_cast<uint8_t>((601 * g0 + 306 * r0 + 117 * b0) >> 10);
    out.y1 = static_cast<uint8_t>((601 * g1 + 306 * r1 + 117 * b1) >> 10);
    out.cb = static_cast<uint8_t>(((512 * (b0 + b1) - 339 * (g0 + g1) - 173 * (r0 + r1)) >> 11) + 128);
    out.cr = static_cast<uint8_t>(((512 * (r0 + r1) - 429 * (g0 + g1) - 83 * (b0 + b1)) >> 11) + 128);
    return out;
}

} // namespace imk::jpeg
