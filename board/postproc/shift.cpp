// Shifting the samples of a region to another bit alignment.
#include "buffer_view.h"

#include <cstring>

using namespace qvk_postproc;

namespace {

// Shifts the xl samples from sample x0 of each line y0 .. y0 + yl - 1 in place: a positive shift
// moves bits up, a negative one moves them down. The magnitude is taken in 64 bits, so a shift of
// INT32_MIN does not overflow when negated.
template <typename T> void ShiftLines(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, i32 shift)
{
    // Counts are taken modulo 32; a sample narrower than 32 bits loses every
    // bit shifted past its width.
    const u32 count = static_cast<u32>(shift < 0 ? -int64_t{shift} : shift) % 32;
    for (u32 y = y0; y < y0 + yl; ++y) {
        T* s = reinterpret_cast<T*>(view.Line(y)) + x0;
        if (shift > 0) {
            // The shift is done on a 64-bit value and then cut to T, so the high bits drop: an
            // 8-bit 0xF0 shifted by 2 gives 0x3C0 and is stored as 0xC0.
            for (u32 i = 0; i < xl; ++i) s[i] = static_cast<T>(uint64_t{s[i]} << count);
        } else {
            for (u32 i = 0; i < xl; ++i) s[i] = static_cast<T>(s[i] >> count);
        }
    }
}

} // namespace

eStat QVK_ShiftBuffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL, i32 iShift,
                      ErrInfo* psErrInfo)
{
    constexpr const char* kName = "QVK_ShiftBuffer";
    // A zero shift returns at once, with no checks and no step mark set.
    if (iShift == 0) {
        return QVL_OK;
    }
    const BufferView view = ViewOf(psBuff, pBuffer);
    if (view.bits != 8 && view.bits != 16 && view.bits != 32) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadBits, psErrInfo);
    }
    if (!RegionInside(view, dwX0, dwXL, dwY0, dwYL)) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kOutside, psErrInfo);
    }
    // Only 8, 16 or 32 bits get past the check above, so the default case is always 32-bit.
    switch (view.bits) {
    case 8:
        ShiftLines<uint8_t>(view, dwX0, dwXL, dwY0, dwYL, iShift);
        break;
    case 16:
        ShiftLines<uint16_t>(view, dwX0, dwXL, dwY0, dwYL, iShift);
        break;
    default:
        ShiftLines<uint32_t>(view, dwX0, dwXL, dwY0, dwYL, iShift);
        break;
    }
    Mark(psBuff, QVK_STEP_SHIFT);
    return QVL_OK;
}
