// Conversion of an image into a Windows DIB held in another image: a
// 40-byte information header, then 24-bit rows (blue, green, red) stored
// bottom-up, each padded to a multiple of 4 bytes.
#include "barrier.h"
#include "conversion_tables.h"
#include "files/image_file.h"
#include "pixel_math.h"
#include "strip_kernels.h"

#include <cstring>

#if IMK_WIDE_LOOPS
#include <immintrin.h>
#endif

namespace {

using imk::fail;

constexpr const char* kName = "IMK_convert_to_DIB_w31";
constexpr uint32_t kInfoHeader = 40;

bool accepted(uint16_t format)
{
    switch (format) {
    case IMK_RGB15:
    case IMK_RGB16:
    case IMK_RGB24:
    case IMK_BGR24:
    case IMK_RGBX32:
    case IMK_BGRX32:
    case IMK_XBGR32:
    case IMK_YUV422:
    case IMK_Y8:
    case IMK_Y16:
    case IMK_RGB8:
    case IMK_PALETTED:
        return true;
    default:
        return false;
    }
}

void put(uint8_t* out, uint8_t b, uint8_t g, uint8_t r)
{
    out[0] = b;
    out[1] = g;
    out[2] = r;
}

void putRgb(uint8_t* out, imk::Rgb c) { put(out, c.b, c.g, c.r); }

// One YUV 4:2:2 line: by arithmetic, or through table 203 (RGB16 results).
void yuvLine(const uint8_t* in, uint32_t width, const uint16_t* table, uint8_t* out)
{
    auto pixel = [table](uint8_t* o, uint32_t y, uint32_t u, uint32_t v) {
        if (table)
            putRgb(o, imk::unpackRgb16(table[imk::yuvRgbTableIndex(y, u, v)]));
        else
            putRgb(o, imk::yuvToRgb(y, u, v));
    };
    uint32_t x = 0;
    for (; x + 1 < width; x += 2, in += 4, out += 6) {
        pixel(out, in[0], in[1], in[3]);
        pixel(out + 3, in[2], in[1], in[3]);
    }
    // An odd last pixel takes the V of the pair before it (neutral if none).
    if (x < width) pixel(out, in[0], in[1], width > 1 ? in[-1] : 128);
}

uint8_t y16ToByte(uint16_t sample, uint32_t dataWidth)
{
    return dataWidth >= 8 ? uint8_t(sample >> (dataWidth - 8)) : uint8_t(sample << (8 - dataWidth));
}

#if IMK_WIDE_LOOPS
// RGB24 to B, G, R four pixels a step: 16 bytes are loaded and stored and
// the first 12 are the step's (the next step writes the other 4), so the
// loop stops while a full load and store still lie inside the line; returns
// the pixels done.
__attribute__((target("ssse3"))) uint32_t swapRgb24Ssse3(const uint8_t* in, uint32_t width, uint8_t* out)
{
    const __m128i reverse = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    uint32_t x = 0;
    for (; x + 6 <= width; x += 4, in += 12, out += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, reverse));
    }
    return x;
}
#endif

// RGB24 to the DIB's B, G, R: each 3-byte pixel reversed.
void swapRgb24Line(const uint8_t* in, uint32_t width, uint8_t* out)
{
    uint32_t x = 0;
#if IMK_WIDE_LOOPS
    if (imk::useWideLoops()) x = swapRgb24Ssse3(in, width, out);
#endif
    for (in += 3 * x, out += 3 * x; x < width; ++x, in += 3, out += 3) put(out, in[2], in[1], in[0]);
}

// One line of any accepted format but YUV 4:2:2 into B, G, R bytes; the
// format is chosen once per line.
void convertLine(const tIMK_Image& src, const uint8_t* in, const uint16_t* table, uint8_t* out)
{
    const uint32_t w = src.width;
    const uint8_t* cmap = src.cmap;
    switch (src.format) {
    case IMK_YUV422:
        yuvLine(in, w, table, out);
        return;
    case IMK_RGB24:
        swapRgb24Line(in, w, out);
        return;
    case IMK_BGR24:
        std::memmove(out, in, size_t(w) * 3); // the source may be the destination
        return;
    case IMK_Y8:
        for (uint32_t x = 0; x < w; ++x, out += 3) put(out, in[x], in[x], in[x]);
        return;
    case IMK_Y16:
        for (uint32_t x = 0; x < w; ++x, out += 3) {
            uint16_t s;
            std::memcpy(&s, in + 2 * x, 2);
            const uint8_t v = y16ToByte(s, src.data_width);
            put(out, v, v, v);
        }
        return;
    case IMK_RGB15:
        for (uint32_t x = 0; x < w; ++x, out += 3) putRgb(out, imk::unpackRgb15(imk::le16(in + 2 * x)));
        return;
    case IMK_RGB16:
        for (uint32_t x = 0; x < w; ++x, out += 3) putRgb(out, imk::unpackRgb16(imk::le16(in + 2 * x)));
        return;
    case IMK_RGBX32:
        for (uint32_t x = 0; x < w; ++x, out += 3) put(out, in[4 * x + 2], in[4 * x + 1], in[4 * x]);
        return;
    case IMK_BGRX32:
        for (uint32_t x = 0; x < w; ++x, out += 3) put(out, in[4 * x], in[4 * x + 1], in[4 * x + 2]);
        return;
    case IMK_XBGR32:
        for (uint32_t x = 0; x < w; ++x, out += 3) put(out, in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]);
        return;
    default: // paletted and RGB8: the colour-map entry
        for (uint32_t x = 0; x < w; ++x, out += 3) {
            const uint8_t* e = cmap + 4 * in[x];
            put(out, e[2], e[1], e[0]);
        }
    }
}

