// Geometry checks shared by the conversion entry and the kernels, all in
// 64 bits, so that no image of any size makes a kernel read or write outside
// its buffers.
#pragma once

#include "buffer_desc.h"

namespace qvi {

// The source's pitch holds one line of `lineBytes` bytes.
inline bool sourceFits(const BufferDesc& s, uint32_t wordSize, uint64_t lineBytes)
{
    return uint64_t(s.stride / wordSize * wordSize) >= lineBytes;
}

// The destination holds `height` lines of `lineBytes` bytes at its pitch
// (and so also its stride x height covers height x lineBytes bytes).
inline bool destinationFits(const BufferDesc& d, uint32_t wordSize, uint64_t lineBytes, uint32_t height)
{
    return d.height >= height && uint64_t(d.stride / wordSize * wordSize) >= lineBytes;
}

} // namespace qvi
