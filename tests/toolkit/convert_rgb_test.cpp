// RGB and grey converters against the per-pixel rules, whole and in strips.
#include "conversion_reference.h"

namespace {

using ref::Source;

// One converter, with its destination format and every source format it must accept.
struct RgbConverter {
    ref::Converter call;
    uint16_t destination;
    std::vector<uint16_t> sources;
};

const RgbConverter kConverters[] = {
    {IMK_convert_to_RGB24,
     IMK_RGB24,
     {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_Y16}},
    {IMK_convert_to_BGR24,
     IMK_BGR24,
     {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_Y16}},
    {IMK_convert_to_RGBX32, IMK_RGBX32, {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_BGRX32, IMK_XBGR32, IMK_Y16}},
    {IMK_convert_to_BGRX32,
     IMK_BGRX32,
     {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_XBGR32, IMK_Y16}},
    {IMK_convert_to_XBGR32, IMK_XBGR32, {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_RGBX32, IMK_BGRX32, IMK_Y16}},
    {IMK_convert_to_XRGB32, IMK_XRGB32, {IMK_Y8, IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_RGBX32, IMK_BGRX32, IMK_Y16}},
    {IMK_convert_to_RGB16,
     IMK_RGB16,
     {IMK_Y8, IMK_RGB8, IMK_RGB15, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_Y16}},
    {IMK_convert_to_RGB15, IMK_RGB15, {IMK_Y8, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_Y16}},
    {IMK_convert_to_Y8,
     IMK_Y8,
     {IMK_RGB15, IMK_RGB16, IMK_RGB24, IMK_BGR24, IMK_RGBX32, IMK_BGRX32, IMK_XBGR32, IMK_YUV422, IMK_Y16}},
    {IMK_convert_to_Y16, IMK_Y16, {IMK_Y8}},
};

// Y16 sources are made 12 bits wide and Y16 destinations 10 bits wide.
constexpr int kY16SourceWidth = 12;
constexpr int kY16DestinationWidth = 10;

// The documented rule for one pixel, direct rules included.
void referencePixel(uint16_t dst, const Source& s, const uint8_t* p, uint8_t* out)
{
    // The word is read low byte first, so bytes 0xBC,0x0A give 0x0ABC.
    int w = ref::word(p);
    // RGB15 to RGB16 moves the upper 10 bits left by one and keeps blue, so 0x7FFF becomes 0xFFDF.
    if (dst == IMK_RGB16 && s.format == IMK_RGB15)
        ref::putWord(out, (w & 0xFFE0) << 1 | (w & 0x1F));
    else if (dst == IMK_RGB16 && s.format == IMK_RGB8)
        ref::putWord(out, (p[0] & 0xE0) << 8 | (p[0] & 0x1C) << 6 | (p[0] & 0x03) << 3);
    else if (dst == IMK_Y8 && s.format == IMK_Y16)
        out[0] = uint8_t((w >> (s.dataWidth - 8)) & 0xFF);
    else if (dst == IMK_Y8 && s.format == IMK_YUV422)
        out[0] = p[0];
    else if (dst == IMK_Y16)
        ref::putWord(out, p[0] << (kY16DestinationWidth - 8));
    else
        ref::encode(dst, ref::decode(s.format, p, s.dataWidth, nullptr), out);
}

// Builds the whole expected image for one destination pixel by pixel, laid out by ref::written.
std::vector<uint8_t> expected(uint16_t dst, const Source& s)
{
    uint32_t bpp = ref::pixelBytes(dst);
    std::vector<uint8_t> image(size_t(s.width) * s.height * bpp);
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) referencePixel(dst, s, s.pixel(x, y), &image[(y * s.width + x) * bpp]);
    return ref::written(image.data(), dst, s.width, s.height, s.width * bpp);
}

using RgbConversionTest = ConversionTest;

