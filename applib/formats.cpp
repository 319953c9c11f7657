#include "formats.h"

#include "qva.h"
#include "qvb.h"
#include "qvl_formats.h"

namespace qva {
namespace {

// A format's row of the format list (qvl_formats.def): a capture-only format
// (8-bit RGB planar) has a size but no answers of its own; a reserved
// number is refused.
const qvl::DstFormat* RowOf(u32 n)
{
    const qvl::DstFormat* row = qvl::DstFormatOfNumber(n);
    return row != nullptr && row->use != qvl::DstFormatUse::RESERVED ? row : nullptr;
}

} // namespace

u32 BitsPerPixel(u32 n)
{
    const qvl::DstFormat* row = RowOf(n);
    return row != nullptr ? row->bits : 0;
}

bool LineBytes(u32 n, u32 width, u32* bytes)
{
    const u32 bits = BitsPerPixel(n);
    if (bits == 0) return false;
    // Whole bytes; a 12-bit line of w pixels takes (3w + 1) / 2 bytes.
    return ScaledProduct(uint64_t{width} * bits + 7, 1, 8, bytes);
}

// Bytes per pixel are the bits' whole bytes (a 12-bit sample takes 2); the
// plane kind is 0 for grey, 1 for colour of 8 bits or less, 2 for deeper.
bool FormatAnswer(u32 selector, u32 userFormat, u32* answer)
{
    const qvl::DstFormat* row = RowOf(userFormat);
    if (row == nullptr || row->use != qvl::DstFormatUse::USER) return false;
    switch (selector) {
    case QVA_CVB_PLANES:
        *answer = row->planes;
        return true;
    case QVA_CVB_COMPONENT_BITS:
        *answer = row->componentBits;
        return true;
    case QVA_CVB_PIXEL_BYTES:
    case QVA_CVB_PIXEL_BYTES_2:
        *answer = (row->bits + 7) / 8;
        return true;
    case QVA_CVB_PLANE_KIND:
        *answer = row->planes == 1 ? 0 : row->componentBits <= 8 ? 1 : 2;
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
