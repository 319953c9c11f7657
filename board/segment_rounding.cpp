// Segment rounding by depth and transfer size.
#include "segment_rounding.h"

namespace {

// Pixels added at 12 bits per pixel for r = 3L mod 2T.
u32 Add12(u32 r, u32 t)
{
    if (r == 0)
        return 0;
    if (t == 8)
        return (r % 2 == 1 || r >= 8) ? 1 : r == 2 ? 3 : 2;
    if (r >= 8)
        return 0;
    static constexpr u32 kAdd[8] = {0, 3, 2, 3, 2, 1, 2, 3};
    return kAdd[r];
}

// Pixels added at 24 bits per pixel for r = L mod T.
u32 Add24(u32 r, u32 t)
{
    if (r == 0)
        return 0;
    if (t != 8)
        return 1;
    static constexpr u32 kAdd[8] = {0, 2, 1, 3, 2, 1, 2, 1};
    return kAdd[r];
}

} // namespace

eStat QVD_TapXLengthRounding(u32* pdwLength, u32 dwBitsPerPixel, u32 dwBytesPerTransfer, ErrInfo* psErrInfo)
{
    u32& l = *pdwLength;
    const u32 t = dwBytesPerTransfer;
    switch (dwBitsPerPixel) {
    case 12:
        l += t == 0 ? 0 : Add12(3 * l % (2 * t), t);
        return QVL_OK;
    case 24:
        l += t == 0 ? 0 : Add24(l % t, t);
        return QVL_OK;
    case 48:
        if (t != 8) {
            QVL_ErrReport("QVD_TapXLengthRounding", QVL_ERR_NOT_IMPLEMENTED,
                          "48 bits per pixel on a 32-bit PCI bus: Not Implemented In This Release", psErrInfo);
            return QVL_ERR_NOT_IMPLEMENTED;
        }
        l += (l % 8 == 0 || l % 8 == 4) ? 0 : 1;
        return QVL_OK;
    default: {
        u32 q = dwBitsPerPixel == 0 ? 0 : 8 * t / dwBitsPerPixel;
        if (q > 1)
            l = (l + q - 1) / q * q;
        return QVL_OK;
    }
    }
}
