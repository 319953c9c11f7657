// BMP files, BMP buffers and the DIB conversion.
#include "allocation_fault.h"
#include "file_test_support.h"

#include <cstring>

namespace {

class BmpFileTest : public FileTest {
protected:
    // Converts `source` into a DIB in `dib`; the first row after the header.
    uint8_t* dibOf(uint32_t source, uint32_t dib)
    {
        // The report's message is printed if the conversion fails.
        EXPECT_EQ(IMK_convert_to_DIB_w31(source, dib, 0, IMK_STRIP_PROCESS), 0u) << lastReport().message;
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(dib, IMK_PTR_DATA));
        // The DIB data starts with a 40-byte header, so skipping 40 bytes lands on the first
        // stored row. Returns null if there is no data.
        return data ? data + 40 : nullptr;
    }

    // A BMP file: 54-byte headers (40-byte information header unless
    // `infoSize` says more), `table` colour entries, rows as given.
    static std::vector<uint8_t> buildBmp(int32_t width, int32_t height, uint16_t bits, const std::vector<uint8_t>& rows,
                                         uint32_t tableEntries = 0, uint32_t compression = 0, uint32_t infoSize = 40)
    {
        // 14-byte file header, then the information header, then 4 bytes per colour entry. With 40
        // bytes and 5 entries the rows start at 74.
        uint32_t rowsAt = 14 + infoSize + 4 * tableEntries;
        std::vector<uint8_t> f(rowsAt, 0);
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
        f[0] = 'B';
        f[1] = 'M';
        // Offsets: 2 file size, 10 row offset, 14 header size, 18 width, 22 height (signed, stored
        // as 32 bits), 26 planes, 28 bits, 30 compression, 46 colours used.
        put32(2, uint32_t(rowsAt + rows.size()));
        put32(10, rowsAt);
        put32(14, infoSize);
        put32(18, uint32_t(width));
        put32(22, uint32_t(height));
        f[26] = 1;
        f[28] = uint8_t(bits);
        put32(30, compression);
        put32(46, tableEntries);
        // Entry i holds blue i, green 2i and red 3i, so entry 4 reads red 12, blue 4.
        for (uint32_t i = 0; i < tableEntries; ++i) {
            f[14 + infoSize + 4 * i] = uint8_t(i);         // blue
            f[14 + infoSize + 4 * i + 1] = uint8_t(2 * i); // green
            f[14 + infoSize + 4 * i + 2] = uint8_t(3 * i); // red
        }
        f.insert(f.end(), rows.begin(), rows.end());
        return f;
    }
};

