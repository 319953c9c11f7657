// TIFF files: the writer's layout byte for byte, round trips of every
// format, files of other byte orders and strip layouts, and hostile files.
#include "file_test_support.h"

#include <cstring>

namespace {

using files::be16;
using files::be32;

// One directory entry as buildTiff writes it. A SHORT (type 3) with count 1 puts `value` in the
// first two bytes of the four-byte value field, followed by zeros. Every other entry writes
// `value` as a full 32-bit number, either the data itself or an offset into the file.
struct Tag {
    uint16_t tag, type;
    uint32_t count, value;
};

// A TIFF file: header, `payload` at offset 8 (pixels, arrays), then one
// directory with the tags in the given order.
std::vector<uint8_t> buildTiff(bool bigEndian, const std::vector<Tag>& tags, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> f;
    // Writes the low `bytes` bytes of v in the file's byte order, most significant first for
    // big-endian: put(42, 2) gives 0x00 0x2A for 'MM' and 0x2A 0x00 for 'II'.
    auto put = [&](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) f.push_back(uint8_t(v >> 8 * (bigEndian ? bytes - 1 - k : k)));
    };
    f.push_back(bigEndian ? 'M' : 'I');
    f.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    // The directory follows the 8-byte header and the payload directly, so a 16-byte payload puts
    // it at 24, and tag offsets can point into the payload starting at 8.
    put(uint32_t(8 + payload.size()), 4);
    f.insert(f.end(), payload.begin(), payload.end());
    // The directory is a 2-byte count, then 12 bytes per entry in the order given with no sorting,
    // then a zero next-directory offset that ends the chain.
    put(uint32_t(tags.size()), 2);
    for (const Tag& t : tags) {
        put(t.tag, 2);
        put(t.type, 2);
        put(t.count, 4);
        if (t.type == 3 && t.count == 1) {
            put(t.value, 2);
            put(0, 2);
        } else {
            put(t.value, 4);
        }
    }
    put(0, 4);
    return f;
}

// The tags of a one-strip grey file with its pixels at offset 8.
std::vector<Tag> greyTags(uint32_t w, uint32_t h, uint32_t bits, uint32_t photometric = 1)
{
    // Compression 1, SamplesPerPixel 1 and RowsPerStrip equal to the height make one uncompressed
    // strip at offset 8. There is no StripByteCounts entry; tests that need one push it
    // themselves.
    return {{256, 3, 1, w},           {257, 3, 1, h}, {258, 3, 1, bits}, {259, 3, 1, 1},
            {262, 3, 1, photometric}, {273, 4, 1, 8}, {277, 3, 1, 1},    {278, 4, 1, h}};
}

