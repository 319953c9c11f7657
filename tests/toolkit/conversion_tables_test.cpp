// Conversion look-up tables: entries, build refusals, save and load.
#include "conversion_reference.h"
#include "test_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// A fixture that adds whole-file reading and writing in the test directory, and a one-pixel probe
// of the YUV422-to-RGB16 table.
class TablesTest : public ConversionTest {
protected:
    std::string path(const char* name) const { return testfiles::path(name); }
    static std::vector<uint8_t> readFile(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static void writeFile(const std::string& p, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary, so it is closed and the file is complete by the end of the
        // statement, before any load reads it.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // RGB16 word of a one-pixel YUV pair converted through table 203.
    static int tableWord(uint8_t y, uint8_t u, uint8_t v)
    {
        // A 2x1 YUV422 image is a single pair in four bytes: Y0, U, Y1, V.
        uint32_t s = IMK_image_create();
        IMK_image_set_parameter(s, IMK_PARAM_WIDTH, 2);
        IMK_image_set_parameter(s, IMK_PARAM_HEIGHT, 1);
        IMK_image_set_parameter(s, IMK_PARAM_FORMAT, IMK_YUV422);
        IMK_image_set_parameter(s, IMK_PARAM_STRIP_LINES, 1);
        IMK_image_check(s);
        IMK_image_malloc_a_strip(s);
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(s, IMK_PTR_DATA));
        // Both Y bytes get the same value, so both pixels convert alike and the first destination
        // word can be returned.
        data[0] = data[2] = y, data[1] = u, data[3] = v;
        uint32_t d = IMK_image_create();
        EXPECT_EQ(IMK_YUV422_to_RGB16_LUT(s, d, IMK_STRIP_PROCESS), 0u);
        return ref::word(static_cast<uint8_t*>(IMK_image_get_ptr(d, IMK_PTR_DATA)));
    }
};

TEST_F(TablesTest, YuvTableEntries)
{
    // The saved table has 1048576 bytes, which is 524288 two-byte words, one for each 19-bit
    // index: Y in bits 12 and up, U in bits 6 to 11, V in bits 0 to 5.
    ASSERT_EQ(IMK_generate_YUV422_to_RGB16_LUT(), 0u);
    uint32_t h = IMK_image_create();
    ASSERT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_YUV422_TO_RGB16, path("203").c_str()), 0u);
    auto bytes = readFile(path("203"));
    ASSERT_EQ(bytes.size(), 1048576u);
    // Entry 0 is little-endian, so bytes 0x20, 0x04 are the word 0x0420, the entry for Y, U and V
    // all 0.
    EXPECT_EQ(bytes[0], 0x20);
    EXPECT_EQ(bytes[1], 0x04);
    EXPECT_EQ(ref::word(&bytes[2 * 0x7FFFF]), 0xFBDF);
    // Index (64 << 12) | (32 << 6) | 32 is Y 128, U 128, V 128, which is grey 128. In RGB16 that
    // is 0x8000 | 0x400 | 0x10 = 0x8410.
    EXPECT_EQ(ref::word(&bytes[2 * ((64 << 12) | (32 << 6) | 32)]), 0x8410);
    // Index fields are scaled back to samples: Y × 2, U × 4, V × 4. Stepping by 4099 moves all
    // three fields between checks.
    for (uint32_t i = 0; i < 524288; i += 4099) {
        ref::Rgb c = ref::yuvToRgb(int(2 * (i >> 12)), int(4 * ((i >> 6) & 63)), int(4 * (i & 63)));
        ASSERT_EQ(ref::word(&bytes[2 * i]), ref::rgb16(c)) << i;
    }
    // The converter drops the low bits: Y 200 → 100, U 100 → 25 and V 50 → 12, which gives index
    // 0x64000 | 0x640 | 0xC = 0x6464C.
    EXPECT_EQ(tableWord(200, 100, 50), ref::word(&bytes[2 * 0x6464C]));

    // The RGB15 table is built through the generic generate call with its id, and it saves to its
    // own file.
    ASSERT_EQ(IMK_image_conv_LUT_generate(h, IMK_LUT_YUV422_TO_RGB15), 0u);
    ASSERT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_YUV422_TO_RGB15, path("204").c_str()), 0u);
    auto rgb15 = readFile(path("204"));
    EXPECT_EQ(ref::word(&rgb15[0]), 0x0200);
}

