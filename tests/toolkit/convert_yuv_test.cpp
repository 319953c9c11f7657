// YUV 4:2:2 converters (direct and through the tables) and the converter
// into YUV 4:2:2, against the documented arithmetic, whole and in strips.
#include "conversion_reference.h"

#include <algorithm>

namespace {

using ref::Rgb;
using ref::Source;

// Each entry pairs a converter with its destination format and says whether it goes through the
// tables; outPixel uses the flag to choose which arithmetic the expected pixel follows.
struct YuvOut {
    ref::Converter call;
    uint16_t destination;
    bool table;
};

// The entries are eight direct converters followed by eight table converters with the same
// destinations in the same order, so each destination is checked both ways.
const YuvOut kOut[] = {
    {IMK_YUV422_to_RGB24, IMK_RGB24, false},      {IMK_YUV422_to_BGR24, IMK_BGR24, false},
    {IMK_YUV422_to_RGBX32, IMK_RGBX32, false},    {IMK_YUV422_to_BGRX32, IMK_BGRX32, false},
    {IMK_YUV422_to_XBGR32, IMK_XBGR32, false},    {IMK_YUV422_to_XRGB32, IMK_XRGB32, false},
    {IMK_YUV422_to_RGB16, IMK_RGB16, false},      {IMK_YUV422_to_RGB15, IMK_RGB15, false},
    {IMK_YUV422_to_RGB24_LUT, IMK_RGB24, true},   {IMK_YUV422_to_BGR24_LUT, IMK_BGR24, true},
    {IMK_YUV422_to_RGBX32_LUT, IMK_RGBX32, true}, {IMK_YUV422_to_BGRX32_LUT, IMK_BGRX32, true},
    {IMK_YUV422_to_XBGR32_LUT, IMK_XBGR32, true}, {IMK_YUV422_to_XRGB32_LUT, IMK_XRGB32, true},
    {IMK_YUV422_to_RGB16_LUT, IMK_RGB16, true},   {IMK_YUV422_to_RGB15_LUT, IMK_RGB15, true},
};

// One output pixel of a YUV 4:2:2 pixel (y) with its pair's u and v.
void outPixel(const YuvOut& c, int y, int u, int v, uint8_t* out)
{
    // A direct converter writes the exact RGB of y, u and v, encoded in the destination's own
    // layout.
    if (!c.table) {
        ref::encode(c.destination, ref::yuvToRgb(y, u, v), out);
        return;
    }
    // The tables keep 7 bits of Y and 6 of U and V; 203 holds RGB16 words.
    Rgb sampled = ref::yuvToRgb(y & ~1, u & ~3, v & ~3);
    // Clearing the low bit of y and the low two bits of u and v gives the table's sample: y 201, u
    // 130 and v 67 are read as 200, 128 and 64. RGB15 and RGB16 destinations take the packed word
    // as it stands.
    if (c.destination == IMK_RGB15)
        ref::putWord(out, ref::rgb15(sampled));
    else if (c.destination == IMK_RGB16)
        ref::putWord(out, ref::rgb16(sampled));
    else {
        // The other destinations take each byte as a shifted slice of the RGB16 word, so they
        // carry only the word's precision. For example, w 0x8410 gives the bytes 0x84, 0x82 and
        // 0x80.
        int w = ref::rgb16(sampled);
        ref::encode(c.destination, {(w >> 8) & 0xFF, (w >> 3) & 0xFF, (w << 3) & 0xFF}, out);
    }
}

// A pixel at x finds its pair's 4-byte cell at the even x. It takes its Y from byte 0 (even x) or
// byte 2 (odd x), and U and V from bytes 1 and 3, which both pixels share. For example, x 5 uses
// the cell at x 4 and its byte 2.
template <class PerPixel> std::vector<uint8_t> expectedFromYuv(const Source& s, uint16_t destination, PerPixel perPixel)
{
    uint32_t bpp = ref::pixelBytes(destination);
    // The expected image has no line padding: width × height × bytes per pixel.
    std::vector<uint8_t> image(size_t(s.width) * s.height * bpp);
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint8_t* cell = s.pixel(x & ~1u, y);
            perPixel(cell[(x & 1) * 2], cell[1], cell[3], &image[(y * s.width + x) * bpp]);
        }
    // The image goes through ref::written with the unpadded line length of width × bpp, the same
    // function that reads converted images back elsewhere.
    return ref::written(image.data(), destination, s.width, s.height, s.width * bpp);
}

using YuvConversionTest = ConversionTest;