// Fixture over FileTest. bilevel_ holds buffers owned by the test that images borrow, and lent_
// lists those images so TearDown can detach the buffers.
class TiffFileTest : public FileTest {
protected:
    // An image of the format with a pattern in its lines.
    // Bilevel images get packed lines in memory the test keeps.
    uint32_t patterned(uint16_t format, uint32_t w, uint32_t h, uint16_t dataWidth = 0, uint32_t alignment = 2)
    {
        // makeImage takes alignment before dataWidth, the reverse of this method's parameter
        // order.
        uint32_t image = makeImage(format, w, h, alignment, dataWidth);
        // Bytes per packed bilevel line, rounded up to the alignment: w = 7 with alignment 4 gives
        // 14 / 8 = 1, rounded up to 4; w = 6 with alignment 2 gives 2.
        uint32_t packed = ((w + 7) / 8 + alignment - 1) / alignment * alignment;
        // Bilevel data is handed to the image from bilevel_ and marked locked, so strip allocation
        // and free_data leave it in place. lent_ lets TearDown take the pointer back before the
        // image goes.
        if (format == IMK_BILEVEL) {
            bilevel_.push_back(files::pattern(size_t(packed) * h, format));
            IMK_image_set_ptr(image, IMK_PTR_DATA, bilevel_.back().data());
            IMK_image_set_flags(image, IMK_FLAG_LOCKED, 1);
            lent_.push_back(image);
            return image;
        }
        IMK_image_malloc_a_strip(image);
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(image, IMK_PTR_DATA));
        // The copy fills bytes_per_line × h bytes, so the strip allocated above has to cover every
        // line of the image.
        auto bytes = files::pattern(size_t(IMK_get_bytes_per_line(image)) * h, format);
        std::copy(bytes.begin(), bytes.end(), data);
        // Y16 samples are masked to dataWidth bits so no value exceeds the declared width:
        // dataWidth 12 keeps 0x0FFF of each sample, and dataWidth 16 keeps all of it.
        if (format == IMK_Y16) {
            auto* s = reinterpret_cast<uint16_t*>(data);
            for (size_t i = 0; i < bytes.size() / 2; ++i) s[i] &= uint16_t((1u << dataWidth) - 1);
        }
        return image;
    }

    // A failed write is an EXPECT, not an ASSERT, so the test goes on and checks whatever bytes
    // the file holds.
    std::vector<uint8_t> readFile(uint32_t image, const std::string& name)
    {
        EXPECT_EQ(writeTo(image, name, IMK_write_TIFF_file), 0u);
        return files::readBytes(path(name));
    }

    // The value field of directory entry `tag` of a big-endian file.
    static uint32_t entryValue(const std::vector<uint8_t>& f, uint16_t tag, uint32_t* count = nullptr)
    {
        // Assumes the writer's layout with the directory at offset 8. The count is at 8 and entry
        // i at 10 + 12·i (the third at 34), with type at +2, count at +4 and value at +8. A single
        // SHORT is read from two bytes; anything else as 32 bits, which for arrays is their
        // offset. A missing tag gives 0xFFFFFFFF and leaves count untouched.
        uint32_t n = be16(f, 8);
        for (uint32_t i = 0; i < n; ++i) {
            size_t e = 10 + 12 * i;
            if (be16(f, e) != tag) continue;
            if (count) *count = be32(f, e + 4);
            return be16(f, e + 2) == 3 && be32(f, e + 4) == 1 ? be16(f, e + 8) : be32(f, e + 8);
        }
        return 0xFFFFFFFFu;
    }

    // Destroying would free the test's memory: the images give it back first.
    void TearDown() override
    {
        // Detaches the borrowed pointers before FileTest::TearDown runs; the buffers in bilevel_
        // stay alive as members past this call.
        for (uint32_t image : lent_) IMK_image_set_ptr(image, IMK_PTR_DATA, nullptr);
        FileTest::TearDown();
    }

    std::vector<std::vector<uint8_t>> bilevel_;
    std::vector<uint32_t> lent_;
};

TEST_F(TiffFileTest, Y8FileHasThirteenEntriesAndOneStrip)
{
    uint32_t image = patterned(IMK_Y8, 640, 480);
    std::vector<uint8_t> f = readFile(image, "grey.tif");
    // The 8 header bytes, 2 count bytes, 13 × 12 entry bytes and 4-byte next offset end at 170.
    // Then come 16 bytes of values, with XResolution's 300/1 at 170. The 640 × 480 = 307200 pixel
    // bytes start at 186.
    ASSERT_EQ(f.size(), 186u + 307200u);
    EXPECT_EQ(f[0], 'M');
    expectFields(f, true, {{2, 2, 42}, {4, 4, 8}, {8, 2, 13}, {170, 4, 300}, {174, 4, 1}});
    EXPECT_EQ(entryValue(f, 279), 307200u);
    EXPECT_EQ(entryValue(f, 273), 186u);
    EXPECT_EQ(entryValue(f, 258), 8u);
    EXPECT_EQ(entryValue(f, 282), 170u);
    EXPECT_EQ(entryValue(f, 296), 1u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 186, f.end()), pixelsOf(image, 640));
}

// Entry count and where the pixels start, by format.
struct LayoutCase {
    uint16_t format;
    uint16_t dataWidth;
    uint32_t entries;
    uint32_t pixelsAt;
};

TEST_F(TiffFileTest, DirectoryLayoutByFormat)
{
    // Each extra entry moves the pixels 12 bytes (186 → 198), and arrays stored outside the
    // directory add their bytes. Three BitsPerSample SHORTs make 204 and four make 206. A paletted
    // image's 768-SHORT colour map makes 198 + 1536 = 1734.
    const LayoutCase cases[] = {
        {IMK_Y8, 0, 13, 186},     {IMK_Y16, 16, 13, 186},      {IMK_Y16, 12, 14, 198},   {IMK_BILEVEL, 0, 13, 186},
        {IMK_RGB24, 0, 14, 204},  {IMK_BGR24, 0, 14, 204},     {IMK_BGRX32, 0, 14, 204}, {IMK_YUV422, 0, 14, 204},
        {IMK_CMYK32, 0, 14, 206}, {IMK_PALETTED, 0, 14, 1734},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.format);
        uint32_t image = patterned(c.format, 6, 2, c.dataWidth);
        std::vector<uint8_t> f = readFile(image, "layout.tif");
        EXPECT_EQ(be16(f, 8), c.entries);
        EXPECT_EQ(entryValue(f, 273), c.pixelsAt);
        // Pixels run from StripOffsets to the end of the file, with nothing after them.
        EXPECT_EQ(f.size(), c.pixelsAt + entryValue(f, 279));
    }
}

