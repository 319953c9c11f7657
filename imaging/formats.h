// Format numbers (the low byte of an etQvlDstFormat) and their memory layout
// as the converter reads and writes them.
#pragma once

#include <cstdint>
#include <cstring>

namespace qvi {

enum FormatNumber : uint8_t {
    kMono8 = 0x01,
    kMono16 = 0x02,
    kMono32 = 0x03,
    kRgb15 = 0x05,
    kRgb16 = 0x06,
    kXbgr32 = 0x07,
    kBgrx32 = 0x08,
    kRgb48 = 0x09,
    kBgr15 = 0x0A,
    kBgr16 = 0x0B,
    kXrgb32 = 0x0C,
    kRgbx32 = 0x0D,
    kBgr48 = 0x0E,
    kRgb32 = 0x0F,
    kBgr32 = 0x10,
    kRgb24 = 0x11,
    kBgr24 = 0x12,
    kMono10 = 0x13,
    kMono12 = 0x14,
    kMono14 = 0x15,
    kBayer8 = 0x16,
    kBayer10 = 0x17,
    kBayer12 = 0x18,
    kBayer14 = 0x19,
    kBayer16 = 0x1A,
    kMono12x2 = 0x1B,
    kRgb36 = 0x1C,
    kBgr36 = 0x1D,
    kYuv422 = 0x1E,
    kMono12b = 0x1F,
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
