// Baseline JPEG entropy coder: colour conversion, forward DCT, quantisation
// and Huffman coding of a whole image whose size is whole MCUs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_tables.h"

namespace imk::jpeg {

// How the source bytes are laid out.
enum class SourceLayout {
    Y8,      // one byte per pixel, coded as one component
    BGR24,   // B, G, R; colour-converted while coding, Y Cb Cr 4:2:2
    BGRX32,  // B, G, R, unused
    YUV422,  // Y0, U, Y1, V per pixel pair
};

struct EncodeInput {
    const uint8_t* data;
    uint32_t bytesPerLine;
    uint32_t width;   // multiple of 8 (Y8) or 16 (colour)
    uint32_t height;  // multiple of 8
    SourceLayout layout;
};

// Tables of one component class (0 luminance, 1 chrominance).
struct ComponentTables {
    const CodeTable* ac;
    const DcDiffEntry* dcDiff;  // 4095 entries, difference -2047 at index 0
    const uint8_t* steps;       // 64 quantiser steps, zig-zag order
    const uint32_t* reciprocals;  // 64, zig-zag order
};

// Upper bound of the coded size of an image (entropy data and EOI).
size_t worstCaseCodedSize(uint32_t width, uint32_t height, SourceLayout layout);

// Codes the image into out[0..capacity) followed by FF D9.  On success
// `length` is the number of bytes before the EOI.  Returns false, having
// written nothing beyond the capacity, when the data does not fit.
bool encodeImage(const EncodeInput& in, const ComponentTables tables[2], uint8_t* out, size_t capacity,
                 size_t& length);

// The coder's colour conversion of one pixel pair (bytes B, G, R each).
struct YuvPair {
    uint8_t y0, y1, cb, cr;
};
YuvPair bgrPairToYuv(const uint8_t* p0, const uint8_t* p1);

}  // namespace imk::jpeg