TEST_F(TiffFileTest, BgrxIsWrittenAsRgbWithBitsPerSampleValues)
{
    // Two BGRX pixels whose fourth bytes, 99 and 98, must not reach the file.
    uint32_t image = makeImageWith(IMK_BGRX32, 2, 1, {1, 2, 3, 99, 4, 5, 6, 98});
    std::vector<uint8_t> f = readFile(image, "bgrx.tif");
    uint32_t count = 0;
    // With three samples, BitsPerSample is an array with count 3. Its value is the offset 182,
    // just past a 14-entry directory and its next offset (10 + 168 + 4).
    EXPECT_EQ(entryValue(f, 258, &count), 182u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(be16(f, 182), 8u);
    EXPECT_EQ(be16(f, 186), 8u);
    // PlanarConfiguration 1: samples stay interleaved pixel by pixel.
    EXPECT_EQ(entryValue(f, 284), 1u);
    // Each pixel is reordered to RGB and its fourth byte dropped: 1, 2, 3, 99 becomes 3, 2, 1.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 204, f.end()), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST_F(TiffFileTest, Y16SaysSixteenBitsAndKeepsItsDataWidth)
{
    uint32_t image = patterned(IMK_Y16, 4, 2, 12);
    std::vector<uint8_t> f = readFile(image, "y16.tif");
    // Samples are two bytes whatever the data width, and MaxSampleValue (281) holds 2^12 − 1 =
    // 4095. Four by two pixels of 2 bytes make 16 strip bytes.
    EXPECT_EQ(entryValue(f, 258), 16u);
    EXPECT_EQ(entryValue(f, 281), 4095u);
    EXPECT_EQ(entryValue(f, 279), 16u);
    uint32_t code = 0;
    uint32_t back = readFrom("y16.tif", IMK_read_TIFF_file, &code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(IMK_image_get_parameter(back, IMK_PARAM_FORMAT), uint32_t(IMK_Y16));
    EXPECT_EQ(IMK_image_get_parameter(back, IMK_PARAM_DATA_WIDTH), 12u);
    // 4 pixels × 2 bytes per line.
    EXPECT_EQ(pixelsOf(back, 8), pixelsOf(image, 8));
}

// Files of earlier versions said BitsPerSample 12 with two-byte samples.
TEST_F(TiffFileTest, ReadsEarlierTwelveBitFiles)
{
    // Three big-endian two-byte samples. StripByteCounts 6 = 3 × 2 shows they are not packed.
    std::vector<uint8_t> pixels = {0x0F, 0xFF, 0x00, 0x01, 0x08, 0x00};
    auto tags = greyTags(3, 1, 12);
    tags.push_back({279, 4, 1, 6});
    files::writeBytes(path("old.tif"), buildTiff(true, tags, pixels));
    uint32_t code = 0;
    uint32_t h = readFrom("old.tif", IMK_read_TIFF_file, &code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_DATA_WIDTH), 12u);
    auto* s = static_cast<uint16_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
    // The samples arrive as native 16-bit values: the bytes 0x0F 0xFF become 0x0FFF.
    EXPECT_EQ(s[0], 0x0FFF);
    EXPECT_EQ(s[1], 0x0001);
    EXPECT_EQ(s[2], 0x0800);
}

TEST_F(TiffFileTest, PackedTwelveBitFilesAreRefused)
{
    // Two 12-bit samples packed take 24 bits, the StripByteCounts of 3 given here, and the reader
    // answers with the not-supported code.
    auto tags = greyTags(2, 1, 12);
    tags.push_back({279, 4, 1, 3});
    files::writeBytes(path("packed.tif"), buildTiff(true, tags, {0x12, 0x34, 0x56, 0, 0, 0}));
    uint32_t code = 0;
    readFrom("packed.tif", IMK_read_TIFF_file, &code);
    EXPECT_EQ(code, IMK_ERR_NOT_SUPPORTED);
}

struct RoundTrip {
    uint16_t format;
    uint16_t dataWidth;
    uint16_t readAs;
};

TEST_F(TiffFileTest, RoundTripsEveryWritableFormat)
{
    // BGR24, BGRX32 and YUV422 come back as RGB24; only formats that return as themselves get
    // their bytes compared.
    const RoundTrip cases[] = {
        {IMK_Y8, 0, IMK_Y8},        {IMK_Y16, 16, IMK_Y16},          {IMK_Y16, 10, IMK_Y16},
        {IMK_RGB24, 0, IMK_RGB24},  {IMK_PALETTED, 0, IMK_PALETTED}, {IMK_BGR24, 0, IMK_RGB24},
        {IMK_BGRX32, 0, IMK_RGB24}, {IMK_YUV422, 0, IMK_RGB24},      {IMK_BILEVEL, 0, IMK_BILEVEL},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.format);
        // Width 7 with alignment 4 pads every line, so the round trip covers lines whose length is
        // not a multiple of the alignment.
        uint32_t image = patterned(c.format, 7, 5, c.dataWidth, 4);
        ASSERT_EQ(writeTo(image, "rt.tif", IMK_write_TIFF_file), 0u);
        uint32_t back = readBack("rt.tif", IMK_read_TIFF_file, c.readAs, 7, 5);
        if (c.format == c.readAs && c.format != IMK_BILEVEL) {
            // Bytes per pixel from the depth: 8 → 1, 16 → 17 / 8 = 2, 24 → 3. Bilevel would give
            // 0, which is why it is left out above.
            uint32_t line = 7 * ((IMK_get_depth(image) + 1) / 8);
            EXPECT_EQ(pixelsOf(back, line), pixelsOf(image, line));
        }
        if (c.format == IMK_PALETTED) {
            // The first 1024 bytes of the two colour maps must match as well.
            EXPECT_EQ(0,
                      std::memcmp(IMK_image_get_ptr(back, IMK_PTR_CMAP), IMK_image_get_ptr(image, IMK_PTR_CMAP), 1024));
        }
    }
}

TEST_F(TiffFileTest, BilevelLinesArePackedEightToAByte)
{
    // Width 10 with alignment 1 packs each line into (10 + 7) / 8 = 2 bytes, so four bytes hold
    // both lines.
    uint32_t image = makeImage(IMK_BILEVEL, 10, 2, 1);
    std::vector<uint8_t> packed = {0xA5, 0xC0, 0x3C, 0x40}; // two lines of two bytes
    IMK_image_set_ptr(image, IMK_PTR_DATA, packed.data());
    // Locked so the library writes from these bytes as they are.
    IMK_image_set_flags(image, IMK_FLAG_LOCKED, 1);
    std::vector<uint8_t> f = readFile(image, "bits.tif");
    // Detached at once so later destruction of the image does not free the vector's storage.
    IMK_image_set_ptr(image, IMK_PTR_DATA, nullptr);
    EXPECT_EQ(entryValue(f, 258), 1u);
    // BitsPerSample 1 and a strip of exactly 2 × 2 bytes, so no padding is written.
    EXPECT_EQ(entryValue(f, 279), 4u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 186, f.end()), packed);
    uint32_t code = 0;
    uint32_t back = readFrom("bits.tif", IMK_read_TIFF_file, &code);
    ASSERT_EQ(code, 0u);
    auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(back, IMK_PTR_DATA));
    // The default alignment 2 keeps each packed line at two bytes.
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), packed);
}

