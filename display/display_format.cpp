// The display format: the desktop's pixel format matched against the rows
// the library can paint, and the bytes per pixel of a display format.
#include "display_record.h"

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
        QvsReport(display, "QVS_DRV_SetDisplayFormat", QVL_ERR_DIRECTDRAW_INIT_FAILED, "Failed to get primary surface pixel format");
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
    QvsReport(display, "QVS_DRV_SetDisplayFormat", QVL_ERR_DIRECTDRAW_INIT_FAILED, "Unsupported primary display surface format");
    return QVL_ERR_DIRECTDRAW_INIT_FAILED;
}

u32 QvsBytesPerPixel(u32 displayFormat)
{
    switch (displayFormat & 0xFFu) {
    case 0x03:
    case 0x07:
    case 0x08:
    case 0x0C:
    case 0x0D:
    case 0x0F:
    case 0x10:
        return 4;
    case 0x04:
        return 8;
    case 0x09:
    case 0x0E:
    case 0x1C:
    case 0x1D:
        return 6;
    case 0x11:
    case 0x12:
    case 0x20:
        return 3;
    case 0x16:
    case 0x1B:
    case 0x1F:
        return 1;
    default: {
        u32 n = displayFormat & 0xFFu;
        return (n < 0x02 || n > 0x20) ? 1 : 2;
    }
    }
}
