// Paletted, RGB8, dithering, expansion and CMYK converters, and the
// closest-colour search.
#include "conversion_reference.h"

namespace {

using ref::Rgb;
using ref::Source;

class PalettedConversionTest : public ConversionTest {
protected:
    // An image carrying a colour map: type 3, or `entries` given.
    uint32_t mapHolder(const std::vector<Rgb>& entries = {})
    {
        uint32_t h = IMK_image_create();
        IMK_cmap_set_type(h, 3);
        if (!entries.empty()) {
            // The size is set before the entries are written.
            IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, uint32_t(entries.size()));
            for (size_t i = 0; i < entries.size(); ++i)
                IMK_cmap_set_RGB_colour(h, uint16_t(i), uint8_t(entries[i].r), uint8_t(entries[i].g),
                                        uint8_t(entries[i].b));
        }
        return h;
    }
    // Callers read this map as 4 bytes per entry with R, G and B first.
    static const uint8_t* cmapOf(uint32_t h) { return static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_CMAP)); }

    // Applies perPixel to every source pixel into packed lines of width times bytes per pixel,
    // then passes the buffer through ref::written for the destination format.
    template <class PerPixel>
    static std::vector<uint8_t> expectedPerPixel(const Source& s, uint16_t destination, PerPixel perPixel)
    {
        uint32_t bpp = ref::pixelBytes(destination);
        std::vector<uint8_t> image(size_t(s.width) * s.height * bpp);
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x) perPixel(s.pixel(x, y), &image[(y * s.width + x) * bpp]);
        return ref::written(image.data(), destination, s.width, s.height, s.width * bpp);
    }
};

TEST_F(PalettedConversionTest, ClosestColourTiesGoToTheLowestIndex)
{
    // The colour (10,20,30) sits at indices 3 and 7, and 3 wins. (2,2,2) is nearer (1,1,1) than
    // (0,0,0) or (9,9,9) in every channel, giving 1. With the size cut to 0 the search answers 0.
    uint32_t h =
        mapHolder({{9, 9, 9}, {1, 1, 1}, {50, 50, 50}, {10, 20, 30}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {10, 20, 30}});
    EXPECT_EQ(IMK_cmap_find_closest_colour(int32_t(h), 10, 20, 30), 3u);
    EXPECT_EQ(IMK_cmap_find_closest_colour(int32_t(h), 2, 2, 2), 1u);
    IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 0);
    EXPECT_EQ(IMK_cmap_find_closest_colour(int32_t(h), 200, 20, 30), 0u);
}

TEST_F(PalettedConversionTest, Rgb8PackingWholeAndInStrips)
{
    for (uint16_t format : {IMK_Y8, IMK_RGB24}) {
        Source s = ref::randomSource(format, 10, 70);
        auto expected = expectedPerPixel(s, IMK_RGB8, [&](const uint8_t* p, uint8_t* out) {
            ref::encode(IMK_RGB8, ref::decode(format, p, 0, nullptr), out);
        });
        expectEveryStripSize(IMK_convert_to_RGB8, s, IMK_RGB8, expected);
    }
    // Bytes are packed 3-3-2: 200,100,50 gives 0xC0 | 0x0C | 0x00 = 0xCC, and grey 0x80 gives 0x80
    // | 0x10 | 0x02 = 0x92.
    struct Case {
        uint16_t format;
        std::vector<uint8_t> in;
        uint8_t out;
    } cases[] = {{IMK_RGB24, {200, 100, 50}, 0xCC}, {IMK_Y8, {0xFF}, 0xFF}, {IMK_Y8, {0x80}, 0x92}};
    for (const Case& c : cases) {
        uint32_t s = makeImageWith(c.format, 1, 1, c.in);
        uint32_t d = IMK_image_create();
        ASSERT_EQ(IMK_convert_to_RGB8(s, d, IMK_STRIP_PROCESS), 0u);
        EXPECT_EQ(dataOf(d), std::vector<uint8_t>{c.out});
        // Every result also carries a 256-entry map whose last entry reads 0xFFFFDF.
        EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_CMAP_SIZE), 256u);
        EXPECT_EQ(IMK_cmap_get_RGB_colour(d, 255), 0xFFFFDFu);
    }
}

