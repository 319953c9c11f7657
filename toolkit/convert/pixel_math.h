// Per-pixel arithmetic shared by the converters and the conversion tables.
// Everything here is inline so that the strip loops stay free of calls.
#pragma once

#include <algorithm>
#include <cstdint>

namespace imk {

struct Rgb {
    uint8_t r, g, b;
};

inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// YUV to RGB; shifts round towards minus infinity, results limited to 0..255.
// The chroma terms are shared by both pixels of a YUV 4:2:2 pair.
struct Chroma {
    int32_t r, g, b;
};
inline Chroma chromaOf(int32_t u, int32_t v)
{
    u -= 128;
    v -= 128;
    return {1436 * v, -731 * v - 352 * u, 1815 * u};
}
inline Rgb withLuma(int32_t y, Chroma c)
{
    int32_t luma = 1024 * y;
    return {clamp255((luma + c.r) >> 10), clamp255((luma + c.g) >> 10), clamp255((luma + c.b) >> 10)};
}
inline Rgb yuvToRgb(int32_t y, int32_t u, int32_t v) { return withLuma(y, chromaOf(u, v)); }

// RGB to Y, U, V (U and V offset by 128).
inline uint8_t rgbToY(int32_t r, int32_t g, int32_t b)
{
    return static_cast<uint8_t>(std::min((306 * r + 601 * g + 117 * b) >> 10, 255));
}
inline uint8_t rgbToU(int32_t r, int32_t g, int32_t b) { return clamp255(((512 * b - 339 * g - 173 * r) >> 10) + 128); }
inline uint8_t rgbToV(int32_t r, int32_t g, int32_t b) { return clamp255(((512 * r - 429 * g - 83 * b) >> 10) + 128); }

inline uint16_t packRgb16(Rgb c) { return static_cast<uint16_t>((c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3); }
inline uint16_t packRgb15(Rgb c) { return static_cast<uint16_t>((c.r & 0xF8) << 7 | (c.g & 0xF8) << 2 | c.b >> 3); }

// The toolkit's RGB16 and RGB15 decodings: each field moves to the top of its
// byte and keeps the neighbouring field's top bits below it.
inline Rgb unpackRgb16(uint32_t w) { return {uint8_t(w >> 8), uint8_t(w >> 3), uint8_t(w << 3)}; }
inline Rgb unpackRgb15(uint32_t w) { return {uint8_t(w >> 7), uint8_t(w >> 2), uint8_t(w << 3)}; }

// (77 R + 150 G + 29 B) >> 8: the weights sum to 256, so the sum fits 16 bits
// and the result never exceeds 255 (16-bit lanes vectorise twice as wide).
inline uint8_t greyOf(Rgb c) { return static_cast<uint8_t>(uint16_t(77 * c.r + 150 * c.g + 29 * c.b) >> 8); }

inline uint8_t packRgb8(Rgb c) { return static_cast<uint8_t>((c.r & 0xE0) | ((c.g & 0xE0) >> 3) | (c.b >> 6)); }

// Index of the YUV-to-RGB16/RGB15 tables and of the YUV-to-paletted table.
inline uint32_t yuvRgbTableIndex(uint32_t y, uint32_t u, uint32_t v)
{
    return ((y >> 1) << 12) | ((u >> 2) << 6) | (v >> 2);
}
inline uint32_t yuvPalettedTableIndex(uint32_t y, uint32_t u, uint32_t v)
{
    return ((y & 0xF8) << 7) | ((u & 0xF8) << 2) | (v >> 3);
}

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void putLe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace imk
