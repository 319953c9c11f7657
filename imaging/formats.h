// Format numbers (the low byte of an etQvlDstFormat) and their memory layout
// as the converter reads and writes them (the format list, qvl_formats.def).
#pragma once

#include <cstdint>
#include <cstring>

#include "qvl_formats.h"

namespace qvi {

enum FormatNumber : uint8_t {
    kMono8 = qvl::dst::MONO8,
    kMono16 = qvl::dst::MONO16,
    kMono32 = qvl::dst::MONO32,
    kRgb15 = qvl::dst::RGB15,
    kRgb16 = qvl::dst::RGB16,
    kXbgr32 = qvl::dst::XBGR32,
    kBgrx32 = qvl::dst::BGRX32,
    kRgb48 = qvl::dst::RGB48,
    kBgr15 = qvl::dst::BGR15,
    kBgr16 = qvl::dst::BGR16,
    kXrgb32 = qvl::dst::XRGB32,
    kRgbx32 = qvl::dst::RGBX32,
    kBgr48 = qvl::dst::BGR48,
    kRgb32 = qvl::dst::RGB32,
    kBgr32 = qvl::dst::BGR32,
    kRgb24 = qvl::dst::RGB24,
    kBgr24 = qvl::dst::BGR24,
    kMono10 = qvl::dst::MONO10,
    kMono12 = qvl::dst::MONO12,
    kMono14 = qvl::dst::MONO14,
    kBayer8 = qvl::dst::BAYER8,
    kBayer10 = qvl::dst::BAYER10,
    kBayer12 = qvl::dst::BAYER12,
    kBayer14 = qvl::dst::BAYER14,
    kBayer16 = qvl::dst::BAYER16,
    kMono12x2 = qvl::dst::MONO12X2,
    kRgb36 = qvl::dst::RGB36,
    kBgr36 = qvl::dst::BGR36,
    kYuv422 = qvl::dst::YUV422,
    kMono12b = qvl::dst::MONO12B,
};

constexpr bool isBayer(uint32_t f) { return f >= kBayer8 && f <= kBayer16; }
constexpr uint32_t bayerDepth(uint32_t f) { return f == kBayer8 ? 8 : 10 + 2 * (f - kBayer10); }

// Bytes of a line of `width` pixels of a source format (packed 12-bit
// formats: two samples in three bytes, an odd last sample in two).
uint64_t sourceLineBytes(uint32_t format, uint32_t width);
// The multiple to which a buffer's stride is rounded down to give its pitch.
uint32_t wordSize(uint32_t format);

// Little-endian word access at any alignment.
inline uint32_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store16(uint8_t* p, uint32_t v)
{
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

} // namespace qvi
