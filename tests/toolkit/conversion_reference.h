// Straightforward per-pixel references for the converters, written from the
// documented rules, and helpers that run a converter over a whole image or
// strip by strip and collect the pixel bytes it wrote.
#pragma once

#include "toolkit_fixture.h"

#include <cmath>
#include <functional>
#include <random>

namespace ref {

struct Rgb {
    int r, g, b;
};

using Converter = uint32_t (*)(uint32_t, uint32_t, int16_t);

inline int floorDiv1024(int v) { return int(std::floor(v / 1024.0)); }
inline int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

inline uint32_t pixelBytes(uint16_t format)
{
    switch (format) {
    case IMK_Y8:
    case IMK_PALETTED:
    case IMK_RGB8:
        return 1;
    case IMK_Y16:
    case IMK_RGB16:
    case IMK_RGB15:
    case IMK_YUV422:
        return 2;
    case IMK_RGB24:
    case IMK_BGR24:
        return 3;
    default:
        return 4;
    }
}

// Bytes of a destination pixel that a converter writes (X bytes are not).
inline std::vector<int> writtenBytes(uint16_t format)
{
    switch (format) {
    case IMK_RGBX32:
    case IMK_BGRX32:
        return {0, 1, 2};
    case IMK_XBGR32:
    case IMK_XRGB32:
        return {1, 2, 3};
    default: {
        std::vector<int> all;
        for (uint32_t i = 0; i < pixelBytes(format); ++i) all.push_back(int(i));
        return all;
    }
    }
}

inline int word(const uint8_t* p) { return p[0] | p[1] << 8; }
inline void putWord(uint8_t* p, int w)
{
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
}

// Decoding of a source pixel to R, G, B.
inline Rgb decode(uint16_t format, const uint8_t* p, int dataWidth, const uint8_t* cmap)
{
    switch (format) {
    case IMK_Y8:
        return {p[0], p[0], p[0]};
    case IMK_Y16: {
        int g = (word(p) >> (dataWidth - 8)) & 0xFF;
        return {g, g, g};
    }
    case IMK_RGB24:
    case IMK_RGBX32:
        return {p[0], p[1], p[2]};
    case IMK_BGR24:
    case IMK_BGRX32:
        return {p[2], p[1], p[0]};
    case IMK_XBGR32:
        return {p[3], p[2], p[1]};
    case IMK_XRGB32:
        return {p[1], p[2], p[3]};
    case IMK_RGB16: {
        int w = word(p);
        return {(w >> 8) & 0xFF, (w >> 3) & 0xFF, (w << 3) & 0xFF};
    }
    case IMK_RGB15: {
        int w = word(p);
        return {(w >> 7) & 0xFF, (w >> 2) & 0xFF, (w << 3) & 0xFF};
    }
    case IMK_PALETTED:
        return {cmap[4 * p[0]], cmap[4 * p[0] + 1], cmap[4 * p[0] + 2]};
    default:
        ADD_FAILURE() << "no decoding for " << format;
        return {0, 0, 0};
    }
}

inline int rgb16(Rgb c) { return (c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3; }
inline int rgb15(Rgb c) { return (c.r & 0xF8) << 7 | (c.g & 0xF8) << 2 | c.b >> 3; }
inline int grey(Rgb c) { return std::min((77 * c.r + 150 * c.g + 29 * c.b) >> 8, 255); }

inline void encode(uint16_t format, Rgb c, uint8_t* p)
{
    switch (format) {
    case IMK_RGB24:
    case IMK_RGBX32:
        p[0] = uint8_t(c.r);
        p[1] = uint8_t(c.g);
        p[2] = uint8_t(c.b);
        break;
    case IMK_BGR24:
    case IMK_BGRX32:
        p[0] = uint8_t(c.b);
        p[1] = uint8_t(c.g);
        p[2] = uint8_t(c.r);
        break;
    case IMK_XBGR32:
        p[1] = uint8_t(c.b);
        p[2] = uint8_t(c.g);
        p[3] = uint8_t(c.r);
        break;
    case IMK_XRGB32:
        p[1] = uint8_t(c.r);
        p[2] = uint8_t(c.g);
        p[3] = uint8_t(c.b);
        break;
    case IMK_RGB16:
        putWord(p, rgb16(c));
        break;
    case IMK_RGB15:
        putWord(p, rgb15(c));
        break;
    case IMK_Y8:
        p[0] = uint8_t(grey(c));
        break;
    case IMK_RGB8:
        p[0] = uint8_t((c.r & 0xE0) | ((c.g & 0xE0) >> 3) | (c.b >> 6));
        break;
    default:
        ADD_FAILURE() << "no encoding for " << format;
    }
}

inline Rgb yuvToRgb(int y, int u, int v)
{
    u -= 128;
    v -= 128;
    return {clampByte(floorDiv1024(1024 * y + 1436 * v)), clampByte(floorDiv1024(1024 * y - 731 * v - 352 * u)),
            clampByte(floorDiv1024(1024 * y + 1815 * u))};
}

inline int yOf(Rgb c) { return std::min(floorDiv1024(306 * c.r + 601 * c.g + 117 * c.b), 255); }
inline int uOf(Rgb c) { return clampByte(floorDiv1024(512 * c.b - 339 * c.g - 173 * c.r) + 128); }
inline int vOf(Rgb c) { return clampByte(floorDiv1024(512 * c.r - 429 * c.g - 83 * c.b) + 128); }

// Nearest map entry, ties to the lowest index.
inline int closest(const uint8_t* cmap, int size, Rgb c)
{
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < size; ++i) {
        long d = long(c.r - cmap[4 * i]) * (c.r - cmap[4 * i]) + long(c.g - cmap[4 * i + 1]) * (c.g - cmap[4 * i + 1]) +
                 long(c.b - cmap[4 * i + 2]) * (c.b - cmap[4 * i + 2]);
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// A source image description with random pixel bytes.
struct Source {
    uint16_t format;
    uint32_t width, height;
    uint16_t dataWidth = 0;
    uint32_t alignment = 4;
    std::vector<uint8_t> bytes; // whole image, bytes per line x height
    uint32_t stride = 0;

    const uint8_t* pixel(uint32_t x, uint32_t y) const { return bytes.data() + y * stride + x * pixelBytes(format); }
};

inline uint32_t strideOf(uint16_t format, uint32_t width, uint32_t alignment)
{
    uint32_t raw = width * pixelBytes(format);
    return alignment ? (raw + alignment - 1) / alignment * alignment : raw;
}

inline Source randomSource(uint16_t format, uint32_t width, uint32_t height, uint16_t dataWidth = 0, uint32_t seed = 7)
{
    Source s{format, width, height, dataWidth, 4, {}, 0};
    s.stride = strideOf(format, width, s.alignment);
    std::mt19937 rng(seed + format);
    s.bytes.resize(size_t(s.stride) * height);
    for (auto& b : s.bytes) b = uint8_t(rng());
    return s;
}

// Pixel bytes of a destination, without line padding and with every byte a
// converter does not write set to 0.
inline std::vector<uint8_t> written(const uint8_t* data, uint16_t format, uint32_t width, uint32_t lines,
                                    uint32_t stride)
{
    uint32_t bpp = pixelBytes(format);
    std::vector<int> keep = writtenBytes(format);
    std::vector<uint8_t> out(size_t(width) * lines * bpp, 0);
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int k : keep) out[(size_t(y) * width + x) * bpp + k] = data[size_t(y) * stride + x * bpp + k];
    return out;
}

} // namespace ref

// Runs converters over images whole and strip by strip.
class ConversionTest : public ToolkitTest {
protected:
    // A source image holding `lines` lines of `src` per strip (first strip
    // filled), with the colour map of `cmapFrom` when given.
    uint32_t sourceImage(const ref::Source& src, uint32_t lines, uint32_t cmapFrom = 0)
    {
        uint32_t h = makeImage(src.format, src.width, src.height, src.alignment, src.dataWidth);
        if (cmapFrom) IMK_cmap_copy(cmapFrom, h);
        IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, lines);
        EXPECT_EQ(IMK_image_check(h), 0u);
        EXPECT_EQ(IMK_get_bytes_per_line(h), src.stride);
        EXPECT_EQ(IMK_image_malloc_a_strip(h), 0u);
        return h;
    }