TEST_F(YuvConversionTest, OutOfYuvWholeAndInStrips)
{
    // A 10 × 70 source gives each converter several strip sizes to split its 70 lines into.
    Source s = ref::randomSource(IMK_YUV422, 10, 70);
    for (const YuvOut& c : kOut) {
        auto expected =
            expectedFromYuv(s, c.destination, [&](int y, int u, int v, uint8_t* out) { outPixel(c, y, u, v, out); });
        expectEveryStripSize(c.call, s, c.destination, expected);
    }
}

// The converters' lines run in vector steps of 8 and 16 pairs with a
// per-pixel tail: widths below, at and around the steps, lines padded or not.
TEST_F(YuvConversionTest, OutOfYuvForEveryWidthAroundTheVectorSteps)
{
    // Widths of 16 and 32 pixels are the 8- and 16-pair steps. The widths on either side exercise
    // the tail, and 1920 gives long lines. Alignments 1, 4 and 64 give lines with no padding and
    // with padding.
    for (uint32_t width : {2u, 6u, 14u, 16u, 18u, 30u, 32u, 34u, 62u, 64u, 66u, 98u, 1920u})
        for (uint32_t alignment : {1u, 4u, 64u}) {
            Source s = ref::randomSource(IMK_YUV422, width, 9, 0, width + alignment);
            s.alignment = alignment;
            // The stride is recomputed for the alignment and the bytes are resized to stride ×
            // height. Any bytes this adds are 0x3C, so padding has a known value.
            s.stride = ref::strideOf(IMK_YUV422, width, alignment);
            s.bytes.resize(size_t(s.stride) * s.height, 0x3C);
            for (const YuvOut& c : kOut) {
                auto expected = expectedFromYuv(s, c.destination,
                                                [&](int y, int u, int v, uint8_t* out) { outPixel(c, y, u, v, out); });
                // Each width is converted with strip values 0 and 4 and compared against the same
                // expected image.
                for (uint32_t strip : {0u, 4u})
                    EXPECT_EQ(convert(c.call, s, strip, c.destination), expected)
                        << "destination " << c.destination << ", width " << width << ", alignment " << alignment;
            }
        }
}

// The brightest Y, U and V take a table's last word, which the vector loops
// read as part of a wider load.
TEST_F(YuvConversionTest, TheTablesLastWordThroughTheVectorLoops)
{
    // Every byte is 0xFF, so every Y, U and V is 255, the largest table index. A width of 64 keeps
    // the pixels inside the vector loops.
    Source s = ref::randomSource(IMK_YUV422, 64, 2);
    std::fill(s.bytes.begin(), s.bytes.end(), 0xFF);
    for (const YuvOut& c : kOut) {
        // Only the table converters read the tables, so the direct ones are skipped here.
        if (!c.table) continue;
        auto expected =
            expectedFromYuv(s, c.destination, [&](int y, int u, int v, uint8_t* out) { outPixel(c, y, u, v, out); });
        EXPECT_EQ(convert(c.call, s, 0, c.destination), expected) << "destination " << c.destination;
    }
}

// One destination through images of growing and shrinking size: its buffer
// is kept while a strip fits and replaced when it does not.
TEST_F(YuvConversionTest, OneDestinationThroughImagesOfChangingSize)
{
    // kOut[0] is the direct RGB24 converter.
    const YuvOut& c = kOut[0];
    // One destination handle serves all six images. The widths repeat 64, grow to 1920, shrink to
    // 1600 and 64, and then grow to 1920 again.
    uint32_t d = IMK_image_create();
    for (uint32_t width : {64u, 64u, 1920u, 1600u, 64u, 1920u}) {
        Source s = ref::randomSource(IMK_YUV422, width, 12, 0, width);
        uint32_t h = sourceImage(s, 12);
        fill(h, s, 0, 12);
        ASSERT_EQ(c.call(h, d, IMK_STRIP_PROCESS), 0u);
        // The data pointer is fetched again after each call, since the destination's buffer may
        // have been replaced.
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(d, IMK_PTR_DATA));
        ASSERT_NE(data, nullptr);
        auto expected =
            expectedFromYuv(s, c.destination, [&](int y, int u, int v, uint8_t* out) { outPixel(c, y, u, v, out); });
        // The destination is read back with its own bytes per line, which may include padding.
        EXPECT_EQ(ref::written(data, c.destination, width, 12, IMK_get_bytes_per_line(d)), expected)
            << "width " << width;
        // Each source is destroyed in its own round; the shared destination is destroyed after the
        // loop.
        IMK_image_destroy(h);
    }
    IMK_image_destroy(d);
}

