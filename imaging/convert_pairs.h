// The table of format pairs the conversion entry knows.
#pragma once

#include <cstdint>

namespace qvi {

// Converts W x H pixels between two lines laid `pitch` bytes apart.
using PairFn = void (*)(const uint8_t* src, uint64_t srcPitch, uint8_t* dst, uint64_t dstPitch, uint32_t width,
                        uint32_t height);

struct PairConversion {
    uint16_t key = 0;             // source format number << 8 | destination format number
    uint8_t destinationBytes = 0; // bytes per destination pixel
    PairFn run = nullptr;         // null for a Bayer pair (demosaiced by its kernels)
};

// The pair for a key, or null when the pair is not implemented.
const PairConversion* findPair(uint16_t key);

} // namespace qvi
