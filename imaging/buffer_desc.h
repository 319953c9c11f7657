// A buffer as the conversion code sees it: the values of its buffer-library
// parameters, each preset before it is read, so that a get that fails or
// writes nothing can never leave a value undefined.
#pragma once

#include "qvb.h"

#include <cstddef>
#include <cstdint>

namespace qvi {

struct BufferDesc {
    uint8_t* address = nullptr;
    uint32_t stride = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t format = 0; // the whole etQvlDstFormat value

    uint32_t formatNumber() const { return format & 0xFFu; }
    // Line y, with the stride rounded down to a multiple of the word size.
    uint8_t* line(uint32_t y, uint32_t wordSize = 1) const
    {
        return address + uint64_t(y) * (stride / wordSize * wordSize);
    }
    uint64_t bytes() const { return uint64_t(stride) * height; }
};

// One parameter read. Presets *value to 0 first; false when the get fails.
bool readWord(hQvbBuf h, etQvbParam id, uint32_t* value);
bool readPointer(hQvbBuf h, etQvbParam id, uint8_t** value);

// The ready flag, read into a pointer-sized variable preset to 0 (a library
// writing either a u32 or a full pointer is read correctly); a failed get
// counts as not ready.
bool isReady(hQvbBuf h);

// Reads address, stride, height, width and format (whichever `wanted` names)
// into *desc; false when any of those gets fails.
enum : unsigned {
    kAddress = 1u << 0,
    kStride = 1u << 1,
    kHeight = 1u << 2,
    kWidth = 1u << 3,
    kFormat = 1u << 4,
    kGeometry = kAddress | kStride | kHeight | kWidth,
    kAll = kGeometry | kFormat,
};
bool readDesc(hQvbBuf h, unsigned wanted, BufferDesc* desc);

} // namespace qvi