TEST_F(TablesTest, PalettedTableEntries)
{
    uint32_t h = IMK_image_create();
    // Map type 3 gives all three paletted tables the same 256 entries to search.
    IMK_cmap_set_type(h, 3);
    const uint8_t* cmap = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_CMAP));
    struct Case {
        uint16_t id;
        uint32_t size;
        std::function<ref::Rgb(uint32_t)> colour;
    } cases[] = {
        {IMK_LUT_RGB16_TO_PALETTED, 65536,
         [](uint32_t w) {
             // An RGB16 index is spread into 8-bit channels the same way ref::decode does it.
             return ref::Rgb{int(w >> 8) & 0xFF, int(w >> 3) & 0xFF, int(w << 3) & 0xFF};
         }},
        {IMK_LUT_Y8_TO_PALETTED, 256,
         [](uint32_t g) {
             return ref::Rgb{int(g), int(g), int(g)};
         }},
        {IMK_LUT_YUV422_TO_PALETTED, 32768,
         [](uint32_t i) { return ref::yuvToRgb(int(8 * (i >> 10)), int(8 * ((i >> 5) & 31)), int(8 * (i & 31))); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(IMK_image_conv_LUT_generate(h, c.id), 0u);
        ASSERT_EQ(IMK_image_conv_LUT_save(int32_t(h), c.id, path("t").c_str()), 0u);
        auto bytes = readFile(path("t"));
        ASSERT_EQ(bytes.size(), c.size);
        // Every 97th byte must be the map entry nearest to the index's colour, with ties going to
        // the lowest entry.
        for (uint32_t i = 0; i < c.size; i += 97)
            ASSERT_EQ(bytes[i], ref::closest(cmap, 256, c.colour(i))) << c.id << " " << i;
    }
}

TEST_F(TablesTest, Y16TableNeedsAWideDataWidth)
{
    // Data widths 8 and 17 are refused with different messages; 16 is accepted.
    uint32_t h = makeImage(IMK_Y16, 2, 2, 1, 8);
    IMK_cmap_set_type(h, 2);
    EXPECT_EQ(IMK_generate_Y16_to_paletted_LUT(h), IMK_ERR_CORRUPT_IMAGE);
    EXPECT_EQ(lastReport().message, "data width should > 8 (and <= 16)");
    IMK_image_set_parameter(h, IMK_PARAM_DATA_WIDTH, 17);
    EXPECT_EQ(IMK_generate_Y16_to_paletted_LUT(h), IMK_ERR_CORRUPT_IMAGE);
    EXPECT_EQ(lastReport().message, "data width should <= 16 (and > 8)");
    IMK_image_set_parameter(h, IMK_PARAM_DATA_WIDTH, 16);
    EXPECT_EQ(IMK_generate_Y16_to_paletted_LUT(h), 0u);
    ASSERT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_Y16_TO_PALETTED, path("202").c_str()), 0u);
    auto bytes = readFile(path("202"));
    ASSERT_EQ(bytes.size(), 65536u);
    // At width 16, word 0x1234 goes to entry 0x12, its high byte, under the grey map of type 2.
    EXPECT_EQ(bytes[0x1234], 0x12);
    // The table keeps the data width it was built for, so saving it after the image changes to 10
    // is refused.
    IMK_image_set_parameter(h, IMK_PARAM_DATA_WIDTH, 10); // the table was built for 16
    EXPECT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_Y16_TO_PALETTED, path("x").c_str()), IMK_ERR_INVALID_STATE);
}

