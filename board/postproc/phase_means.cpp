// The means of the four 2 x 2 sample phases over the central half of a
// buffer, for the white balance. Sampling starts on an even line and an
// even pixel, so that the phases are those of the buffer's pixel (0, 0),
// and each sum is divided by the number of samples it really holds.
#include "buffer_view.h"

using namespace qvk_postproc;

namespace {

// The central half of a dimension of n, from an even start: first and
// number of pairs (at least one).
struct Span {
    u32 first;
    u32 pairs;
};

Span Central(u32 n) { return {(n / 4) & ~1u, n / 4 == 0 ? 1 : n / 4}; }

template <typename T> void Sum(const BufferView& view, Span rows, Span columns, uint64_t sums[4])
{
    for (u32 p = 0; p < rows.pairs; ++p) {
        for (u32 half = 0; half < 2; ++half) {
            const T* s = reinterpret_cast<const T*>(view.Line(rows.first + 2 * p + half)) + columns.first;
            uint64_t even = 0, odd = 0;
            for (u32 i = 0; i < columns.pairs; ++i) {
                even += s[2 * i];
                odd += s[2 * i + 1];
            }
            sums[2 * half] += even;
            sums[2 * half + 1] += odd;
        }
    }
}

} // namespace

eStat QVK_GetMeanRGB_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32* pdwMean0, u32* pdwMean1, u32* pdwMean2,
                            u32* pdwMean3, ErrInfo* psErrInfo)
{
    constexpr const char* kName = "QVK_GetMeanRGB_Buffer";
    const BufferView view = ViewOf(psBuff, pBuffer);
    if (view.bits != 8 && view.bits != 16) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kBadBits, psErrInfo);
    }
    if (view.lines < 4 || view.pixels < 4) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "The buffer has fewer than 4 lines or 4 pixels per line", psErrInfo);
    }
    if (pdwMean0 == nullptr || pdwMean1 == nullptr || pdwMean2 == nullptr || pdwMean3 == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL result pointer", psErrInfo);
    }
    const Span rows = Central(view.lines), columns = Central(view.pixels);
    uint64_t sums[4] = {};
    if (view.bits == 8) {
        Sum<uint8_t>(view, rows, columns, sums);
    } else {
        Sum<uint16_t>(view, rows, columns, sums);
    }
    const uint64_t samples = uint64_t{rows.pairs} * columns.pairs;
    u32* out[4] = {pdwMean0, pdwMean1, pdwMean2, pdwMean3};
    for (u32 k = 0; k < 4; ++k) *out[k] = static_cast<u32>(sums[k] / samples);
    return QVL_OK;
}