TEST_F(BmpFileTest, Y8FileLayout)
{
    uint32_t image = makeImageWith(IMK_Y8, 3, 2, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(writeTo(image, "g.bmp", IMK_write_BMP_file), 0u);
    std::vector<uint8_t> f = files::readBytes(path("g.bmp"));
    // 14 + 40 + 256 * 4 = 1078 bytes before the rows. Two 3-byte rows padded to 4 add 8, giving
    // 1086. Field 34, the image size, is 8.
    ASSERT_EQ(f.size(), 1086u);
    expectFields(f, false, {{2, 4, 1086}, {10, 4, 1078}, {14, 4, 40}, {22, 4, 2}, {28, 2, 8}, {34, 4, 8}});
    // Green of table entry i is i, a grey table.
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(f[54 + 4 * i + 1], uint8_t(i));
    // The last line first, each row padded to 4 bytes.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1078, f.end()), (std::vector<uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
    // Writing sets a grey colour map on the image: entry 200 reads 200 in its low byte.
    EXPECT_EQ(IMK_cmap_get_RGB_colour(image, 200) & 0xFF, 200u);
}

TEST_F(BmpFileTest, BgrxRowsDropTheFourthByte)
{
    std::vector<uint8_t> pixels(20);
    for (uint32_t i = 0; i < 20; ++i) pixels[i] = uint8_t(i);
    uint32_t image = makeImageWith(IMK_BGRX32, 5, 1, pixels);
    ASSERT_EQ(writeTo(image, "x.bmp", IMK_write_BMP_file), 0u);
    std::vector<uint8_t> f = files::readBytes(path("x.bmp"));
    // Five pixels of 3 bytes make 15 bytes, padded to 16, after the 54-byte header.
    ASSERT_EQ(f.size(), 54u + 16u);
    // Bytes 3 and 7, each pixel's fourth byte, are left out. Byte 69 is the padding.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 60), (std::vector<uint8_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(f[69], 0);
}

TEST_F(BmpFileTest, RoundTripsKeepPixelsAndLineOrder)
{
    for (uint16_t format : {IMK_RGB24, IMK_PALETTED}) {
        SCOPED_TRACE(format);
        uint32_t bpp = format == IMK_RGB24 ? 3 : 1;
        // 5 x 3 pixels of bpp bytes each. The colour map is filled for both formats, but only the
        // paletted one compares it.
        uint32_t image = makeImageWith(format, 5, 3, files::pattern(15 * bpp, format));
        for (uint32_t i = 0; i < 256; ++i) IMK_cmap_set_RGB_colour(image, uint16_t(i), uint8_t(i), uint8_t(255 - i), 7);
        ASSERT_EQ(writeTo(image, "rt.bmp", IMK_write_BMP_file), 0u);
        uint32_t back = readBack("rt.bmp", IMK_read_BMP_file, format, 5, 3);
        EXPECT_EQ(pixelsOf(back, 5 * bpp), pixelsOf(image, 5 * bpp));
        if (format == IMK_PALETTED) {
            EXPECT_EQ(IMK_cmap_get_RGB_colour(back, 9), IMK_cmap_get_RGB_colour(image, 9));
        }
    }
}

TEST_F(BmpFileTest, TopDownFilesAndShortColourTables)
{
    // Rows of 4 bytes: 2 pixels and padding; a height of -2 stores the top first.
    std::vector<uint8_t> rows = {1, 2, 0, 0, 3, 4, 0, 0};
    files::writeBytes(path("td.bmp"), buildBmp(2, -2, 8, rows, 5));
    uint32_t code = 0;
    uint32_t h = readFrom("td.bmp", IMK_read_BMP_file, &code);
    ASSERT_EQ(code, 0u);
    // A negative height stores the top row first, so the file's row order is the picture's.
    EXPECT_EQ(pixelsOf(h, 2), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(IMK_cmap_get_RGB_colour(h, 4), IMK_cmap_get_RGB_colour(h, 4));
    auto* cmap = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_CMAP));
    EXPECT_EQ(cmap[4 * 4], 12);    // red of entry 4
    EXPECT_EQ(cmap[4 * 4 + 2], 4); // blue
    // Entries past the 5 in the file read as zero.
    EXPECT_EQ(cmap[4 * 5], 0);     // beyond the table: black

    files::writeBytes(path("bu.bmp"), buildBmp(2, 2, 8, rows, 5, 0, 108)); // a larger header
    h = readFrom("bu.bmp", IMK_read_BMP_file, &code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(pixelsOf(h, 2), (std::vector<uint8_t>{3, 4, 1, 2}));
}

struct BadBmp {
    const char* name;
    int32_t width, height;
    uint16_t bits;
    uint32_t compression;
    size_t rowBytes;
    uint32_t code;
    const char* message;
};

TEST_F(BmpFileTest, RefusedFiles)
{
    // Each case gets a file with rowBytes of zero rows. The last case needs 4000 rows of 12 bytes
    // (48000) but the file holds 64.
    const BadBmp cases[] = {
        {"rle", 4, 4, 8, 1, 16, IMK_ERR_NOT_SUPPORTED, "Compressed images not supported"},
        {"bitfields", 4, 4, 24, 3, 64, IMK_ERR_NOT_SUPPORTED, "Unrecognized compression type"},
        {"4-bit", 4, 4, 4, 0, 16, IMK_ERR_NOT_SUPPORTED, "Unsupported image depth"},
        {"32-bit", 4, 4, 32, 0, 64, IMK_ERR_NOT_SUPPORTED, "Unsupported image depth"},
        {"negative width", -4, 4, 24, 0, 64, IMK_ERR_NOT_SUPPORTED, "Unsupported image size"},
        {"lowest height", 4, INT32_MIN, 24, 0, 64, IMK_ERR_NOT_SUPPORTED, "Unsupported image size"},
        {"huge", 0x7FFFFFFF, 0x7FFFFFFF, 24, 0, 64, IMK_ERR_NOT_SUPPORTED, "Image too large"},
        {"rows beyond the end", 4, 4000, 24, 0, 64, IMK_ERR_UNEXPECTED, "File shorter than its image data"},
    };
    for (const BadBmp& c : cases) {
        SCOPED_TRACE(c.name);
        files::writeBytes(path("bad.bmp"),
                          buildBmp(c.width, c.height, c.bits, std::vector<uint8_t>(c.rowBytes), 0, c.compression));
        uint32_t code = 0;
        readFrom("bad.bmp", IMK_read_BMP_file, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(lastReport().message, c.message);
    }
    // A 4-byte file ends inside the header.
    files::writeBytes(path("short.bmp"), {'B', 'M', 1, 2});
    uint32_t code = 0;
    readFrom("short.bmp", IMK_read_BMP_file, &code);
    EXPECT_EQ(code, IMK_ERR_UNEXPECTED);
}

TEST_F(BmpFileTest, RowBuffersThatCannotBeAllocatedAreReported)
{
    // 300 x 250 RGB24: 900 bytes per line.
    uint32_t image = makeImageWith(IMK_RGB24, 300, 250, files::pattern(900 * 250));
    {
        // The fault lasts only until the end of this block, before the checks run.
        AllocationFault fault(1);
        // The first allocation, the writer's 900-byte row buffer, fails. Its size is ORed into the
        // returned code, and no file is left.
        EXPECT_EQ(writeTo(image, "w.bmp", IMK_write_BMP_file), IMK_ERR_NO_MEMORY | 900);
    }
    EXPECT_EQ(lastReport().function, "IMK_write_BMP_file");
    EXPECT_EQ(lastReport().message, "Attempting to malloc:");
    EXPECT_FALSE(files::fs::exists(path("w.bmp")));
    // The reader allocates the image's strip, then its row buffer.
    ASSERT_EQ(writeTo(image, "r.bmp", IMK_write_BMP_file), 0u);
    struct Case {
        uint32_t nth, code;
    };
    // The strip is 225000 bytes, and only its low 16 bits reach the code: 225000 & 0xFFFF = 28392.
    // The row buffer, the second allocation, shows its full 900.
    for (Case c : {Case{1, IMK_ERR_NO_MEMORY | ((900 * 250) & 0xFFFF)}, Case{2, IMK_ERR_NO_MEMORY | 900}}) {
        SCOPED_TRACE(c.nth);
        uint32_t code = 0;
        {
            AllocationFault fault(c.nth);
            readFrom("r.bmp", IMK_read_BMP_file, &code);
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(lastReport().function, "IMK_read_BMP_file");
        EXPECT_EQ(lastReport().message, "");
    }
}

TEST_F(BmpFileTest, BufferWriterMatchesTheFile)
{
    uint32_t image = makeImageWith(IMK_RGB24, 3, 2, files::pattern(18));
    ASSERT_EQ(writeTo(image, "b.bmp", IMK_write_BMP_file), 0u);
    // 0xEE sentinels show that nothing past `length` was written.
    std::vector<uint8_t> memory(200, 0xEE);
    uint32_t length = 0;
    // A 3 x 2 RGB24 image takes 54 + 2 * 12 = 78 bytes, well inside 200.
    ASSERT_EQ(IMK_image_write_BMP_buffer(image, memory.data(), &length), 0u);
    std::vector<uint8_t> file = files::readBytes(path("b.bmp"));
    ASSERT_EQ(length, file.size());
    EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + length), file);
    EXPECT_EQ(memory[length], 0xEE);

    uint32_t bgr = makeImageWith(IMK_BGR24, 1, 1, {1, 2, 3});
    // The buffer writer refuses BGR24, while the file writer's formats above pass.
    EXPECT_EQ(IMK_image_write_BMP_buffer(bgr, memory.data(), &length), 0x10070008u);
}

TEST_F(BmpFileTest, DibConversionOfEachSourceFormat)
{
    struct Case {
        uint16_t format;
        std::vector<uint8_t> pixel;
        std::vector<uint8_t> bgr;
    };
    // Each one-pixel source and the three DIB bytes expected from it: RGB24 is reversed, BGR24
    // copied, RGBX32 loses its fourth byte, and XBGR32 its first.
    const Case cases[] = {
        {IMK_Y8, {9}, {9, 9, 9}},
        {IMK_RGB15, {0xFF, 0x7F}, {0xF8, 0xFF, 0xFF}},
        {IMK_RGB24, {1, 2, 3}, {3, 2, 1}},
        {IMK_BGR24, {1, 2, 3}, {1, 2, 3}},
        {IMK_RGBX32, {1, 2, 3, 4}, {3, 2, 1}},
        {IMK_XBGR32, {1, 2, 3, 4}, {2, 3, 4}},
    };
    // One destination serves every case, so the header, flag and format are rewritten each time.
    uint32_t dst = IMK_image_create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        uint8_t* d = dibOf(makeImageWith(c.format, 1, 1, c.pixel), dst);
        EXPECT_EQ(IMK_mget_ui32i(d - 40), 40u);
        EXPECT_EQ(std::vector<uint8_t>(d, d + 3), c.bgr);
        EXPECT_EQ(IMK_image_get_flags(dst, IMK_FLAG_DIB), 1u);
        EXPECT_EQ(IMK_image_get_parameter(dst, IMK_PARAM_FORMAT), uint32_t(IMK_BGR24));
    }
}

