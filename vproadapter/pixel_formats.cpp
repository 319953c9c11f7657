/*
 * Maps a capture destination format to the host's pixel code, its bytes per pixel and the routine
 * that copies a frame into the host's buffer. The lookup searches a fixed table in order. A format
 * not in the table returns false with all three outputs zeroed.
 */
#include <cstring>

#include "adapter_channel.h"

namespace vpro {
namespace {

void CopyImage(void* destination, const void* source, u32 lines, u32 lineBytes, u32 sourceStride)
{
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    // Packed source rows take one memcpy. Otherwise each row is copied alone and the padding is
    // dropped: 640-byte rows at a stride of 1024 skip 384 bytes each, and the destination rows
    // stay packed.
    if (sourceStride == lineBytes) {
        std::memcpy(to, from, size_t(lines) * lineBytes);
        return;
    }
    // The size_t casts keep the offsets from overflowing 32 bits on large frames.
    for (u32 y = 0; y < lines; ++y) std::memcpy(to + size_t(y) * lineBytes, from + size_t(y) * sourceStride, lineBytes);
}

struct FormatRow {
    u32 captureFormat, hostCode, bytesPerPixel;
    CopyRoutine copy;
};

// The formats the host takes; every other capture format is not supported.
constexpr FormatRow kPixelFormatMap[] = {
    {QVL_DST_FORMAT_MONO8, 0, 1, CopyImage},       {QVL_DST_FORMAT_MONO10, 12, 2, CopyImage},
    {QVL_DST_FORMAT_MONO12, 13, 2, CopyImage},     {QVL_DST_FORMAT_MONO14, 16, 2, CopyImage},
    {QVL_DST_FORMAT_MONO16, 9, 2, CopyImage},      {QVL_DST_FORMAT_BAYER8, 4, 1, CopyImage},
    {QVL_DST_FORMAT_RGB8_PLANAR, 2, 3, CopyImage},
};

} // namespace

bool PixelFormatOf(u32 captureFormat, u32* hostCode, CopyRoutine* copy, u32* bytesPerPixel)
{
    for (const FormatRow& row : kPixelFormatMap)
        if (row.captureFormat == captureFormat) {
            *hostCode = row.hostCode;
            *copy = row.copy;
            *bytesPerPixel = row.bytesPerPixel;
            return true;
        }
    *hostCode = 0;
    *copy = nullptr;
    *bytesPerPixel = 0;
    return false;
}

} // namespace vpro
