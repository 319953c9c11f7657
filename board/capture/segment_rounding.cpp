// Segment rounding by depth and transfer size.
#include "segment_rounding.h"

namespace {

// Pixels added at 12 bits per pixel for r = 3L mod 2T.
u32 Add12(u32 r, u32 t)
{
    // A zero remainder adds nothing. With 8-byte transfers the remainder runs from 0 to 15, so the
    // table is not used. With other transfer sizes a remainder of 8 or more adds nothing, and only
    // remainders below 8 index the 8-entry table.
    if (r == 0) return 0;
    if (t == 8) return (r % 2 == 1 || r >= 8) ? 1 : r == 2 ? 3 : 2;
    if (r >= 8) return 0;
    static constexpr u32 kAdd[8] = {0, 3, 2, 3, 2, 1, 2, 3};
    return kAdd[r];
}

// Pixels added at 24 bits per pixel for r = L mod T.
u32 Add24(u32 r, u32 t)
{
    if (r == 0) return 0;
    // With any transfer size other than 8, a non-zero remainder adds one pixel. With 8-byte
    // transfers the remainder is below 8 and indexes the table.
    if (t != 8) return 1;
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
        // A zero transfer size leaves the length unchanged, so nothing is taken modulo zero.
        // Example with t = 8 and l = 10: 3 × 10 = 30, and 30 mod 16 = 14, which is 8 or more, so
        // one pixel is added and l becomes 11.
        l += t == 0 ? 0 : Add12(3 * l % (2 * t), t);
        return QVL_OK;
    case 24:
        // Example with t = 4 and l = 10: 10 mod 4 = 2, so Add24 returns 1 and l becomes 11.
        l += t == 0 ? 0 : Add24(l % t, t);
        return QVL_OK;
    case 48:
        // At 48 bits per pixel only 8-byte transfers are handled. Any other size is refused and
        // the length is left as it was.
        if (t != 8) {
            QVL_ErrReport("QVD_TapXLengthRounding", QVL_ERR_NOT_IMPLEMENTED,
                          "48 bits per pixel on a 32-bit PCI bus: Not Implemented In This Release", psErrInfo);
            return QVL_ERR_NOT_IMPLEMENTED;
        }
        // Example: l = 6 gives 6 mod 8 = 6, so l becomes 7. Lengths of 8 and 12 stay as they are.
        l += (l % 8 == 0 || l % 8 == 4) ? 0 : 1;
        return QVL_OK;
    default: {
        // q is pixels per transfer. Example: at 8 bits with t = 4, q = 4, and l = 10 rounds up to
        // 12. A zero depth, or a q of 0 or 1, leaves the length unchanged.
        u32 q = dwBitsPerPixel == 0 ? 0 : 8 * t / dwBitsPerPixel;
        if (q > 1) l = (l + q - 1) / q * q;
        return QVL_OK;
    }
    }
}

namespace {

u32 RoundUp(uint64_t value, uint64_t multiple)
{
    // A zero multiple returns the value as it is. The sum is formed in 64 bits before dividing.
    return multiple == 0 ? static_cast<u32>(value) : static_cast<u32>((value + multiple - 1) / multiple * multiple);
}

} // namespace

eStat QVD_LineRounding(u32* pdwLineBytes, u32 dwBitsPerPixel, u32 dwTaps, u32 dwBytesPerTransfer, u32 fLibrary,
                       ErrInfo* psErrInfo)
{
    // Errors are reported under the name of the ring rebuild that calls this.
    const char* fn = "QVD_L2R_RiscCalculate";
    u32& x = *pdwLineBytes;
    // A tap count of zero is treated as one.
    const uint64_t t = dwBytesPerTransfer, taps = dwTaps != 0 ? dwTaps : 1;
    // A zero transfer size or depth is refused before anything is divided by it.
    if (t == 0 || dwBitsPerPixel == 0) {
        QVL_ErrReport(fn, QVL_ERR_INTERNAL, "Invalid PCI DMA transfer size", psErrInfo);
        return QVL_ERR_INTERNAL;
    }
    if (fLibrary) {
        uint64_t rounded;
        if (dwBitsPerPixel == 12 || dwBitsPerPixel == 24 || dwBitsPerPixel == 48) {
            // Example at 12 bits, 2 taps, t = 8: the multiple is 2 × 8 × 12 / 8 = 24 bytes, so a
            // 100-byte line becomes 120.
            rounded = RoundUp(x, taps * t * dwBitsPerPixel / 8);
        } else {
            // Example at 16 bits, t = 4, 2 taps: q = 2 and a 10-byte line holds 5 pixels. These
            // round up to 8 pixels, giving 16 bytes. When q = 0 (depth above 8 × t bits) the line
            // is left unchanged.
            uint64_t q = 8 * t / dwBitsPerPixel;
            uint64_t pixels = uint64_t(x) * 8 / dwBitsPerPixel;
            rounded = q == 0 ? x : RoundUp(pixels, taps * q) * dwBitsPerPixel / 8;
        }
        if (rounded > 0xFFFFFFFFull) {
            QVL_ErrReport(fn, QVL_ERR_OUT_OF_RANGE, "Line length out of range", psErrInfo);
            return QVL_ERR_OUT_OF_RANGE;
        }
        x = static_cast<u32>(rounded);
    }
    // Rounding by pixels can still miss whole transfers. Example at 10 bits, t = 4: q = 3, and an
    // 8-byte line holds 6 pixels, which stay 6. That gives 7 bytes, which is not a multiple of 4,
    // so the line ends in the internal error below.
    if (x % t == 0) return QVL_OK;
    if (!fLibrary) {
        // The suggested length is the next multiple. Example: x = 100 with t = 8 suggests 104.
        QVL_ErrReportFormat(fn, QVL_ERR_INCOMPATIBLE, psErrInfo,
                            "User Allocated Buffer X Length [%d] must be a multiple of the PCI DMA transfer size "
                            "[%d], try [%d]",
                            x, dwBytesPerTransfer, RoundUp(x, t));
        return QVL_ERR_INCOMPATIBLE;
    }
    QVL_ErrReportFormat(fn, QVL_ERR_INTERNAL, psErrInfo,
                        "The number of bytes per line [%d] must be a multiple of the PCI DMA transfer size [%d]", x,
                        dwBytesPerTransfer);
    return QVL_ERR_INTERNAL;
}

eStat QVD_EvenTransferLine(u32* pdwLineBytes, u32 dwBytesPerTransfer, u32 fLibrary, ErrInfo* psErrInfo)
{
    // A zero transfer size is accepted unchanged.
    if (dwBytesPerTransfer == 0) return QVL_OK;
    // A partial transfer is not counted. Example with t = 8: both 24 and 28 bytes give n = 3,
    // which is odd, so a library line becomes 32 and a caller line is refused with 32 suggested.
    // An n of zero counts as even.
    u32 n = *pdwLineBytes / dwBytesPerTransfer;
    if (n % 2 == 0) return QVL_OK;
    if (!fLibrary) {
        QVL_ErrReportFormat("QVD_L2R_RiscCalculate", QVL_ERR_INCOMPATIBLE, psErrInfo,
                            "User Allocated Buffer X Length [%d] is too small to allow an even number of PCI DMA "
                            "transfers per line, try [%d]",
                            *pdwLineBytes, (n + 1) * dwBytesPerTransfer);
        return QVL_ERR_INCOMPATIBLE;
    }
    *pdwLineBytes = (n + 1) * dwBytesPerTransfer;
    return QVL_OK;
}
