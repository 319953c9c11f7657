// Colour maps: entries and their index checks, named colours, standard maps,
// grey and colour tests, copies and generation over strips.
#include "conversion_reference.h"

namespace {

using CmapTest = ConversionTest;

// Indices from 0 up to the size itself are accepted, so at size 10 index 10 is valid and 11 is
// refused. Once the size is 256, index 256 is refused as well.
TEST_F(CmapTest, IndexUpToTheSizeIsAccepted)
{
    uint32_t h = IMK_image_create();
    IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 10);
    EXPECT_EQ(IMK_cmap_set_RGB_colour(h, 10, 1, 2, 3), 0u);
    // An entry reads back packed as 0xRRGGBB, so 1, 2, 3 comes back as 0x010203.
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 10), 0x010203u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 11), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Illegal colourmap index (> max number of colours)");
    IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 256);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 256), IMK_ERR_BAD_PARAMETER); // beyond the map
    // Handle 77 is never created in this test.
    EXPECT_EQ(IMK_cmap_get_RGB_colour(77, 0), IMK_ERR_INVALID_HANDLE);
}

TEST_F(CmapTest, NamedColoursAndStandardMaps)
{
    uint32_t h = IMK_image_create();
    IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 4);
    // Colour number 8 is accepted and 16 is refused, and both go through the same call.
    EXPECT_EQ(IMK_cmap_set_colour(h, 2, 8), 0u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 2), 0x4C4C4Cu);
    EXPECT_EQ(IMK_cmap_set_colour(h, 2, 16), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unrecognised colour");

    // Choosing map type 1 also sets the map size to 16, and the map is then not grey.
    EXPECT_EQ(IMK_cmap_set_type(h, 1), 0u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_CMAP_SIZE), 16u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 1), 0x000098u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 12), 0xFF0000u);
    EXPECT_EQ(IMK_cmap_is_grayscale(h), 0u);

    // Type 2 is grey: entry 200 reads 200 in each channel, 0xC8C8C8.
    EXPECT_EQ(IMK_cmap_set_type(h, 2), 0u);
    EXPECT_EQ(IMK_cmap_is_grayscale(h), 1u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 200), 0xC8C8C8u);

    EXPECT_EQ(IMK_cmap_set_type(h, 3), 0u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 255), 0xFFFFDFu);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 0), 0x1F1F1Fu);

    // Type 0 is accepted even when the size is 0. After the size is raised back to 256, the last
    // entry still reads 0, so the whole map was cleared.
    IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 0);
    EXPECT_EQ(IMK_cmap_set_type(h, 0), 0u); // black, whatever the size in use
    IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 256);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 255), 0u);
    EXPECT_EQ(IMK_cmap_set_type(h, 4), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Unrecognized colourmap type");
}

TEST_F(CmapTest, GreyAndColourTests)
{
    uint32_t h = IMK_image_create();
    // A new image has map size 0 and counts as grey. Only a null map pointer is refused, and the
    // pointer is put back before the format checks.
    EXPECT_EQ(IMK_cmap_is_grayscale(h), 1u); // size 0
    void* map = IMK_image_get_ptr(h, IMK_PTR_CMAP);
    IMK_image_set_ptr(h, IMK_PTR_CMAP, nullptr);
    EXPECT_EQ(IMK_cmap_is_grayscale(h), IMK_ERR_INVALID_STATE);
    EXPECT_EQ(lastReport().message, "Colourmap is NULL");
    IMK_image_set_ptr(h, IMK_PTR_CMAP, map);

    // The answer follows the format alone: the grey formats, bilevel and HSI give 0, while the
    // RGB, YUV, CMYK and XRGB formats give 1.
    struct Case {
        uint16_t format;
        uint32_t colour;
    } cases[] = {{IMK_Y8, 0},     {IMK_Y16, 0},    {IMK_BILEVEL, 0}, {IMK_RGB8, 1},   {IMK_RGB24, 1},
                 {IMK_YUV422, 1}, {IMK_CMYK32, 1}, {IMK_XRGB32, 1},  {IMK_YUV411, 1}, {IMK_HSI, 0}};
    for (const Case& c : cases) {
        IMK_image_set_parameter(h, IMK_PARAM_FORMAT, c.format);
        EXPECT_EQ(IMK_image_is_colour(h), c.colour) << c.format;
    }
    // For a paletted image the map decides. The grey ramp of type 2 gives 0; changing entry 9 to
    // unequal channels makes the image count as colour.
    IMK_image_set_parameter(h, IMK_PARAM_FORMAT, IMK_PALETTED);
    IMK_cmap_set_type(h, 2);
    EXPECT_EQ(IMK_image_is_colour(h), 0u);
    IMK_cmap_set_RGB_colour(h, 9, 1, 2, 3);
    EXPECT_EQ(IMK_image_is_colour(h), 1u);
}

