// Internal helpers shared by the JPEG codec's source files: finding a JPEG
// image's structure, its compressed-data buffer, and the tables a decoding
// call uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imk_internal.h"
#include "jpeg_decoder.h"
#include "jpeg_tables.h"

namespace imk::jpeg {

// The record and its JPEG structure.  With `report`, an invalid handle is
// reported with `invalidMessage` and a record without a structure with "Not
// a JPEG image", both as 0x10040000 under the caller's name.
struct JpegImage {
    tIMK_Image* image = nullptr;
    Tjpeg* tj = nullptr;
    uint32_t code = 0; // 0 when both were found
};
JpegImage findJpeg(const char* function, uint32_t handle, const char* invalidMessage = "");

inline bool isLocked(const tIMK_Image& image) { return (image.flags & IMK_FLAG_LOCKED) != 0; }

// Bytes of the data buffer the toolkit allocated for the structure, 0 when
// the buffer is absent or was given by the caller (size unknown).
size_t dataCapacity(const Tjpeg& tj);

// Makes `size` bytes the structure's new data buffer (the old one is not
// freed); data and position point at it.  No report; false on failure.
bool allocateData(Tjpeg& tj, size_t size);

// Frees the data buffer unless the image is locked (as IMK_JPEG_free_data,
// without taking the lock).
void freeData(tIMK_Image& image);

// Whether the data buffer may be replaced by a larger one: it is absent or
// the toolkit's, or the image is not locked (a locked image's own buffer
// belongs to the caller).
bool mayReplaceData(const tIMK_Image& image);
// Replaces the data buffer by `size` bytes holding its first `keep` bytes
// (position kept); frees the old one unless it is a locked image's own.
// No report; false on failure.
bool replaceData(tIMK_Image& image, size_t size, size_t keep);

// The default size of the data buffer (IMK_JPEG_malloc_data): the open file's
// length rounded up to even, or bytes per line x lines in strip + 10000; at
// least 4200 when below 4096.
size_t defaultDataSize(const tIMK_Image& image);

// Fills the quantisation tables 0 and 1 and their reciprocals for a quality.
void makeQuantTables(Tjpeg& tj, uint16_t quality);

// Stores the default Huffman definition and the DHT fields.
void setDefaultHuffman(Tjpeg& tj);

// Quantiser steps (zig-zag order) of components 1..3 by their table
// selectors; the standard tables at the image's quality when the stream
// defined none.
void componentSteps(const Tjpeg& tj, unsigned components, uint8_t steps[3][64]);

// Decoding tables for one call: the process-wide ones where the stream's
// definition matches them (or defines no table), own ones otherwise.
class CallTables {
public:
    // Returns 0, or the code of a failure reported under `fn` (no memory,
    // an unusable definition).
    uint32_t prepare(const char* fn, const Tjpeg& tj, unsigned components);
    const ComponentDecoder& component(unsigned c) const { return components_[c]; }

private:
    const DecodeTable* table(const Tjpeg& tj, int slot, bool& ok);
    DecodeTable own_[4];
    uint8_t steps_[3][64];
    ComponentDecoder components_[3];
};

// Decodes J's data into a raster or into blocks (decodeImage) with the
// tables of its stream; a failure is reported under `fn`.
uint32_t runDecoder(const char* fn, Tjpeg& tj, McuLayout layout, uint8_t* raster, int32_t* blocks, size_t bytesPerLine,
                    uint32_t width, uint32_t height, const BandSink* sink = nullptr);

// Makes sure the process-wide Huffman tables exist (built under the lock);
// 0, or IMK_ERR_NO_MEMORY reported under `fn`.
uint32_t ensureTables(const char* fn);
// Builds process-wide tables with `build` inside the barrier; a build that
// fails is reported under `fn` and leaves no decode tables.
uint32_t buildTablesOrFree(const char* fn, void (*build)());

} // namespace imk::jpeg
