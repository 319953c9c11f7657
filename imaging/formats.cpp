#include "formats.h"

namespace qvi {

uint32_t wordSize(uint32_t format)
{
    switch (format) {
    case kMono16:
    case kRgb15:
    case kRgb16:
    case kRgb48:
    case kBgr15:
    case kBgr16:
    case kBgr48:
    case kMono10:
    case kMono12:
    case kMono14:
    case kBayer10:
    case kBayer12:
    case kBayer14:
    case kBayer16:
    case kRgb36:
    case kBgr36:
        return 2;
    case kMono32:
    case kRgb32:
    case kBgr32:
        return 4;
    default:
        return 1;
    }
}

uint64_t sourceLineBytes(uint32_t format, uint32_t width)
{
    switch (format) {
    case kMono8:
    case kBayer8:
        return width;
    case kMono12x2:
    case kMono12b:
        return (uint64_t(width) * 3 + 1) / 2;
    case kRgb24:
    case kBgr24:
        return uint64_t(width) * 3;
    case kMono32:
    case kXbgr32:
    case kBgrx32:
    case kXrgb32:
    case kRgbx32:
    case kRgb32:
    case kBgr32:
        return uint64_t(width) * 4;
    case kRgb48:
    case kBgr48:
    case kRgb36:
    case kBgr36:
        return uint64_t(width) * 6;
    default: // 16-bit words: mono, 15/16-bit colour, deep Bayer, YUV 4:2:2 pairs
        return uint64_t(width) * 2;
    }
}

} // namespace qvi
