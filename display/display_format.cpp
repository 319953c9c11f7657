// The display format: the desktop's pixel format matched against the rows
// the library can paint, and the bytes per pixel of a display format.
#include "display_record.h"
#include "qvl_formats.h"

namespace {

struct DesktopRow {
    bool paletteIndexed;
    DWORD bitCount;
    DWORD red, green, blue;
    u32 displayFormat;
    u32 paletted;
};

constexpr DesktopRow kRows[] = {
    {false, 32, 0xFF0000, 0xFF00, 0xFF, QVL_DST_FORMAT_BGRX32, 0},
    {false, 24, 0xFF0000, 0xFF00, 0xFF, QVL_DST_FORMAT_RGB24, 0},
    {false, 16, 0xF800, 0x7E0, 0x1F, QVL_DST_FORMAT_RGB16, 0},
    {false, 16, 0x7C00, 0x3E0, 0x1F, QVL_DST_FORMAT_RGB15, 0},
    {false, 8, 0xFF, 0, 0, QVL_DST_FORMAT_MONO8, 1},
    {true, 8, 0, 0, 0, QVL_DST_FORMAT_MONO8, 1},
};

bool Matches(const DesktopRow& row, const DDPIXELFORMAT& pf)
{
    if ((pf.dwFlags & DDPF_RGB) == 0 || pf.dwRGBBitCount != row.bitCount) {
        return false;
    }
    if ((pf.dwFlags & DDPF_PALETTEINDEXED8) != 0) {
        return row.paletteIndexed;
    }
    return !row.paletteIndexed && pf.dwRBitMask == row.red && pf.dwGBitMask == row.green && pf.dwBBitMask == row.blue;
}

} // namespace

eStat QvsSetDisplayFormat(tQvsDisp* display)
{
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(pf);
    if (display->primary->GetPixelFormat(&pf) != DD_OK) {
        QvsReport(display, "QVS_DRV_SetDisplayFormat", QVL_ERR_DIRECTDRAW_INIT_FAILED,
                  "Failed to get primary surface pixel format");
        return QVL_ERR_DIRECTDRAW_INIT_FAILED;
    }
    for (const DesktopRow& row : kRows) {
        if (Matches(row, pf)) {
            display->pixelFormat = pf;
            display->displayFormat = row.displayFormat;
            display->paletted = row.paletted;
            return 0;
        }
    }
    QvsReport(display, "QVS_DRV_SetDisplayFormat", QVL_ERR_DIRECTDRAW_INIT_FAILED,
              "Unsupported primary display surface format");
    return QVL_ERR_DIRECTDRAW_INIT_FAILED;
}

// Whole bytes of a pixel of the format list's row (qvl_formats.def): a
// packed 12-bit format counts one; a number no row has, one.
u32 QvsBytesPerPixel(u32 displayFormat)
{
    const qvl::DstFormat* row = qvl::DstFormatOfNumber(displayFormat & 0xFFu);
    return row != nullptr ? row->bits / 8 : 1;
}
