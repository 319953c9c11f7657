// Baseline JPEG block decoder: bit reader, Huffman symbol decoding, DC
// prediction, dequantisation, inverse DCT and raster output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jpeg_tables.h"

namespace imk::jpeg {

// Arrangement of the blocks of one MCU.
enum class McuLayout {
    Gray,    // one component, 8x8 MCUs, raster of one byte per pixel
    YUV422,  // Y1 Y2 Cb Cr in 16x8 MCUs, raster of Y0 U Y1 V bytes
    YUV420,  // Y1 Y2 Y3 Y4 Cb Cr in 16x16 MCUs; each chroma row serves two lines
};

unsigned mcuWidth(McuLayout layout);
unsigned mcuHeight(McuLayout layout);

// What one component decodes with.
struct ComponentDecoder {
    const DecodeTable* dc;
    const DecodeTable* ac;
    const uint8_t* steps;  // 64 quantiser steps, zig-zag order
};

struct DecodeJob {
    const uint8_t* data;  // entropy-coded bytes
    size_t length;
    McuLayout layout;
    ComponentDecoder components[3];  // Y, Cb, Cr (only [0] for Gray)
    uint8_t* out;
    size_t bytesPerLine;
    uint32_t width;   // whole MCUs
    uint32_t height;  // whole MCUs
};

struct DecodeResult {
    uint32_t code = 0;     // 0, 0x100B0000 (corrupt code) or 0x100B0001 (EOI met)
    std::string message;   // with the block's name in front for colour data
};

// Decodes the whole image from the start of the data.  Data that ends early
// is continued with one bits, so it ends in a corrupt-code report.
DecodeResult decodeImage(const DecodeJob& job);

}  // namespace imk::jpeg
