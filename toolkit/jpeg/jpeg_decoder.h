// Baseline JPEG block decoder: bit reader, Huffman symbol decoding, DC
// prediction, dequantisation, inverse DCT and raster output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "jpeg_tables.h"

namespace imk::jpeg {

// Arrangement of the blocks of one MCU.
enum class McuLayout {
    Gray,   // one component, 8x8 MCUs, raster of one byte per pixel
    YUV422, // Y1 Y2 Cb Cr in 16x8 MCUs, raster of Y0 U Y1 V bytes
    YUV420, // Y1 Y2 Y3 Y4 Cb Cr in 16x16 MCUs; each chroma row serves two lines
};

unsigned mcuWidth(McuLayout layout);
unsigned mcuHeight(McuLayout layout);

// What one component decodes with.
struct ComponentDecoder {
    const DecodeTable* dc;
    const DecodeTable* ac;
    const uint8_t* steps; // 64 quantiser steps, zig-zag order
};

// Receives each row of MCUs of a raster decoded a band at a time.
struct BandSink {
    void (*run)(void* context, const uint8_t* band, uint32_t firstLine, uint32_t lines);
    void* context;
};

struct DecodeJob {
    const uint8_t* data; // entropy-coded bytes
    size_t length;
    McuLayout layout;
    ComponentDecoder components[3]; // Y, Cb, Cr (only [0] for Gray)
    uint8_t* out;                   // raster output, or
    int32_t* blocks;                // 64 values per block, MCU after MCU (as coded)
    size_t bytesPerLine;
    uint32_t width;  // whole MCUs
    uint32_t height; // whole MCUs
    // With a sink, `out` holds one row of MCUs, handed to the sink once
    // decoded and then overwritten by the next.
    const BandSink* sink = nullptr;
};

// Room for a decoding's report (the messages are short fixed texts).
constexpr size_t kDecodeReportLength = 128;

struct DecodeResult {
    uint32_t code = 0;      // 0, 0x100B0000 (corrupt code) or 0x100B0001 (EOI met)
    const char* block = ""; // the block's name ("Y1: " ...) for colour data
    const char* message = "";
    // The report: the block's name, then the message, written into `out`.
    const char* text(char (&out)[kDecodeReportLength]) const
    {
        std::snprintf(out, sizeof out, "%s%s", block, message);
        return out;
    }
};

// Decodes the whole image from the start of the data.  Data that ends early
// is continued with one bits, so it ends in a corrupt-code report.  With
// `blocks` set, each block's values are stored as coded (zig-zag order, DC
// as a difference) instead of being transformed into the raster.
DecodeResult decodeImage(const DecodeJob& job);

// One block of an MCU: its component, name in reports and place in the
// MCU's raster.
struct BlockPlan {
    int component; // 0 Y, 1 Cb, 2 Cr
    const char* name;
    unsigned x;    // byte offset in the MCU's first line
    unsigned line; // first line in the MCU
    unsigned step; // bytes between samples of a line
    bool repeat;   // each row fills two lines
};
const BlockPlan* blockPlan(McuLayout layout, size_t& count);

// Writes a block of samples into the raster of its MCU.
void placeBlock(const uint8_t samples[64], uint8_t* mcu, size_t bytesPerLine, const BlockPlan& plan);

// Adds a DC difference to a component's predictor (bounded) and returns it.
int32_t predict(int32_t& predictor, int32_t difference);
// A coefficient times its step, bounded for the inverse transform.
int32_t dequantise(int32_t value, uint8_t step);

} // namespace imk::jpeg
