// White balance of a LUT record: the gain and offset that bring a measured
// level to a target level through the record's curve.
#include <algorithm>

#include "common/err_info.h"
#include "lut.h"

eStat QVD_LutWhiteBalance(u32 measured, u32 target, QvdLutLog* record, u32 bits)
{
    if (record == nullptr || bits < 8 || bits > 16 || record->dwGamma == 0 || record->pwTable == nullptr ||
        record->dwEntries < (1u << bits)) {
        return QVL_ERR_INTERNAL;
    }
    const int64_t n = int64_t{1} << bits;
    // The first input whose output reaches the measured level.
    int64_t x = 0;
    if (record->pwTable[0] < measured) {
        x = 1;
        while (x < n && record->pwTable[x] < measured) ++x;
    }
    const int64_t y = QVK_LutGammaLevel(static_cast<u32>(x), bits, record->dwGamma);
    const int64_t t = target, half = n / 2;
    const int64_t gain = y == 0 ? 0 : t * 100 / y;
    const int64_t shifted = ((y == 0 ? half * t : half * t / y) - half) >> (bits - 8);
    record->dwGain = static_cast<u32>(std::clamp<int64_t>(gain, 0, 200));
    record->dwOffset = static_cast<u32>(std::clamp<int64_t>(shifted + 100, 0, 200));
    return QVL_OK;
}