TEST_F(CmapTest, CopyCarriesEntriesInUseAndStatistics)
{
    uint32_t a = IMK_image_create();
    IMK_cmap_set_type(a, 1);
    uint32_t b = IMK_image_create();
    // The copy sets the size to 16 and carries those entries. Byte 4 × 16 is the first byte of
    // entry 16, which is past the size and so is left as b had it.
    EXPECT_EQ(IMK_cmap_copy(a, b), 0u);
    EXPECT_EQ(IMK_image_get_parameter(b, IMK_PARAM_CMAP_SIZE), 16u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(b, 15), 0xFFFFFFu);
    auto* map = static_cast<uint8_t*>(IMK_image_get_ptr(b, IMK_PTR_CMAP));
    EXPECT_EQ(map[4 * 16], 0xAA); // beyond the size: not copied

    // Generating a map from two pixels of grey 5 counts that value twice, and the copy carries
    // those statistics. Once destroy_info has removed them, reading occurrences is refused.
    uint32_t grey = makeImageWith(IMK_Y8, 2, 1, {5, 5});
    ASSERT_EQ(IMK_cmap_generate(grey, 8, IMK_STRIP_PROCESS), 0u);
    uint32_t c = IMK_image_create();
    EXPECT_EQ(IMK_cmap_copy(grey, c), 0u);
    EXPECT_EQ(IMK_cmap_get_occurrences(c, 5), 2u);
    EXPECT_EQ(IMK_cmap_get_occurrences(c, 4096), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(IMK_cmap_destroy_info(c), 0u);
    EXPECT_EQ(IMK_cmap_get_occurrences(c, 5), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "No cmap info structure");
}

TEST_F(CmapTest, GreyGenerationByPopularity)
{
    std::vector<uint8_t> pixels;
    // i % 3 is nonzero for 20 of the 30 pixels, so there are 20 pixels of grey 20 and 10 of grey
    // 10.
    for (int i = 0; i < 30; ++i) pixels.push_back(i % 3 ? 20 : 10); // twice as many 20s
    uint32_t h = makeImageWith(IMK_Y8, 5, 6, pixels);
    ASSERT_EQ(IMK_cmap_generate(h, 256, IMK_STRIP_PROCESS), 0u);
    // Entries are given out by popularity: 20 (0x14) is the most frequent and takes entry 0, and
    // 10 (0x0A) takes entry 1. Every entry after that stays 0.
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 0), 0x141414u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 1), 0x0A0A0Au);
    for (uint16_t k = 2; k < 256; ++k) ASSERT_EQ(IMK_cmap_get_RGB_colour(h, k), 0u);
    // The statistics are read from the image record. Cells are indexed by grey value, and each
    // cell holds the map entry it was given.
    auto* info = static_cast<tIMK_Image*>(IMK_image_get_ptr(h, IMK_PTR_RECORD))->cmap_info;
    EXPECT_EQ(info->distinct_colours, 2u);
    EXPECT_EQ(info->coverage, 100u);
    EXPECT_EQ(IMK_cmap_get_occurrences(h, 20), 20u);
    EXPECT_EQ(info->cells[20].entry, 0u);
    EXPECT_EQ(info->cells[10].entry, 1u);
}

TEST_F(CmapTest, RgbGenerationUsesCellCentres)
{
    // Both white pixels fall into code 4095, the last of the 4096 codes. The entry holds 0xF8 in
    // each channel rather than the pixel's 0xFF.
    uint32_t h = makeImageWith(IMK_RGB24, 2, 1, {255, 255, 255, 255, 255, 255});
    ASSERT_EQ(IMK_cmap_generate(h, 4, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 0), 0xF8F8F8u);
    EXPECT_EQ(IMK_cmap_get_occurrences(h, 4095), 2u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 1), 0u);
}