// By the rule of the next test, 0,0,40 carries blue 20 and then 30, so the third pixel sees 70 and
// gets 0x01, and the fourth restarts from 40. For 20,20,0 the third pixel sees 35,35 and gets
// 0x24.
TEST_F(PalettedConversionTest, DitherCarriesRestartEveryThirdPixel)
{
    struct Case {
        uint8_t r, g, b;
        std::vector<uint8_t> out;
    } cases[] = {{0, 0, 40, {0x00, 0x00, 0x01, 0x00, 0x00}}, {20, 20, 0, {0x00, 0x00, 0x24, 0x00}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> line;
        for (size_t i = 0; i < c.out.size(); ++i) line.insert(line.end(), {c.r, c.g, c.b});
        uint32_t s = makeImageWith(IMK_RGB24, uint32_t(c.out.size()), 1, line);
        uint32_t d = IMK_image_create();
        ASSERT_EQ(IMK_convert_to_RGB8_dither(s, d, IMK_STRIP_PROCESS), 0u);
        EXPECT_EQ(dataOf(d), c.out);
        EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), uint32_t(IMK_PALETTED));
    }
}

TEST_F(PalettedConversionTest, DitherWholeAndInStrips)
{
    Source s = ref::randomSource(IMK_RGB24, 10, 70);
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < s.height; ++y) {
        int cr = 0, cg = 0, cb = 0;
        for (uint32_t x = 0; x < s.width; ++x) {
            // Carries reset at x = 0, 3, 6 and so on, and on every new line.
            if (x % 3 == 0) cr = cg = cb = 0;
            const uint8_t* p = s.pixel(x, y);
            int r = std::min(p[0] + cr, 255), g = std::min(p[1] + cg, 255), b = std::min(p[2] + cb, 255);
            expected.push_back(uint8_t((r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6)));
            // Half of each clamped channel is carried, with red and green limited to 4 bits and
            // blue to 5.
            cr = (r >> 1) & 0x0F, cg = (g >> 1) & 0x0F, cb = (b >> 1) & 0x1F;
        }
    }
    expectEveryStripSize(IMK_convert_to_RGB8_dither, s, IMK_PALETTED, expected);
}