TEST_F(TiffFileTest, YuvPairsBecomeRgbAndOddWidthsWriteWholeLines)
{
    uint32_t image = makeImageWith(IMK_YUV422, 2, 1, {128, 128, 128, 128});
    std::vector<uint8_t> f = readFile(image, "yuv.tif");
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 204, f.end()), std::vector<uint8_t>(6, 128));
    // The lumas here are 50 to 100. With every chroma byte at 128, each output sample equals its
    // pixel's luma.
    uint32_t odd = makeImageWith(IMK_YUV422, 3, 2, {50, 128, 60, 128, 70, 128, 80, 128, 90, 128, 100, 128});
    f = readFile(odd, "odd.tif");
    // Three pixels of three bytes on two lines make 18 bytes. The third pixel, which has no
    // partner in its pair, is still written.
    EXPECT_EQ(entryValue(f, 279), 18u);
    ASSERT_EQ(f.size(), 204u + 18u);
    EXPECT_EQ(f[204 + 6], 70);   // the third pixel of the first line
    EXPECT_EQ(f[204 + 15], 100); // the third pixel of the second line
}

TEST_F(TiffFileTest, WriterRefusals)
{
    uint32_t paletted = makeImage(IMK_PALETTED, 4, 4);
    // A 255-entry colour map is refused with its own code and report.
    IMK_image_set_parameter(paletted, IMK_PARAM_CMAP_SIZE, 255);
    IMK_image_malloc_a_strip(paletted);
    EXPECT_EQ(writeTo(paletted, "p.tif", IMK_write_TIFF_file), 0x100700FFu);
    EXPECT_EQ(lastReport().message, "Unsupported palette/colourmap size");

    uint32_t rgb16 = patterned(IMK_RGB16, 4, 4);
    // RGB16 cannot be written at all.
    EXPECT_EQ(writeTo(rgb16, "r.tif", IMK_write_TIFF_file), 0x10070006u);

    uint32_t wide = makeImage(IMK_Y8, 70000, 1);
    // The over-wide image is refused and nothing is left on disk under that name.
    EXPECT_EQ(writeTo(wide, "w.tif", IMK_write_TIFF_file), IMK_ERR_NOT_SUPPORTED);
    EXPECT_FALSE(files::fs::exists(path("w.tif")));

    uint32_t band = patterned(IMK_Y8, 4, 8);
    // Four lines per strip on an 8-line image make two strips, but the writer needs the whole
    // image in one.
    IMK_image_set_parameter(band, IMK_PARAM_STRIP_LINES, 4);
    EXPECT_EQ(writeTo(band, "b.tif", IMK_write_TIFF_file), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Can only process full image - not strips");
}

TEST_F(TiffFileTest, FinishModeWritesAndReadsTheHeaderOnly)
{
    uint32_t image = patterned(IMK_Y8, 16, 4);
    // IMK_STRIP_FINISH writes only the header and directory: the 186 bytes that come before the
    // pixels of a 13-entry Y8 file.
    ASSERT_EQ(writeTo(image, "h.tif", IMK_write_TIFF_file, IMK_STRIP_FINISH), 0u);
    EXPECT_EQ(files::readBytes(path("h.tif")).size(), 186u);
    ASSERT_EQ(writeTo(image, "full.tif", IMK_write_TIFF_file), 0u);
    uint32_t code = 0;
    // Reading in finish mode fills in width and height but allocates no pixel data.
    uint32_t back = readFrom("full.tif", IMK_read_TIFF_file, &code, IMK_STRIP_FINISH);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(IMK_get_width(back), 16u);
    EXPECT_EQ(IMK_get_height(back), 4u);
    EXPECT_EQ(IMK_image_get_ptr(back, IMK_PTR_DATA), nullptr);
}

TEST_F(TiffFileTest, LittleEndianSixteenBitSamples)
{
    auto tags = greyTags(2, 1, 16);
    // The little-endian bytes 0x34 0x12 hold 0x1234.
    files::writeBytes(path("le.tif"), buildTiff(false, tags, {0x34, 0x12, 0xCD, 0xAB}));
    uint32_t code = 0;
    uint32_t h = readFrom("le.tif", IMK_read_TIFF_file, &code);
    ASSERT_EQ(code, 0u);
    auto* s = static_cast<uint16_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
    EXPECT_EQ(s[0], 0x1234);
    EXPECT_EQ(s[1], 0xABCD);
}

TEST_F(TiffFileTest, StripsAreFoundThroughTheOffsetTable)
{
    // Four strips of two lines stored in reverse order, offsets as LONGs.
    std::vector<uint8_t> payload(16);
    uint32_t w = 3, h = 8;
    std::vector<uint8_t> pixels(w * h);
    for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    for (uint32_t s = 0; s < 4; ++s) {
        payload.insert(payload.end(), pixels.begin() + (3 - s) * 6, pixels.begin() + (4 - s) * 6);
    }
    for (uint32_t s = 0; s < 4; ++s) {
        // Strip s sits at 8 + 16 + (3 − s)·6: strip 0 at 42, strip 3 at 24.
        uint32_t at = 8 + 16 + (3 - s) * 6;
        std::memcpy(&payload[4 * s], &at, 4); // little-endian file
    }
    // StripOffsets has count 4, so its value 8 points at the table rather than at pixels.
    // RowsPerStrip 2 as a SHORT makes 8 / 2 = 4 strips, and no StripByteCounts is given.
    std::vector<Tag> tags = {{256, 3, 1, w}, {257, 3, 1, h}, {258, 3, 1, 8}, {262, 3, 1, 1},
                             {273, 4, 4, 8}, {277, 3, 1, 1}, {278, 3, 1, 2}};
    files::writeBytes(path("strips.tif"), buildTiff(false, tags, payload));
    uint32_t code = 0;
    uint32_t img = readFrom("strips.tif", IMK_read_TIFF_file, &code);
    ASSERT_EQ(code, 0u);
    // Lines come back in image order even though the strips were stored reversed.
    EXPECT_EQ(pixelsOf(img, w), pixels);
}

TEST_F(TiffFileTest, WhiteIsZeroReadsTheRightWayRound)
{
    // Photometric 0 is WhiteIsZero.
    files::writeBytes(path("wiz.tif"), buildTiff(true, greyTags(3, 1, 8, 0), {0, 100, 255}));
    uint32_t code = 0;
    uint32_t h = readFrom("wiz.tif", IMK_read_TIFF_file, &code);
    ASSERT_EQ(code, 0u);
    // Each value v comes back as 255 − v: 0, 100, 255 become 255, 155, 0.
    EXPECT_EQ(pixelsOf(h, 3), (std::vector<uint8_t>{255, 155, 0}));
}

TEST_F(TiffFileTest, MissingFieldsTakeTheirDefaultsOrAreRefused)
{
    auto tags = greyTags(8, 1, 8);
    tags.erase(tags.begin() + 2); // no BitsPerSample: one bit per sample
    // One byte, 0xF0, holds all 8 one-bit pixels.
    files::writeBytes(path("nobits.tif"), buildTiff(true, tags, {0xF0}));
    uint32_t code = 0;
    uint32_t h = readFrom("nobits.tif", IMK_read_TIFF_file, &code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_FORMAT), uint32_t(IMK_BILEVEL));

    tags = greyTags(8, 1, 8);
    tags.erase(tags.begin() + 6); // no SamplesPerPixel
    files::writeBytes(path("nospp.tif"), buildTiff(true, tags, std::vector<uint8_t>(8)));
    // code is reused; this read overwrites it.
    readFrom("nospp.tif", IMK_read_TIFF_file, &code);
    EXPECT_EQ(code, IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "unsupported TIFF format");
}