TEST_F(RgbConversionTest, EveryPairFollowsItsRuleWholeAndInStrips)
{
    for (const RgbConverter& c : kConverters) {
        for (uint16_t format : c.sources) {
            Source s = ref::randomSource(format, 10, 70, format == IMK_Y16 ? kY16SourceWidth : 0);
            // Only Y16 destinations get a data width, and it is set before the conversion.
            auto setWidth = [&](uint32_t d) {
                if (c.destination == IMK_Y16) IMK_image_set_parameter(d, IMK_PARAM_DATA_WIDTH, kY16DestinationWidth);
            };
            expectEveryStripSize(c.call, s, c.destination, expected(c.destination, s), 0, setWidth);
        }
    }
}

struct PixelCase {
    ref::Converter call;
    uint16_t source;
    std::vector<uint8_t> in;
    uint16_t dataWidth;
    std::vector<uint8_t> out;
};

TEST_F(RgbConversionTest, DocumentedValues)
{
    // The RGB15 and RGB8 to RGB16 rows match the traces in referencePixel. The Y16 rows read
    // 0x0ABC at 12 bits as 0xAB.
    const PixelCase cases[] = {
        {IMK_convert_to_RGB24, IMK_RGB16, {0xFF, 0xFF}, 0, {0xFF, 0xFF, 0xF8}},
        {IMK_convert_to_RGB24, IMK_RGB16, {0xE0, 0x07}, 0, {0x07, 0xFC, 0x00}},
        {IMK_convert_to_RGB24, IMK_RGB16, {0x00, 0xF8}, 0, {0xF8, 0x00, 0x00}},
        {IMK_convert_to_RGB24, IMK_RGB15, {0xFF, 0x7F}, 0, {0xFF, 0xFF, 0xF8}},
        {IMK_convert_to_RGB16, IMK_RGB24, {0xFF, 0xFF, 0xFF}, 0, {0xFF, 0xFF}},
        {IMK_convert_to_RGB15, IMK_RGB24, {0xFF, 0xFF, 0xFF}, 0, {0xFF, 0x7F}},
        {IMK_convert_to_RGB16, IMK_RGB15, {0xFF, 0x7F}, 0, {0xDF, 0xFF}},
        {IMK_convert_to_RGB16, IMK_RGB8, {0xFF}, 0, {0x18, 0xE7}},
        {IMK_convert_to_Y8, IMK_RGB24, {100, 150, 200}, 0, {140}},
        {IMK_convert_to_Y8, IMK_RGB24, {255, 255, 255}, 0, {255}},
        {IMK_convert_to_Y8, IMK_RGB16, {0xFF, 0xFF}, 0, {254}},
        {IMK_convert_to_Y8, IMK_Y16, {0xBC, 0x0A}, 12, {0xAB}},
        {IMK_convert_to_RGB24, IMK_Y16, {0xBC, 0x0A}, 12, {0xAB, 0xAB, 0xAB}},
    };
    for (const PixelCase& c : cases) {
        uint32_t s = makeImageWith(c.source, 1, 1, c.in, 1, c.dataWidth);
        uint32_t d = IMK_image_create();
        ASSERT_EQ(c.call(s, d, IMK_STRIP_PROCESS), 0u);
        EXPECT_EQ(dataOf(d), c.out) << "source " << c.source;
    }
}

TEST_F(RgbConversionTest, Y16DestinationKeepsItsDataWidth)
{
    // At width 10, 0xAB shifted left by 2 gives 0x2AC, stored AC 02. A width of 0 writes 0xAB
    // unshifted, and the destination then reports width 8.
    for (auto [width, out] : {std::pair<int, std::vector<uint8_t>>{10, {0xAC, 0x02}}, {0, {0xAB, 0x00}}}) {
        uint32_t s = makeImageWith(IMK_Y8, 1, 1, {0xAB});
        uint32_t d = IMK_image_create();
        IMK_image_set_parameter(d, IMK_PARAM_DATA_WIDTH, width);
        ASSERT_EQ(IMK_convert_to_Y16(s, d, IMK_STRIP_PROCESS), 0u);
        EXPECT_EQ(dataOf(d), out);
        EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_DATA_WIDTH), uint32_t(width ? width : 8));
    }
    uint32_t s = makeImageWith(IMK_Y8, 1, 1, {0xAB});
    uint32_t d = IMK_image_create();
    // A destination data width below 8 is refused by the per-strip routine.
    IMK_image_set_parameter(d, IMK_PARAM_DATA_WIDTH, 6);
    EXPECT_EQ(IMK_convert_to_Y16(s, d, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().function, "IMK_convert_to_Y16_1_strip");
    EXPECT_EQ(lastReport().message, "Grayscale data width must be 8 or more");
}

