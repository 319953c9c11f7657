// Spreading one field over the lines of a frame.
#include "buffer_view.h"

#include <cstring>

using namespace qvk_postproc;

eStat QVK_LineDouble_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwY0, u32 dwCount, u32 dwParity, ErrInfo* psErrInfo)
{
    const BufferView view = ViewOf(psBuff, pBuffer);
    if (uint64_t{dwY0} + dwCount > view.lines) {
        return QVD_Fail("QVK_LineDouble_Buffer", QVL_ERR_INTERNAL, kOutside, psErrInfo);
    }
    // F(k) is field line k (line Y0 + k), B(j) the j-th line from the
    // region's bottom. Copies run from the bottom up, each to a line below
    // its source, so that no field line is overwritten before it is copied.
    // Fewer than two lines hold no field line to spread.
    const u32 n = dwCount / 2;
    auto copy = [&](u32 fromBottom, u32 field) {
        const u32 to = dwY0 + dwCount - 1 - fromBottom, from = dwY0 + field;
        if (to != from) std::memcpy(view.Line(to), view.Line(from), view.stride);
    };
    if (n != 0 && dwParity == 1) {
        copy(0, n - 1);
        for (u32 j = 1; j < n; ++j) {
            copy(2 * j - 1, n - j);
            copy(2 * j, n - j);
        }
        copy(2 * n - 1, 0);
    } else {
        for (u32 j = 0; j < n; ++j) {
            copy(2 * j, n - 1 - j);
            copy(2 * j + 1, n - 1 - j);
        }
    }
    Mark(psBuff, QVK_STEP_LINE_DOUBLE);
    return QVL_OK;
}
