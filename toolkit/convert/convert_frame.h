// The conversion frame shared by the converters: source checks, describe
// calls, same-format copies, preparation, strip counting, the per-strip
// worker and its reports. Each converter is one `Converter` description.
#pragma once

#include "barrier.h"
#include "imk_internal.h"

#include <initializer_list>

namespace imk {

// What a strip kernel sees: the strip's lines, each of `width` pixels, and
// the few values the per-pixel rules need. The format decision is taken once
// per strip when the kernel is chosen; kernels are plain loops.
struct StripJob {
    const uint8_t* src;
    uint32_t srcStride; // source bytes per line (padding included)
    uint8_t* dst;
    uint32_t dstStride;
    uint32_t width;
    uint32_t lines;
    uint32_t srcShift;         // IMK_Y16 source: data width - 8
    uint32_t dstShift;         // IMK_Y16 destination: data width - 8
    const uint8_t* cmap;       // the source's colour map
    const tIMK_CmapInfo* info; // the source's colour statistics
    const uint8_t* dstCmap;    // the destination's colour map and its size
    uint32_t dstCmapSize;
    const void* table;  // conversion table, when the converter uses one
    uint32_t tableMask; // values indexing `table` are masked with it
};

using StripKernel = void (*)(const StripJob& job);

constexpr int kMaxListedFormats = 12;

struct Converter {
    const char* name;                     // the export's name, used in its reports
    const char* workerName;               // the name of its per-strip worker
    uint16_t destination;                 // format it sets (see destinationFor)
    uint16_t accepted[kMaxListedFormats]; // sources converted (0-terminated)
    uint16_t copied[kMaxListedFormats];   // sources handed to IMK_image_copy
    const char* refusal;                  // message for any other source
    bool outputAlignment;                 // destination alignment from the source's output alignment
    bool y16DataWidthCheck;               // IMK_Y16 sources need a data width of 8 or more
    bool describeRefuses;                 // refuse other sources even on a describe call
    const char* corruptMessage;
    // Destination format decided from the source (null: `destination`).
    uint16_t (*destinationFor)(uint32_t source);
    // After the format is set on the destination (colour map, data width).
    void (*extras)(uint32_t source, uint32_t destination, uint16_t keptDataWidth);
    // Checks of a source on every non-describe call after the format check.
    uint32_t (*sourceCheck)(const Converter& self, const tIMK_Image& source);
    // Preparation after the destination check (tables); runs while idle.
    uint32_t (*prepare)(const Converter& self, uint32_t source, uint32_t destination);
    // Checks of the worker on each strip (after the data check), or null.
    uint32_t (*workerCheck)(const Converter& self, const tIMK_Image& source, const tIMK_Image& destination);
    // The kernel for this pair, or null when the worker has no loop for it.
    StripKernel (*kernel)(const tIMK_Image& source, const tIMK_Image& destination);
    // Table the kernel reads, or null; `mask` limits the values that index it.
    const void* (*table)(const tIMK_Image& source, uint32_t* mask);
    StripState state{};
};

// A converter description with the common fields filled in.
Converter makeConverter(const char* name, const char* workerName, uint16_t destination,
                        std::initializer_list<uint16_t> accepted, std::initializer_list<uint16_t> copied,
                        const char* refusal,
                        StripKernel (*kernel)(const tIMK_Image& source, const tIMK_Image& destination));

// The per-strip worker's common part: refuses a source without data (and a
// null kernel), frees and allocates the destination's strip, runs the kernel.
uint32_t convertOneStrip(const char* workerName, uint32_t source, uint32_t destination, StripKernel kernel,
                         const void* table = nullptr, uint32_t tableMask = 0xFFFFFFFFu);

// The destination check every converter makes after the source check: the
// destination must exist and be another image than the source (a converter
// frees its destination's data before it reads the source's).
uint32_t checkDestinationHandle(const char* name, uint32_t source, uint32_t destination);

// One call of a converter: (source, destination, mode) as exported.
uint32_t runConverter(Converter& converter, uint32_t source, uint32_t destination, int32_t mode);

// The kernel of IMK_YUV422_to_RGB24, _BGR24 or _BGRX32 for that `format`,
// or null for any other.
StripKernel yuv422DirectKernel(uint16_t format);

// True when `format` is in the 0-terminated list.
bool listed(const uint16_t* list, uint16_t format);

} // namespace imk

// Defines the exported converter `name` over the description `converter`.
#define IMK_EXPORT_CONVERTER(name, converter)                                                                          \
    IMK_API uint32_t name(uint32_t source, uint32_t destination, int16_t mode)                                         \
    {                                                                                                                  \
        return imk::Guarded(#name, [&] { return imk::runConverter(converter, source, destination, mode); });           \
    }