TEST_F(YuvConversionTest, OutOfYuvToGreyInOneCall)
{
    Source s = ref::randomSource(IMK_YUV422, 10, 70);
    // Y8 takes Y unchanged. Y16 puts Y in the high byte, so Y 0x9A becomes the word 0x9A00.
    auto y8 = expectedFromYuv(s, IMK_Y8, [](int y, int, int, uint8_t* out) { out[0] = uint8_t(y); });
    auto y16 = expectedFromYuv(s, IMK_Y16, [](int y, int, int, uint8_t* out) { ref::putWord(out, y << 8); });
    EXPECT_EQ(convert(IMK_YUV422_to_Y8, s, 0, IMK_Y8), y8);
    EXPECT_EQ(convert(IMK_YUV422_to_Y16, s, 0, IMK_Y16), y16);
}

TEST_F(YuvConversionTest, GreyConvertersTakeAllLinesWhateverTheStrip)
{
    // The source has 480 lines and its strip is set to 8 lines, yet after one call both images
    // report all 480 lines.
    Source s = ref::randomSource(IMK_YUV422, 4, 480);
    uint32_t h = sourceImage(s, 480);
    fill(h, s, 0, 480);
    IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, 8);
    uint32_t d = IMK_image_create();
    ASSERT_EQ(IMK_YUV422_to_Y8(h, d, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_get_lines_this_strip(h), 480u);
    EXPECT_EQ(IMK_get_lines_this_strip(d), 480u);
    // The grey destinations report data widths of 8 and 16 bits.
    EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_DATA_WIDTH), 8u);
    uint32_t d16 = IMK_image_create();
    ASSERT_EQ(IMK_YUV422_to_Y16(h, d16, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_image_get_parameter(d16, IMK_PARAM_DATA_WIDTH), 16u);
}

TEST_F(YuvConversionTest, PalettedThroughTable205)
{
    Source s = ref::randomSource(IMK_YUV422, 10, 70);
    uint32_t maps = IMK_image_create();
    // Colour map type 3 is set on a separate image, and the first 1024 bytes of its map are
    // copied. That is 256 entries of 4 bytes, matching the 256 passed to closest.
    IMK_cmap_set_type(maps, 3);
    std::vector<uint8_t> cmap(static_cast<uint8_t*>(IMK_image_get_ptr(maps, IMK_PTR_CMAP)),
                              static_cast<uint8_t*>(IMK_image_get_ptr(maps, IMK_PTR_CMAP)) + 1024);
    auto expected = expectedFromYuv(s, IMK_PALETTED, [&](int y, int u, int v, uint8_t* out) {
        // Each channel keeps only its top five bits before the nearest colour is looked up; for
        // example, 0x9F becomes 0x98.
        out[0] = uint8_t(ref::closest(cmap.data(), 256, ref::yuvToRgb(y & 0xF8, u & 0xF8, v & 0xF8)));
    });
    expectEveryStripSize(IMK_YUV422_to_paletted_LUT, s, IMK_PALETTED, expected, maps);
}