TEST_F(TablesTest, UnknownIdsAndHandles)
{
    uint32_t h = IMK_image_create();
    // Id 206 is refused by generate, destroy and save alike.
    EXPECT_EQ(IMK_image_conv_LUT_generate(h, 206), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "LUT function not available for this image pixel format");
    EXPECT_EQ(IMK_image_conv_LUT_destroy(206), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(IMK_image_conv_LUT_save(int32_t(h), 206, path("x").c_str()), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unrecognized LUT type");
    // Handle 99 is never created here. A bad handle is refused with an empty message.
    EXPECT_EQ(IMK_image_conv_LUT_generate(99, 203), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(IMK_image_conv_LUT_load(99, 203, path("x").c_str()), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "");
}

TEST_F(TablesTest, DestroyingIsIdempotent)
{
    // Destroying a table that is already gone, or was never built, returns 0, as does
    // IMK_LUT_destroy for all images or for any number.
    EXPECT_EQ(IMK_generate_YUV422_to_RGB16_LUT(), 0u);
    EXPECT_EQ(IMK_destroy_YUV422_to_RGB16_LUT(), 0u);
    EXPECT_EQ(IMK_destroy_YUV422_to_RGB16_LUT(), 0u);
    EXPECT_EQ(IMK_image_conv_LUT_destroy(IMK_LUT_Y8_TO_PALETTED), 0u);
    EXPECT_EQ(IMK_LUT_destroy(int32_t(IMK_ALL_IMAGES)), 0u);
    EXPECT_EQ(IMK_LUT_destroy(3), 0u);
    EXPECT_EQ(IMK_LUT_destroy(99), 0u);
    uint32_t h = IMK_image_create();
    // After the destroys above the table is gone, so saving it is refused.
    EXPECT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_YUV422_TO_RGB16, path("x").c_str()), IMK_ERR_INVALID_STATE);
}

TEST_F(TablesTest, LoadRoundTripAndRefusals)
{
    uint32_t h = IMK_image_create();
    ASSERT_EQ(IMK_generate_YUV422_to_RGB16_LUT(), 0u);
    ASSERT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_YUV422_TO_RGB16, path("203").c_str()), 0u);
    IMK_destroy_YUV422_to_RGB16_LUT();
    // A table loaded from its own saved file saves again byte for byte the same.
    ASSERT_EQ(IMK_image_conv_LUT_load(int32_t(h), IMK_LUT_YUV422_TO_RGB16, path("203").c_str()), 0u);
    ASSERT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_YUV422_TO_RGB16, path("again").c_str()), 0u);
    EXPECT_EQ(readFile(path("again")), readFile(path("203")));

    // A file of the wrong size is refused and the half-filled table is dropped.
    writeFile(path("short"), std::vector<uint8_t>(65536, 0x77));
    // 65536 bytes are far fewer than the table's 1048576, so the load is refused and the part
    // already read is dropped. Saving is then refused, and the converter rebuilds the table: the
    // probe reads 0x8410, as computed for grey 128 above.
    EXPECT_EQ(IMK_image_conv_LUT_load(int32_t(h), IMK_LUT_YUV422_TO_RGB16, path("short").c_str()),
              IMK_ERR_INVALID_STATE);
    EXPECT_EQ(lastReport().message, "Incorrect number of bytes read - correct LUT selected?");
    EXPECT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_YUV422_TO_RGB16, path("x").c_str()), IMK_ERR_INVALID_STATE);
    EXPECT_EQ(tableWord(128, 128, 128), 0x8410); // rebuilt on use, not the half-read bytes

    // 257 bytes for the 256-byte Y8 table are refused too, so a file that is too long fails like
    // one that is too short.
    writeFile(path("long"), std::vector<uint8_t>(257, 1));
    EXPECT_EQ(IMK_image_conv_LUT_load(int32_t(h), IMK_LUT_Y8_TO_PALETTED, path("long").c_str()), IMK_ERR_INVALID_STATE);
    EXPECT_EQ(IMK_image_conv_LUT_load(int32_t(h), IMK_LUT_Y8_TO_PALETTED, path("missing").c_str()),
              IMK_ERR_OPEN_FAILED);
    ASSERT_EQ(IMK_generate_Y8_to_paletted_LUT(h), 0u);
    // Saving into a directory that does not exist fails to open the file.
    EXPECT_EQ(IMK_image_conv_LUT_save(int32_t(h), IMK_LUT_Y8_TO_PALETTED, "/no/such/dir/x"), IMK_ERR_OPEN_FAILED);
    EXPECT_EQ(lastReport().message, "Failed to create file");
    // An id with 0x10000 added still gets as far as opening the file, which fails because the file
    // is missing.
    EXPECT_EQ(IMK_image_conv_LUT_load(int32_t(h), 0x10000 + IMK_LUT_Y8_TO_PALETTED, path("missing").c_str()),
              IMK_ERR_OPEN_FAILED);
}

TEST_F(TablesTest, TableFreedDuringAWalkIsReported)
{
    // The source takes its grey map from this image and is walked in strips of 2 lines. The first
    // strip starts a walk that uses the Y8 table.
    uint32_t maps = IMK_image_create();
    IMK_cmap_set_type(maps, 2);
    ref::Source src = ref::randomSource(IMK_Y8, 4, 4);
    uint32_t s = sourceImage(src, 2, maps);
    fill(s, src, 0, 2);
    uint32_t d = IMK_image_create();
    ASSERT_EQ(IMK_convert_to_paletted_LUT(s, d, IMK_STRIP_PROCESS), 0u);
    IMK_destroy_Y8_to_paletted_LUT();
    fill(s, src, 2, 2);
    // The table was destroyed mid-walk, so the second strip is refused rather than converted with
    // a missing table.
    EXPECT_EQ(IMK_convert_to_paletted_LUT(s, d, IMK_STRIP_PROCESS), IMK_ERR_INVALID_STATE);
    EXPECT_EQ(lastReport().message, "Conversion table is not available");
    ASSERT_EQ(IMK_convert_to_paletted_LUT(s, d, IMK_STRIP_PROCESS), 0u); // idle again: rebuilt
    EXPECT_EQ(IMK_convert_to_paletted_LUT(s, d, IMK_STRIP_FINISH), 0u);  // ends the new walk
}

TEST_F(TablesTest, LoadedY8TableDrivesTheConversion)
{
    // An inverting table, entry i = 255 − i, so pixels 0, 1 and 200 must come out as 255, 254 and
    // 55.
    std::vector<uint8_t> table(256);
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    writeFile(path("201"), table);
    uint32_t s = makeImageWith(IMK_Y8, 3, 1, {0, 1, 200});
    ASSERT_EQ(IMK_image_conv_LUT_load(int32_t(s), IMK_LUT_Y8_TO_PALETTED, path("201").c_str()), 0u);
    uint32_t d = IMK_image_create();
    // With IMK_FLAG_LUT, the conversion uses the table loaded from the file.
    ASSERT_EQ(IMK_image_convert(s, d, IMK_PALETTED, IMK_FLAG_LUT, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(dataOf(d), (std::vector<uint8_t>{255, 254, 55}));
}

} // namespace
