// Mirroring the lines of a region: whole samples of 8, 16 and 32 bits,
// three-byte pixels, and packed 12-bit samples moved bit-exact.
#include "buffer_view.h"

#include <algorithm>
#include <utility>

using namespace qvk_postproc;

namespace {

// Each line is viewed as an array of T, so x0 and xl count samples, not bytes: for 16-bit samples,
// x0 = 3 starts at byte 6, and std::reverse swaps whole samples end for end.
template <typename T> void FlipLines(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl)
{
    for (u32 y = y0; y < y0 + yl; ++y) {
        T* s = reinterpret_cast<T*>(view.Line(y)) + x0;
        std::reverse(s, s + xl);
    }
}

void FlipLines24(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl)
{
    for (u32 y = y0; y < y0 + yl; ++y) {
        uint8_t* s = view.Line(y) + size_t(x0) * 3;
        // Pixel i swaps its three bytes with pixel j = xl - 1 - i. The loop stops at xl / 2, so
        // the middle pixel of an odd width stays where it is.
        for (u32 i = 0, j = xl - 1; i < xl / 2; ++i, --j) {
            std::swap_ranges(s + size_t(i) * 3, s + size_t(i) * 3 + 3, s + size_t(j) * 3);
        }
    }
}

// Each sample's 12 bits move into its partner's place; the bits of the
// samples outside the region, which may share a byte, stay.
void FlipLines12(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl)
{
    for (u32 y = y0; y < y0 + yl; ++y) {
        uint8_t* line = view.Line(y);
        for (u32 i = 0, j = xl - 1; i < xl / 2; ++i, --j) {
            // Both samples are read before either is written because adjacent partners share a
            // byte. With xl = 2, samples x0 and x0 + 1 share their middle byte, and Put12 keeps
            // the other sample's nibble in it.
            const u32 a = Get12(line, x0 + i), b = Get12(line, x0 + j);
            Put12(line, x0 + i, b);
            Put12(line, x0 + j, a);
        }
    }
}

} // namespace

eStat QVK_HFlipBuffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL, ErrInfo* psErrInfo)
{
    constexpr const char* kName = "QVK_HFlipBuffer";
    const BufferView view = ViewOf(psBuff, pBuffer);
    const u32 b = view.bits;
    if (b != 8 && b != 12 && b != 16 && b != 24 && b != 32) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadBits, psErrInfo);
    }
    if (!RegionInside(view, dwX0, dwXL, dwY0, dwYL)) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kOutside, psErrInfo);
    }
    // A width of 0 or 1 has nothing to reverse, but the flip step is still marked as done.
    if (dwXL > 1) {
        switch (b) {
        case 8:
            FlipLines<uint8_t>(view, dwX0, dwXL, dwY0, dwYL);
            break;
        case 12:
            FlipLines12(view, dwX0, dwXL, dwY0, dwYL);
            break;
        case 16:
            FlipLines<uint16_t>(view, dwX0, dwXL, dwY0, dwYL);
            break;
        case 24:
            FlipLines24(view, dwX0, dwXL, dwY0, dwYL);
            break;
        // After the bit-depth check above, only 32 bits reaches this case.
        default:
            FlipLines<uint32_t>(view, dwX0, dwXL, dwY0, dwYL);
            break;
        }
    }
    Mark(psBuff, QVK_STEP_FLIP);
    return QVL_OK;
}
