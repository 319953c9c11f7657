// What the image routines share: the buffer's geometry from its record, the
// check that a region lies inside the buffer, line addresses, and the
// samples of packed 12-bit lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/models.h"
#include "postproc.h"

// A routine built twice, for processors with AVX2 and for any other, the
// build chosen once at load time; not under the thread sanitizer, whose
// runtime is not ready yet when that choice is made, nor by clang, which
// does not clone templates.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define QVK_VECTOR_CLONES
#else
#define QVK_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#endif

namespace qvk_postproc {

constexpr const char* kBadBits = "Unsupported number of bits per pixel";
constexpr const char* kBadType = "Unsupported QVL_CAM_HTAP_TYPE";
constexpr const char* kOutside = "Region lies outside the buffer";

// A buffer as its record describes it.
struct BufferView {
    uint8_t* base;
    u32 stride; // bytes per line
    u32 lines;
    u32 bits;   // bits per pixel
    u32 pixels; // pixels per line: stride x 8 / bits

    uint8_t* Line(u32 y) const { return base + size_t(y) * stride; }
};

inline BufferView ViewOf(const QvkBuffInfo* record, void* address)
{
    const u32 bits = record->dwBitsPerPixel;
    const u32 pixels = bits == 0 ? 0 : static_cast<u32>(uint64_t{record->dwBufferXLength} * 8 / bits);
    return {static_cast<uint8_t*>(address), record->dwBufferXLength, record->dwBufferYLength, bits, pixels};
}

// The region X0, XL, Y0, YL lies inside the buffer, in 64 bits so that no
// sum wraps.
inline bool RegionInside(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl)
{
    return uint64_t{x0} + xl <= view.pixels && uint64_t{y0} + yl <= view.lines;
}

inline void Mark(QvkBuffInfo* record, QvkStepMark mark) { record->dwStepDone[mark] = 1; }

// Sample x of a packed 12-bit line.
inline u32 Get12(const uint8_t* line, u32 x)
{
    const uint8_t* at = line + size_t(x) / 2 * 3;
    return (x & 1) == 0 ? (u32(at[0]) << 4) | (at[1] >> 4) : (u32(at[1] & 0x0F) << 8) | at[2];
}

inline void Put12(uint8_t* line, u32 x, u32 value)
{
    uint8_t* at = line + size_t(x) / 2 * 3;
    if ((x & 1) == 0) {
        at[0] = static_cast<uint8_t>(value >> 4);
        at[1] = static_cast<uint8_t>((at[1] & 0x0F) | ((value & 0x0F) << 4));
    } else {
        at[1] = static_cast<uint8_t>((at[1] & 0xF0) | ((value >> 8) & 0x0F));
        at[2] = static_cast<uint8_t>(value);
    }
}

// Bytes of a packed 12-bit line that samples x0 .. x0 + count - 1 touch,
// from the byte sample x0 starts in.
inline u32 PackedSpan(u32 x0, u32 count)
{
    if (count == 0) return 0;
    const u32 last = x0 + count - 1;
    return last / 2 * 3 + ((last & 1) == 0 ? 2 : 3) - x0 / 2 * 3;
}

} // namespace qvk_postproc
