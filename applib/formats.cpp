#include "formats.h"

#include <array>

#include "qva.h"
#include "qvb.h"

namespace qva {
namespace {

// One row per format number: bits per pixel, planes, bits per component,
// bytes per pixel, plane kind (0 grey, 1 colour of 8 bits or less, 2 deeper
// colour). A row of zeros is a refused number; 0x20 (8-bit RGB planar) is a
// capture format only and has no answers of its own.
struct FormatRow {
    uint8_t bits, planes, componentBits, bytes, kind;
};

constexpr std::array<FormatRow, kLastCaptureFormat + 1> kRows{{
    {0, 0, 0, 0, 0},   // 0x00
    {8, 1, 8, 1, 0},   // 0x01 mono 8
    {16, 1, 16, 2, 0}, // 0x02 mono 16
    {32, 1, 32, 4, 0}, // 0x03 mono 32
    {0, 0, 0, 0, 0},   // 0x04
    {16, 3, 5, 2, 1},  // 0x05 RGB 15
    {16, 3, 5, 2, 1},  // 0x06 RGB 16
    {32, 3, 8, 4, 1},  // 0x07 XBGR 32
    {32, 3, 8, 4, 1},  // 0x08 BGRX 32
    {48, 3, 16, 6, 2}, // 0x09 RGB 48
    {16, 3, 5, 2, 1},  // 0x0A BGR 15
    {16, 3, 5, 2, 1},  // 0x0B BGR 16
    {32, 3, 8, 4, 1},  // 0x0C XRGB 32
    {32, 3, 8, 4, 1},  // 0x0D RGBX 32
    {48, 3, 16, 6, 2}, // 0x0E BGR 48
    {32, 3, 10, 4, 2}, // 0x0F RGB 32 (10 bits)
    {32, 3, 10, 4, 2}, // 0x10 BGR 32 (10 bits)
    {24, 3, 8, 3, 1},  // 0x11 RGB 24
    {24, 3, 8, 3, 1},  // 0x12 BGR 24
    {16, 1, 10, 2, 0}, // 0x13 mono 10
    {16, 1, 12, 2, 0}, // 0x14 mono 12
    {16, 1, 14, 2, 0}, // 0x15 mono 14
    {8, 1, 8, 1, 0},   // 0x16 Bayer 8
    {16, 1, 10, 2, 0}, // 0x17 Bayer 10
    {16, 1, 12, 2, 0}, // 0x18 Bayer 12
    {16, 1, 14, 2, 0}, // 0x19 Bayer 14
    {16, 1, 16, 2, 0}, // 0x1A Bayer 16
    {12, 1, 12, 2, 0}, // 0x1B mono 12 packed in pairs
    {48, 3, 12, 6, 2}, // 0x1C RGB 36
    {48, 3, 12, 6, 2}, // 0x1D BGR 36
    {16, 1, 8, 2, 0},  // 0x1E YUV 4:2:2
    {12, 1, 12, 2, 0}, // 0x1F mono 12 packed
    {24, 0, 0, 0, 0},  // 0x20 RGB planar (capture only)
}};

const FormatRow* RowOf(u32 n) { return n < kRows.size() && kRows[n].bits != 0 ? &kRows[n] : nullptr; }

} // namespace

u32 BitsPerPixel(u32 n)
{
    const FormatRow* row = RowOf(n);
    return row != nullptr ? row->bits : 0;
}

bool LineBytes(u32 n, u32 width, u32* bytes)
{
    const u32 bits = BitsPerPixel(n);
    if (bits == 0) return false;
    // Whole bytes; a 12-bit line of w pixels takes (3w + 1) / 2 bytes.
    return ScaledProduct(uint64_t{width} * bits + 7, 1, 8, bytes);
}

bool FormatAnswer(u32 selector, u32 userFormat, u32* answer)
{
    const FormatRow* row = RowOf(userFormat);
    if (row == nullptr || row->planes == 0) return false;
    switch (selector) {
    case QVA_CVB_PLANES:
        *answer = row->planes;
        return true;
    case QVA_CVB_COMPONENT_BITS:
        *answer = row->componentBits;
        return true;
    case QVA_CVB_PIXEL_BYTES:
    case QVA_CVB_PIXEL_BYTES_2:
        *answer = row->bytes;
        return true;
    case QVA_CVB_PLANE_KIND:
        *answer = row->kind;
        return true;
    default:
        return false;
    }
}

bool BayerFirstColour(u32 cameraColour, u32 x, u32 y, u32* colour)
{
    // The pattern of the camera's own first pixel; an odd column swaps the
    // pattern's columns, an odd line its lines.
    static constexpr u32 kPatterns[] = {QVB_BAYER_RGGB, QVB_BAYER_GRBG, QVB_BAYER_GBRG, QVB_BAYER_BGGR};
    u32 first;
    switch (cameraColour) {
    case 1:
    case 3:
    case QVL_CAM_SRC_COL + 1: // RGGB
        first = 0;
        break;
    case QVL_CAM_SRC_COL + 2: // GRBG
        first = 1;
        break;
    case QVL_CAM_SRC_COL + 3: // GBRG
        first = 2;
        break;
    case QVL_CAM_SRC_COL + 4: // BGGR
        first = 3;
        break;
    default:
        return false;
    }
    *colour = kPatterns[first ^ (x & 1u) ^ ((y & 1u) << 1)];
    return true;
}

bool SubSampled(u32 length, u32 subSampling, u32* out)
{
    // The same four values serve both axes: every pixel, every second,
    // fourth or eighth.
    constexpr u32 kNone = QVL_ACQ_XSUB + 1;
    if (subSampling < kNone || subSampling > kNone + 3) return false;
    const u32 shift = subSampling - kNone;
    *out = static_cast<u32>((uint64_t{length} + (1u << shift) - 1) >> shift);
    return true;
}

bool ScaledProduct(uint64_t a, uint64_t b, uint64_t c, u32* out)
{
    if (c == 0) return false;
    if (b != 0 && a > UINT64_MAX / b) return false;
    const uint64_t result = a * b / c;
    if (result > UINT32_MAX) return false;
    *out = static_cast<u32>(result);
    return true;
}

} // namespace qva