// A DIB converted again into the same image keeps its buffer, and every
// byte of the header, the rows and their padding is written anew whatever
// the buffer held: widths on each side of the vector loop's steps, RGB24
// (reversed) and BGR24 (copied).
TEST_F(BmpFileTest, DibConversionAgainWritesEveryByteOfItsKeptBuffer)
{
    constexpr uint32_t kHeight = 3;
    for (uint16_t format : {uint16_t(IMK_RGB24), uint16_t(IMK_BGR24)}) {
        for (uint32_t width : {1u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 13u, 18u}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " width " << width);
            std::vector<uint8_t> pixels(size_t(width) * 3 * kHeight);
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 1);
            const uint32_t src = makeImageWith(format, width, kHeight, pixels);
            const uint32_t dst = IMK_image_create();
            ASSERT_NE(dibOf(src, dst), nullptr);
            const uint32_t line = IMK_get_bytes_per_line(dst);
            // Rows are 3 bytes per pixel rounded up to 4, e.g. width 5 gives 15, stored as 16.
            ASSERT_EQ(line, (width * 3 + 3) / 4 * 4);
            auto* kept = static_cast<uint8_t*>(IMK_image_get_ptr(dst, IMK_PTR_DATA));
            // Filling the kept header and rows with 0xEE makes any byte the second conversion
            // skips show up.
            std::memset(kept, 0xEE, 40 + size_t(line) * kHeight);

            uint8_t* d = dibOf(src, dst);
            // The second conversion must reuse the same buffer, not allocate a new one.
            ASSERT_EQ(d, kept + 40);
            std::vector<uint8_t> header(40, 0);
            // Header: size, width and height at offsets 0, 4 and 8, 1 plane at 12, 24 bits at 14,
            // every other byte zero. Copying the uint32 fields assumes a little-endian layout.
            const uint32_t fields[] = {40, width, kHeight};
            std::memcpy(header.data(), fields, sizeof fields);
            header[12] = 1;
            header[14] = 24;
            EXPECT_EQ(std::vector<uint8_t>(kept, kept + 40), header);
            for (uint32_t y = 0; y < kHeight; ++y) {
                std::vector<uint8_t> row(line, 0);
                // DIB row y is source line kHeight - 1 - y. Each pixel's three bytes are reversed
                // for RGB24 and copied for BGR24, and the padding must be zero.
                const uint8_t* in = pixels.data() + size_t(kHeight - 1 - y) * width * 3;
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t c = 0; c < 3; ++c)
                        row[3 * x + c] = format == IMK_RGB24 ? in[3 * x + 2 - c] : in[3 * x + c];
                EXPECT_EQ(std::vector<uint8_t>(d + size_t(y) * line, d + size_t(y + 1) * line), row) << "row " << y;
            }
        }
    }
}