TEST_F(CmapTest, ReservedEntriesAndOversizedRequests)
{
    // The two entries already present are kept as they are, so the grey 100 (0x64) found in the
    // image goes to entry 2. A request for 300 entries is refused, and the size stays at the 4 of
    // the last generation.
    uint32_t h = makeImageWith(IMK_Y8, 2, 1, {100, 100});
    IMK_image_set_parameter(h, IMK_PARAM_CMAP_SIZE, 2);
    IMK_cmap_set_RGB_colour(h, 0, 1, 2, 3);
    IMK_cmap_set_RGB_colour(h, 1, 4, 5, 6);
    ASSERT_EQ(IMK_cmap_generate(h, 4, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 0), 0x010203u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 1), 0x040506u);
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 2), 0x646464u);
    EXPECT_EQ(IMK_cmap_generate(h, 300, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_CMAP_SIZE), 4u);
}

TEST_F(CmapTest, GenerationRefusals)
{
    // RGB16 is refused as an unsupported format. An image with no parameters set is reported as
    // corrupt. An image whose strip has 0 lines succeeds and does nothing.
    uint32_t rgb16 = makeImageWith(IMK_RGB16, 1, 1, {1, 2});
    EXPECT_EQ(IMK_cmap_generate(rgb16, 16, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unsupported image format");
    EXPECT_EQ(IMK_cmap_generate(IMK_image_create(), 16, IMK_STRIP_PROCESS), 0x10050010u);
    EXPECT_EQ(lastReport().message, "Corrupt image");
    uint32_t empty = makeImage(IMK_Y8, 2, 2);
    IMK_image_set_parameter(empty, IMK_PARAM_STRIP_LINES, 0);
    EXPECT_EQ(IMK_cmap_generate(empty, 16, IMK_STRIP_PROCESS), 0u);
}

// Odd widths with one-byte and four-byte alignment: the padding of each
// line must not be counted, whatever the strip size.
TEST_F(CmapTest, GenerationOverStripsMatchesOneStrip)
{
    // With 7-pixel lines, 4-byte alignment pads Y8 from 7 to 8 bytes, Y16 from 14 to 16 and RGB24
    // from 21 to 24. Any padding byte that gets counted breaks the total at 435.
    for (uint16_t format : {IMK_Y8, IMK_RGB24, IMK_Y16}) {
        for (uint32_t alignment : {1u, 4u}) {
            ref::Source s = ref::randomSource(format, 7, 70, format == IMK_Y16 ? 12 : 0);
            s.alignment = alignment;
            s.stride = ref::strideOf(format, s.width, alignment);
            // The random bytes are kept and read under the new stride; only the length changes.
            // Since only the results of the strip sizes are compared with each other, the exact
            // content does not matter.
            s.bytes.resize(size_t(s.stride) * s.height);
            std::vector<uint8_t> whole;
            for (uint32_t strip : {70u, 1u, 7u, 64u}) {
                uint32_t h = sourceImage(s, strip);
                // Strips are filled and given to the generator in order. With 64-line strips, the
                // second strip holds the last 70 − 64 = 6 lines.
                for (uint32_t first = 0; first < s.height; first += strip) {
                    fill(h, s, first, std::min(strip, s.height - first));
                    ASSERT_EQ(IMK_cmap_generate(h, 200, IMK_STRIP_PROCESS), 0u);
                }
                auto* map = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_CMAP));
                // The 200 requested entries take 4 bytes each, 800 bytes in all. The fourth byte
                // of each entry is zeroed so that only the three colour bytes are compared.
                std::vector<uint8_t> entries(map, map + 800);
                for (size_t k = 3; k < entries.size(); k += 4) entries[k] = 0;
                uint32_t counted = 0;
                // The counts over all codes (4096 for RGB24, 256 otherwise) must add up to 7 × 70
                // = 490 pixels, so no pixel is counted twice or missed.
                for (uint32_t code = 0; code < (format == IMK_RGB24 ? 4096u : 256u); ++code)
                    counted += IMK_cmap_get_occurrences(h, code);
                EXPECT_EQ(counted, s.width * s.height) << format << " " << alignment << " " << strip;
                // The single 70-line strip, run first, gives the map that every other strip size
                // must match.
                if (whole.empty()) whole = entries;
                EXPECT_EQ(entries, whole) << format << " " << alignment << " " << strip;
                IMK_image_destroy(h);
            }
        }
    }
}

} // namespace