// Each source below is outside its converter's list and is refused under that converter's own
// name.
TEST_F(RgbConversionTest, RefusedSources)
{
    struct Case {
        ref::Converter call;
        uint16_t source;
        const char* name;
    } cases[] = {
        {IMK_convert_to_RGBX32, IMK_BGR24, "IMK_convert_to_RGBX32"},
        {IMK_convert_to_XBGR32, IMK_BGR24, "IMK_convert_to_XBGR32"},
        {IMK_convert_to_XRGB32, IMK_BGR24, "IMK_convert_to_XRGB32"},
        {IMK_convert_to_RGB15, IMK_RGB16, "IMK_convert_to_RGB15"},
        {IMK_convert_to_RGB24, IMK_XRGB32, "IMK_convert_to_RGB24"},
        {IMK_convert_to_Y8, IMK_XRGB32, "IMK_convert_to_Y8"},
        {IMK_convert_to_RGB16, IMK_XRGB32, "IMK_convert_to_RGB16"},
        {IMK_convert_to_RGB24, IMK_PALETTED, "IMK_convert_to_RGB24"},
    };
    for (const Case& c : cases) {
        uint32_t s = makeImageWith(c.source, 2, 1, std::vector<uint8_t>(2 * ref::pixelBytes(c.source), 1));
        EXPECT_EQ(c.call(s, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
        EXPECT_EQ(lastReport().function, c.name);
        EXPECT_EQ(lastReport().message, "Unsupported image format");
    }
}

TEST_F(RgbConversionTest, Y16WithANarrowDataWidthIsRefusedEverywhere)
{
    for (const RgbConverter& c : kConverters) {
        // Only converters that list Y16 as a source are checked.
        if (std::find(c.sources.begin(), c.sources.end(), IMK_Y16) == c.sources.end()) continue;
        // A data width of 6 is below the 8 the Y16 rule needs.
        uint32_t s = makeImageWith(IMK_Y16, 1, 1, {1, 2}, 1, 6);
        clearReports();
        EXPECT_EQ(c.call(s, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_CORRUPT_IMAGE);
        EXPECT_EQ(lastReport().message, "Data width must be > 7 for Y16");
    }
    uint32_t s = makeImageWith(IMK_Y16, 1, 1, {1, 2}, 1, 6);
    // The paletted table converter refuses the same image.
    EXPECT_EQ(IMK_convert_to_paletted_LUT(s, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_CORRUPT_IMAGE);
}

TEST_F(RgbConversionTest, XBytesOfCallerMemoryStayUntouched)
{
    std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t s = makeImageWith(IMK_RGBX32, 2, 1, pixels);
    IMK_image_set_flags(s, IMK_FLAG_LOCKED, 1);
    std::vector<uint8_t> own(8, 0x5A);
    uint32_t d = IMK_image_create();
    IMK_image_set_ptr(d, IMK_PTR_DATA, own.data());
    IMK_image_set_flags(d, IMK_FLAG_LOCKED, 1);
    ASSERT_EQ(IMK_convert_to_BGRX32(s, d, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_image_get_ptr(d, IMK_PTR_DATA), own.data());
    // B, G and R are swapped into place in the caller's vector, and each X byte keeps its 0x5A.
    EXPECT_EQ(own, (std::vector<uint8_t>{3, 2, 1, 0x5A, 7, 6, 5, 0x5A}));
    IMK_image_set_ptr(d, IMK_PTR_DATA, nullptr);
    IMK_image_set_flags(s, IMK_FLAG_LOCKED, 0);
}

} // namespace