TEST_F(YuvConversionTest, DocumentedValues)
{
    // Each case is one YUV pair, in the order Y0 U Y1 V, with the RGB24 of both pixels. With
    // neutral U and V of 128, the grey equals Y (128 and 255). U 84 with V 255 saturates to red
    // 254.
    struct Case {
        std::vector<uint8_t> yuv;
        std::vector<uint8_t> rgb; // both pixels
    } cases[] = {
        {{128, 128, 255, 128}, {128, 128, 128, 255, 255, 255}},
        {{0, 128, 0, 128}, {0, 0, 0, 0, 0, 0}},
        {{76, 84, 76, 255}, {254, 0, 0, 254, 0, 0}},
        {{100, 200, 100, 50}, {0, 130, 227, 0, 130, 227}},
    };
    for (const Case& c : cases) {
        uint32_t s = makeImageWith(IMK_YUV422, 2, 1, c.yuv);
        uint32_t d = IMK_image_create();
        ASSERT_EQ(IMK_YUV422_to_RGB24(s, d, IMK_STRIP_PROCESS), 0u);
        EXPECT_EQ(dataOf(d), c.rgb);
    }
    // Grey 128 is 16 in five bits and 32 in six, so RGB16 is 0x8410 and RGB15 is 0x4210. Both are
    // stored low byte first.
    uint32_t grey = makeImageWith(IMK_YUV422, 2, 1, {128, 128, 128, 128});
    uint32_t d = IMK_image_create();
    ASSERT_EQ(IMK_YUV422_to_RGB16(grey, d, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(dataOf(d), (std::vector<uint8_t>{0x10, 0x84, 0x10, 0x84}));
    ASSERT_EQ(IMK_YUV422_to_RGB15(grey, d, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(dataOf(d), (std::vector<uint8_t>{0x10, 0x42, 0x10, 0x42}));
}

TEST_F(YuvConversionTest, IntoYuvWholeAndInStrips)
{
    uint32_t maps = IMK_image_create();
    IMK_cmap_set_type(maps, 3);
    const uint8_t* cmap = static_cast<uint8_t*>(IMK_image_get_ptr(maps, IMK_PTR_CMAP));
    for (uint16_t format : {IMK_Y8, IMK_PALETTED, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32}) {
        Source s = ref::randomSource(format, 10, 70);
        std::vector<uint8_t> expected(size_t(s.width) * s.height * 2);
        // Each pair takes the Y of each pixel, and U and V as the averages of the two pixels,
        // truncated by the shift; for example, U of 100 and 103 gives 101.
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; x += 2) {
                Rgb a = ref::decode(format, s.pixel(x, y), 0, cmap),
                    b = ref::decode(format, s.pixel(x + 1, y), 0, cmap);
                uint8_t* out = &expected[(y * s.width + x) * 2];
                out[0] = uint8_t(ref::yOf(a));
                out[1] = uint8_t((ref::uOf(a) + ref::uOf(b)) >> 1);
                out[2] = uint8_t(ref::yOf(b));
                out[3] = uint8_t((ref::vOf(a) + ref::vOf(b)) >> 1);
            }
        expectEveryStripSize(IMK_convert_to_YUV422, s, IMK_YUV422, expected, maps);
    }
    // A red pixel and a blue pixel give Y values of 76 and 29, with their averaged U of 169 and V
    // of 181.
    uint32_t pair = makeImageWith(IMK_RGB24, 2, 1, {255, 0, 0, 0, 0, 255});
    uint32_t d = IMK_image_create();
    ASSERT_EQ(IMK_convert_to_YUV422(pair, d, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(dataOf(d), (std::vector<uint8_t>{76, 169, 29, 181}));
}

TEST_F(YuvConversionTest, OddWidthsAndOtherSourcesAreRefused)
{
    // The width of 641 is odd; 1282 bytes is 641 pixels at two bytes each.
    uint32_t odd = makeImageWith(IMK_YUV422, 641, 1, std::vector<uint8_t>(1282, 7));
    for (const YuvOut& c : kOut) {
        clearReports();
        EXPECT_EQ(c.call(odd, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
        EXPECT_EQ(lastReport().message, "YUV422 image must be an even width");
    }
    EXPECT_EQ(IMK_YUV422_to_Y8(odd, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    uint32_t copy = IMK_image_create();
    // A YUV422 source given to the converter into YUV422 is copied unchanged, even at an odd
    // width.
    EXPECT_EQ(IMK_convert_to_YUV422(odd, copy, IMK_STRIP_PROCESS), 0u); // copied
    EXPECT_EQ(dataOf(copy), dataOf(odd));
    uint32_t rgbOdd = makeImageWith(IMK_RGB24, 641, 1, std::vector<uint8_t>(1923, 7));
    EXPECT_EQ(IMK_convert_to_YUV422(rgbOdd, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Only even width YUV422 images are supported");
    // Y16 is not among the source formats the converter into YUV422 accepts.
    uint32_t y16 = makeImageWith(IMK_Y16, 2, 1, {1, 2, 3, 4}, 1, 12);
    EXPECT_EQ(IMK_convert_to_YUV422(y16, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unsupported image format");
    uint32_t rgb = makeImageWith(IMK_RGB24, 2, 1, std::vector<uint8_t>(6, 1));
    // The YUV converters refuse any source that is not YUV422.
    EXPECT_EQ(IMK_YUV422_to_RGB24(rgb, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Not 16 bit YUV 4:2:2");
}

TEST_F(YuvConversionTest, RgbxSourcesAreCopiedByTheRgbxConverters)
{
    std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t s = makeImageWith(IMK_RGBX32, 2, 1, pixels);
    // An RGBX32 source through either RGBX32 converter comes out byte for byte unchanged.
    for (ref::Converter c : {IMK_YUV422_to_RGBX32, IMK_YUV422_to_RGBX32_LUT}) {
        uint32_t d = IMK_image_create();
        EXPECT_EQ(c(s, d, IMK_STRIP_PROCESS), 0u);
        EXPECT_EQ(dataOf(d), pixels);
    }
    uint32_t d = IMK_image_create();
    IMK_image_set_parameter(s, IMK_PARAM_STRIP_LINES, 0);
    uint32_t yuv = makeImage(IMK_YUV422, 4, 4);
    // With strip lines set to 0, the converter only describes the destination as RGBX32 and
    // allocates no data.
    IMK_image_set_parameter(yuv, IMK_PARAM_STRIP_LINES, 0);
    EXPECT_EQ(IMK_YUV422_to_RGBX32(yuv, d, IMK_STRIP_PROCESS), 0u); // describe call
    EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), uint32_t(IMK_RGBX32));
    EXPECT_EQ(IMK_image_get_ptr(d, IMK_PTR_DATA), nullptr);
}

} // namespace