// The source line that becomes picture line `y`: fields stored one after
// the other are interleaved (field word 4 starts with the second half).
uint32_t sourceLine(const tIMK_Image& src, uint32_t y)
{
    bool fields = (src.field == 4 || src.field == 5) && (src.format == IMK_Y8 || src.format == IMK_Y16);
    if (!fields) return y;
    uint32_t half = src.height / 2;
    if (y >= 2 * half) return y; // the odd last line of an odd height
    bool second = (y % 2 == 0) == (src.field == 4);
    return y / 2 + (second ? half : 0);
}

// The 40-byte information header: size, width, height, one plane, 24 bits,
// the rest zero.
void writeHeader(uint8_t* header, uint32_t width, uint32_t height)
{
    std::memset(header, 0, kInfoHeader);
    IMK_mput_ui32i(header, kInfoHeader);
    IMK_mput_ui32i(header + 4, width);
    IMK_mput_ui32i(header + 8, height);
    IMK_mput_ui16i(header + 12, 1);
    IMK_mput_ui16i(header + 14, 24);
}

uint32_t convertPixels(uint32_t destination, const tIMK_Image& src)
{
    if (src.data == nullptr) return fail(kName, IMK_ERR_CORRUPT_IMAGE, "No image data");
    const uint16_t* table = nullptr;
    tIMK_Image& dst = *imk::record(destination);
    if (src.format == IMK_YUV422 && (dst.flags & IMK_FLAG_LUT)) {
        if (uint32_t code = imk::ensureConversionTable(IMK_LUT_YUV422_TO_RGB16, destination, kName)) return code;
        table = static_cast<const uint16_t*>(imk::conversionTable(IMK_LUT_YUV422_TO_RGB16));
    }
    // The strip of the frame before is kept while the geometry holds: every
    // byte of the header and the rows is written below, so nothing is
    // cleared first.
    dst.lines_in_strip = src.height + kInfoHeader / dst.bytes_per_line + 1;
    uint32_t code = imk::renewStrip(destination);
    dst.lines_in_strip = src.height;
    if (code) return code;
    writeHeader(dst.data, src.width, src.height);
    uint8_t* rows = dst.data + kInfoHeader;
    const size_t pixelBytes = size_t(src.width) * 3;
    const size_t padding = dst.bytes_per_line - pixelBytes;
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = src.data + uint64_t(src.bytes_per_line) * sourceLine(src, y);
        uint8_t* out = rows + uint64_t(dst.bytes_per_line) * (src.height - 1 - y);
        convertLine(src, in, table, out);
        if (padding != 0) std::memset(out + pixelBytes, 0, padding);
    }
    if (src.field == 4 || src.field == 5) dst.field = 0;
    return 0;
}

uint32_t describeDestination(uint32_t source, uint32_t destination, uint32_t flags)
{
    if (uint32_t code = IMK_image_copy_parameters(source, destination)) return code;
    tIMK_Image& dst = *imk::record(destination);
    dst.alignment = 4;
    imk::setFormat(destination, IMK_BGR24);
    dst.flags |= flags | IMK_FLAG_DIB;
    if (uint32_t code = IMK_image_check(destination)) return fail(kName, code, "Corrupt image");
    if (!imk::geometryFits(dst.width, dst.height + 1, 24, 4))
        return fail(kName, IMK_ERR_NOT_SUPPORTED, "Image too large");
    return 0;
}

uint32_t convertToDib(uint32_t source, uint32_t destination, uint32_t flags, int16_t mode)
{
    if (uint32_t code = IMK_image_check(source)) return fail(kName, code, "Corrupt image");
    tIMK_Image& src = *imk::record(source);
    if (src.lines_in_strip == 0) {
        uint32_t code = IMK_image_copy_parameters(source, destination);
        if (tIMK_Image* dst = imk::record(destination)) dst->flags |= flags | IMK_FLAG_DIB;
        return code;
    }
    if (src.lines_in_strip != src.height) return fail(kName, IMK_ERR_NOT_SUPPORTED, imk::kWholeImageOnly);
    if (src.format == IMK_BGR24 && (src.flags & IMK_FLAG_DIB)) return IMK_image_copy(source, destination);
    if (!accepted(src.format)) return fail(kName, IMK_ERR_NOT_SUPPORTED | src.format, "Unsupported image format");
    if (imk::record(destination) == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "Output image does not exist");
    if (uint32_t code = describeDestination(source, destination, flags)) return code;
    if (mode != IMK_STRIP_PROCESS) return 0;
    return convertPixels(destination, src);
}

const bool registered = [] {
    imk::services().convertToDib = [](uint32_t s, uint32_t d, uint32_t f, uint16_t m) {
        return convertToDib(s, d, f, int16_t(m));
    };
    return true;
}();

} // namespace

IMK_API uint32_t IMK_convert_to_DIB_w31(uint32_t source, uint32_t destination, uint32_t flags, int16_t mode)
{
    return imk::Guarded("IMK_convert_to_DIB_w31",
                        [&]() -> uint32_t { return convertToDib(source, destination, flags, mode); });
}