// A hostile case: its tags, the number of filler bytes in the payload, and the error class
// expected.
struct HostileCase {
    const char* name;
    std::vector<Tag> tags;
    size_t payload;
    uint32_t code;
};

TEST_F(TiffFileTest, HostileFilesGetAClearCode)
{
    // Returns a copy of tags in which every entry with the same tag number is replaced, so each
    // case changes only what its name says.
    auto with = [](std::vector<Tag> tags, Tag replace) {
        for (Tag& t : tags) {
            if (t.tag == replace.tag) t = replace;
        }
        return tags;
    };
    // Each case starts from a valid 4 × 4 grey file with a 16-byte payload and breaks one thing.
    // Height 60000, for example, needs 240000 pixel bytes from a 16-byte payload. Two offsets with
    // RowsPerStrip 1 leave two of the four strips without an offset.
    const HostileCase cases[] = {
        {"strip beyond the end", with(greyTags(4, 4, 8), {273, 4, 1, 100000}), 16, IMK_ERR_UNEXPECTED},
        {"too many strips", with(greyTags(4, 4, 8), {273, 4, 3000, 8}), 16, IMK_ERR_NOT_SUPPORTED},
        {"offset table beyond the end", with(greyTags(4, 4, 8), {273, 4, 4, 0xFFFFFF00u}), 16, IMK_ERR_UNEXPECTED},
        {"fewer offsets than strips", with(with(greyTags(4, 4, 8), {273, 4, 2, 8}), {278, 4, 1, 1}), 16,
         IMK_ERR_UNEXPECTED},
        {"huge geometry", with(with(greyTags(4, 4, 8), {256, 4, 1, 200000}), {257, 4, 1, 200000}), 16,
         IMK_ERR_NOT_SUPPORTED},
        {"image larger than the file", with(greyTags(4, 4, 8), {257, 4, 1, 60000}), 16, IMK_ERR_UNEXPECTED},
        {"huge BitsPerSample count", with(greyTags(4, 4, 8), {258, 3, 100000000, 8}), 16, IMK_ERR_NOT_SUPPORTED},
        {"compressed", with(greyTags(4, 4, 8), {259, 3, 1, 5}), 16, IMK_ERR_NOT_SUPPORTED},
        {"colour map beyond the end",
         {{256, 3, 1, 4},
          {257, 3, 1, 4},
          {258, 3, 1, 8},
          {262, 3, 1, 3},
          {273, 4, 1, 8},
          {277, 3, 1, 1},
          {320, 3, 768, 0x7FFFFFF0u}},
         16,
         IMK_ERR_UNEXPECTED},
        // Found by fuzzing: without these the record's default height was read.
        {"no ImageWidth and ImageLength",
         [] {
             auto t = greyTags(4, 4, 8);
             t.erase(t.begin(), t.begin() + 2);
             return t;
         }(),
         16, IMK_ERR_UNEXPECTED},
        {"planar configuration 2",
         [&] {
             auto t = greyTags(4, 4, 8);
             t.push_back({284, 3, 1, 2});
             return t;
         }(),
         16, IMK_ERR_NOT_SUPPORTED},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        files::writeBytes(path("bad.tif"), buildTiff(true, c.tags, std::vector<uint8_t>(c.payload, 7)));
        uint32_t code = 0;
        readFrom("bad.tif", IMK_read_TIFF_file, &code);
        // Only the upper 16 bits are compared, so a case fixes the class of error and any detail
        // in the low half is ignored.
        EXPECT_EQ(code & 0xFFFF0000u, c.code);
    }
}