TEST_F(PalettedConversionTest, ExpansionChoosesGreyOrColour)
{
    Source s = ref::randomSource(IMK_PALETTED, 10, 70);
    // With a type-2 map the expansion writes Y8 equal to each index.
    uint32_t greyMap = IMK_image_create();
    IMK_cmap_set_type(greyMap, 2);
    auto grey = expectedPerPixel(s, IMK_Y8, [](const uint8_t* p, uint8_t* out) { out[0] = p[0]; });
    expectEveryStripSize(IMK_paletted_to_RGB24_or_Y8, s, IMK_Y8, grey, greyMap);

    // Giving entry 7 unequal channels makes the same map produce RGB24 looked up through it.
    IMK_cmap_set_RGB_colour(greyMap, 7, 1, 2, 3);
    const uint8_t* cmap = cmapOf(greyMap);
    auto colour = expectedPerPixel(s, IMK_RGB24, [&](const uint8_t* p, uint8_t* out) {
        ref::encode(IMK_RGB24, ref::decode(IMK_PALETTED, p, 0, cmap), out);
    });
    expectEveryStripSize(IMK_paletted_to_RGB24_or_Y8, s, IMK_RGB24, colour, greyMap);

    uint32_t rgb = makeImageWith(IMK_RGB16, 1, 1, {1, 2});
    EXPECT_EQ(IMK_paletted_to_RGB24_or_Y8(rgb, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    // The refusal is reported under IMK_convert_to_RGB24_or_Y8, not under the called name.
    EXPECT_EQ(lastReport().function, "IMK_convert_to_RGB24_or_Y8");
    EXPECT_EQ(lastReport().message, "Input image should be paletted");
}

TEST_F(PalettedConversionTest, CmykFromTheColourMap)
{
    // The map starts with one entry, 255,0,128, and is then widened to 256 entries. Each CMYK
    // pixel is 255 minus the entry's R, G and B, with K at 0.
    uint32_t maps = mapHolder({{255, 0, 128}});
    Source s = ref::randomSource(IMK_PALETTED, 10, 70);
    IMK_image_set_parameter(maps, IMK_PARAM_CMAP_SIZE, 256);
    const uint8_t* cmap = cmapOf(maps);
    auto expected = expectedPerPixel(s, IMK_CMYK32, [&](const uint8_t* p, uint8_t* out) {
        const uint8_t* e = cmap + 4 * p[0];
        out[0] = uint8_t(255 - e[0]), out[1] = uint8_t(255 - e[1]), out[2] = uint8_t(255 - e[2]), out[3] = 0;
    });
    expectEveryStripSize(IMK_convert_to_CMYK32, s, IMK_CMYK32, expected, maps);

    uint32_t one = makeImageWith(IMK_PALETTED, 1, 1, {0});
    IMK_cmap_copy(maps, one);
    uint32_t d = IMK_image_create();
    ASSERT_EQ(IMK_convert_to_CMYK32(one, d, IMK_STRIP_PROCESS), 0u);
    // Index 0 is 255,0,128, so C, M and Y come out as 0, 255 and 127.
    EXPECT_EQ(dataOf(d), (std::vector<uint8_t>{0x00, 0xFF, 0x7F, 0x00}));

    uint32_t rgb = makeImage(IMK_RGB24, 2, 2);
    IMK_image_set_parameter(rgb, IMK_PARAM_STRIP_LINES, 0); // even a describe call
    EXPECT_EQ(IMK_convert_to_CMYK32(rgb, d, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Only paletted input images currently supported");
}

TEST_F(PalettedConversionTest, PalettedThroughTheTables)
{
    // A type-3 map with no entries written. The expectation searches 256 of its entries for the
    // closest colour.
    uint32_t maps = mapHolder();
    const uint8_t* cmap = cmapOf(maps);
    struct Case {
        uint16_t format;
        uint16_t dataWidth;
    } cases[] = {{IMK_Y8, 0}, {IMK_RGB16, 0}, {IMK_Y16, 12}};
    for (const Case& c : cases) {
        // Only the Y16 source gets a data width, 12 bits.
        Source s = ref::randomSource(c.format, 10, 70, c.dataWidth);
        auto expected = expectedPerPixel(s, IMK_PALETTED, [&](const uint8_t* p, uint8_t* out) {
            out[0] = uint8_t(ref::closest(cmap, 256, ref::decode(c.format, p, c.dataWidth, nullptr)));
        });
        expectEveryStripSize(IMK_convert_to_paletted_LUT, s, IMK_PALETTED, expected, maps);
    }
}

TEST_F(PalettedConversionTest, Y16TableFollowsTheDataWidth)
{
    uint32_t maps = mapHolder();
    // The same Y16 layout decodes differently at 12, 16 and 9 bits, and the converter must follow
    // each width.
    for (uint16_t width : {12, 16, 9}) {
        Source s = ref::randomSource(IMK_Y16, 4, 3, width);
        auto expected = expectedPerPixel(s, IMK_PALETTED, [&](const uint8_t* p, uint8_t* out) {
            out[0] = uint8_t(ref::closest(cmapOf(maps), 256, ref::decode(IMK_Y16, p, width, nullptr)));
        });
        EXPECT_EQ(convert(IMK_convert_to_paletted_LUT, s, 0, IMK_PALETTED, maps), expected) << width;
    }
}

TEST_F(PalettedConversionTest, PalettedThroughColourStatistics)
{
    for (uint16_t format : {IMK_Y8, IMK_RGB24}) {
        Source s = ref::randomSource(format, 10, 70);
        uint32_t stats = sourceImage(s, s.height);
        fill(stats, s, 0, s.height);
        uint32_t none = IMK_image_create();
        // Converting before IMK_cmap_generate has run on the source is refused.
        EXPECT_EQ(IMK_convert_to_paletted(stats, none, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
        EXPECT_EQ(lastReport().message, "IMK_cmap_generate must be called first");
        // Generates 64 entries from the statistics of the whole image.
        ASSERT_EQ(IMK_cmap_generate(stats, 64, IMK_STRIP_PROCESS), 0u);
        const uint8_t* cmap = cmapOf(stats);
        auto whole = convert(IMK_convert_to_paletted, s, 0, IMK_PALETTED, stats);
        ASSERT_EQ(whole.size(), size_t(s.width) * s.height);
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x) {
                // Either the entry of the pixel's cell (its centre) or the
                // closest entry to the pixel.
                Rgb c = ref::decode(format, s.pixel(x, y), 0, nullptr);
                int index = whole[y * s.width + x];
                // For RGB24 the cell centre keeps each channel's top 4 bits and adds 8, so 0x37
                // becomes 0x38. Y8 values are compared as they stand.
                int cr = format == IMK_Y8 ? c.r : (c.r & 0xF0) + 8, cg = format == IMK_Y8 ? c.g : (c.g & 0xF0) + 8,
                    cb = format == IMK_Y8 ? c.b : (c.b & 0xF0) + 8;
                bool centre = cmap[4 * index] == cr && cmap[4 * index + 1] == cg && cmap[4 * index + 2] == cb;
                EXPECT_TRUE(centre || index == ref::closest(cmap, 64, c)) << x << "," << y;
            }
        // Every strip size must reproduce the whole-image result exactly.
        expectEveryStripSize(IMK_convert_to_paletted, s, IMK_PALETTED, whole, stats);
    }
}

} // namespace