TEST_F(BmpFileTest, DibRowsAreBottomUpAndY16ShowsItsTopBits)
{
    uint32_t src = makeImage(IMK_Y16, 2, 2, 2, 12);
    IMK_image_malloc_a_strip(src);
    auto* s = static_cast<uint16_t*>(IMK_image_get_ptr(src, IMK_PTR_DATA));
    s[0] = 0xABC;
    s[1] = 0x010;
    s[2] = 0xFFF;
    s[3] = 0;
    uint32_t dst = IMK_image_create();
    ASSERT_EQ(IMK_image_convert(src, dst, IMK_BGR24, IMK_FLAG_DIB, IMK_STRIP_PROCESS), 0u);
    auto* d = static_cast<uint8_t*>(IMK_image_get_ptr(dst, IMK_PTR_DATA)) + 40;
    // Two pixels of 3 bytes make 6, padded to 8.
    EXPECT_EQ(IMK_get_bytes_per_line(dst), 8u);
    EXPECT_EQ(d[0], 0xFF); // the bottom row comes first: source line 1
    EXPECT_EQ(d[8], 0xAB); // then source line 0
    EXPECT_EQ(d[11], 0x01);
}

TEST_F(BmpFileTest, DibRefusesBandsAndCopiesDibs)
{
    uint32_t src = makeImageWith(IMK_Y8, 2, 4, std::vector<uint8_t>(8, 1));
    // Two-line strips of a four-line image mean the source is not whole.
    IMK_image_set_parameter(src, IMK_PARAM_STRIP_LINES, 2);
    uint32_t dst = IMK_image_create();
    EXPECT_EQ(IMK_convert_to_DIB_w31(src, dst, 0, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Can only process full image - not strips");

    uint32_t dib = makeImageWith(IMK_BGR24, 1, 1, {5, 6, 7});
    IMK_image_set_flags(dib, IMK_FLAG_DIB, 1);
    ASSERT_EQ(IMK_convert_to_DIB_w31(dib, dst, 0, IMK_STRIP_PROCESS), 0u);
    // A source already flagged as a DIB is copied byte for byte, with no header added.
    EXPECT_EQ(dataOf(dst), (std::vector<uint8_t>{5, 6, 7}));
}

TEST_F(BmpFileTest, DibOfOddWidthYuvAndFieldStorage)
{
    uint32_t dst = IMK_image_create();
    uint8_t* d = dibOf(makeImageWith(IMK_YUV422, 3, 1, {128, 128, 128, 128, 200, 128}), dst);
    // The odd third pixel, which has no second pixel to pair with, still converts: it reads 200 on
    // all three channels, like the other grey pixels.
    EXPECT_EQ(std::vector<uint8_t>(d, d + 9), (std::vector<uint8_t>{128, 128, 128, 128, 128, 128, 200, 200, 200}));

    // Two fields of two lines: field word 5 starts with the first half.
    uint32_t fields = makeImageWith(IMK_Y8, 1, 4, {10, 11, 20, 21});
    IMK_image_set_parameter(fields, IMK_PARAM_FIELD, 5);
    d = dibOf(fields, dst);
    // Picture lines 10, 20, 11, 21 stored bottom-up.
    EXPECT_EQ(d[0], 21);
    EXPECT_EQ(d[4], 11);
    EXPECT_EQ(d[8], 20);
    EXPECT_EQ(d[12], 10);
    // The DIB holds whole frames, so its field parameter is cleared.
    EXPECT_EQ(IMK_image_get_parameter(dst, IMK_PARAM_FIELD), 0u);
}

} // namespace