    static void fill(uint32_t h, const ref::Source& src, uint32_t firstLine, uint32_t lines)
    {
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
        if (data == nullptr) return; // the failed allocation is reported
        std::copy_n(src.bytes.data() + size_t(firstLine) * src.stride, size_t(lines) * src.stride, data);
    }

    // Converts `src` in strips of `stripLines` (0 = whole image in one call)
    // and returns the written pixel bytes of every line, in order.
    std::vector<uint8_t> convert(ref::Converter converter, const ref::Source& src, uint32_t stripLines,
                                 uint16_t expectedFormat, uint32_t cmapFrom = 0,
                                 std::function<void(uint32_t)> prepareDestination = nullptr)
    {
        uint32_t lines = stripLines ? stripLines : src.height;
        uint32_t s = sourceImage(src, lines, cmapFrom);
        uint32_t d = IMK_image_create();
        if (prepareDestination) prepareDestination(d);
        std::vector<uint8_t> out;
        for (uint32_t first = 0; first < src.height; first += lines) {
            uint32_t n = std::min(lines, src.height - first);
            fill(s, src, first, n);
            EXPECT_EQ(converter(s, d, IMK_STRIP_PROCESS), 0u) << lastReport().function << ": " << lastReport().message;
            // Converters with strip state cut the last strip to the lines left;
            // IMK_convert_to_YUV422 keeps no state and converts each strip whole.
            if (converter != IMK_convert_to_YUV422) {
                EXPECT_EQ(IMK_get_lines_this_strip(s), n);
            }
            EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), uint32_t(expectedFormat));
            auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(d, IMK_PTR_DATA));
            if (data == nullptr) return {};
            auto part = ref::written(data, expectedFormat, src.width, n, IMK_get_bytes_per_line(d));
            out.insert(out.end(), part.begin(), part.end());
        }
        IMK_image_destroy(s);
        IMK_image_destroy(d);
        return out;
    }

    // Whole image and strips of 1, 7 and 64 lines must all give `expected`.
    void expectEveryStripSize(ref::Converter converter, const ref::Source& src, uint16_t expectedFormat,
                              const std::vector<uint8_t>& expected, uint32_t cmapFrom = 0,
                              std::function<void(uint32_t)> prepareDestination = nullptr)
    {
        for (uint32_t strip : {0u, 1u, 7u, 64u}) {
            EXPECT_EQ(convert(converter, src, strip, expectedFormat, cmapFrom, prepareDestination), expected)
                << "source format " << src.format << ", strip lines " << strip;
        }
    }
};