TEST_F(TiffFileTest, TruncatedHeadersAndDirectories)
{
    // The good file is 8 + 16 + 2 + 8 × 12 + 4 = 126 bytes, with its directory at 24.
    std::vector<uint8_t> good = buildTiff(true, greyTags(4, 4, 8), std::vector<uint8_t>(16, 1));
    // The cuts fall inside the header (0, 1, 3, 7), just after the entry count at 24–25 (26), and
    // inside the seventh entry at bytes 98–109 (106). Every one must give an error code.
    for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(26), good.size() - 20}) {
        SCOPED_TRACE(size);
        files::writeBytes(path("cut.tif"), std::vector<uint8_t>(good.begin(), good.begin() + long(size)));
        uint32_t code = 0;
        readFrom("cut.tif", IMK_read_TIFF_file, &code);
        EXPECT_TRUE(IMK_IS_ERROR(code));
    }
    std::vector<uint8_t> directoryFar = good;
    // The high byte of the big-endian offset becomes 0x7F, so the directory is sought at
    // 0x7F000018.
    directoryFar[4] = 0x7F; // the directory offset far beyond the end
    files::writeBytes(path("far.tif"), directoryFar);
    uint32_t code = 0;
    readFrom("far.tif", IMK_read_TIFF_file, &code);
    EXPECT_EQ(code, IMK_ERR_UNEXPECTED);
}

TEST_F(TiffFileTest, FieldReadersFollowTheByteOrderLetter)
{
    files::writeBytes(path("f.bin"), {0x12, 0x34, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x03, 0xAA, 0xBB});
    FILE* f = fopen(path("f.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // 0x12 0x34 read big-endian.
    EXPECT_EQ(TIFF_read_ui16(f, 'M'), 0x1234);
    // The next two bytes are 0x00 0x00.
    EXPECT_EQ(TIFF_read_ui16(f, 'I'), 0x0000);
    // 01 02 03 04 read little-endian is 0x04030201.
    EXPECT_EQ(TIFF_read_ui32(f, 'I'), 0x04030201u);
    EXPECT_EQ(TIFF_read_data(f, 'M', 3), 0x0003u); // a SHORT and two skipped bytes
    // EOF here shows that TIFF_read_data consumed all four bytes of the field, not only the two of
    // the SHORT.
    EXPECT_EQ(std::fgetc(f), EOF);
    fclose(f);
}

} // namespace
