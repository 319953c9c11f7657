// JPEG images, quality and tables, compression and decompression.
#include "jpeg_test_support.h"

#include <algorithm>
#include <string>

#include <cstring>

namespace {

using JpegImageTest = JpegTest;

// A fresh JPEG image is expected to have quality 32, a comment field of 32 spaces, no data length,
// no components and no file. Parameter id 603 is not one the getter knows, so it reports "Unknown
// parameter". The setters refuse a plain image made by IMK_image_create, and the file getter gives
// null both for that image and for a handle that was never created.
TEST_F(JpegImageTest, NewJpegImageHasTheDefaults)
{
    const uint32_t j = IMK_JPEG_image_create();
    // jpegOf exposes the image's Tjpeg state directly, so each later check reads fields such as
    // quality and comment without going through a getter.
    const Tjpeg& tj = jpegOf(j);
    EXPECT_EQ(tj.quality, 32u);
    // The comment field is compared as exactly 32 raw bytes, so it holds no terminating zero that
    // could end the string early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tj.comment), 32), std::string(32, ' '));
    EXPECT_EQ(IMK_image_get_parameter(j, IMK_PARAM_JPEG_LENGTH), 0u);
    EXPECT_EQ(IMK_JPEG_get_parameter(j, IMK_JPEG_PARAM_COMPONENTS), 0u);
    EXPECT_EQ(IMK_JPEG_get_file_ptr(j), nullptr);
    EXPECT_EQ(IMK_JPEG_get_parameter(j, 603), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Unknown parameter");
    const uint32_t plain = IMK_image_create();
    EXPECT_EQ(IMK_JPEG_set_Quality_factor(plain, 32), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "Not a JPEG image");
    EXPECT_EQ(IMK_JPEG_get_file_ptr(plain), nullptr);
    EXPECT_EQ(IMK_JPEG_get_file_ptr(999), nullptr);
}

TEST_F(JpegImageTest, DefaultDataBufferSizes)
{
    // With no file attached, the data buffer is sized from the geometry plus a margin: 640 pixels
    // × 2 bytes (YUV 4:2:2) × 480 lines + 10000 = 624400 bytes.
    const uint32_t j = IMK_JPEG_image_create();
    IMK_image_set_parameter(j, IMK_PARAM_WIDTH, 640);
    IMK_image_set_parameter(j, IMK_PARAM_HEIGHT, 480);
    IMK_image_set_parameter(j, IMK_PARAM_FORMAT, IMK_YUV422);
    IMK_image_set_parameter(j, IMK_PARAM_STRIP_LINES, 480);
    ASSERT_EQ(IMK_JPEG_malloc_data(j), 0u);
    EXPECT_EQ(jpegOf(j).allocated_size, 640u * 2 * 480 + 10000);

    // With a file attached, the expected size no longer follows the geometry: a 5001-byte file
    // gives 5002 and a 3000-byte file gives 4200.
    for (auto [fileSize, expected] : {std::pair{5001u, 5002u}, std::pair{3000u, 4200u}}) {
        FILE* f = std::tmpfile();
        std::vector<char> bytes(fileSize, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // The file is positioned at byte 10 before allocation, so the ftell check afterwards shows
        // that the allocator restores the position after it reads the file's length.
        std::fseek(f, 10, SEEK_SET);
        // The previous buffer must be freed first, so that malloc_data sizes a new one.
        IMK_JPEG_free_data(j);
        IMK_JPEG_set_file_ptr(j, f);
        ASSERT_EQ(IMK_JPEG_malloc_data(j), 0u);
        EXPECT_EQ(jpegOf(j).allocated_size, expected);
        EXPECT_EQ(std::ftell(f), 10); // the file is left where it was
        // The file is detached before fclose so the image keeps no pointer to a closed stream.
        IMK_JPEG_set_file_ptr(j, nullptr);
        std::fclose(f);
    }
}

TEST_F(JpegImageTest, FreeingALockedImageKeepsTheCallersBuffer)
{
    // On a locked image, free_data returns 0 but neither releases the caller's stack buffer nor
    // resets the length.
    const uint32_t j = IMK_JPEG_image_create();
    uint8_t mine[16] = {};
    IMK_image_set_ptr(j, IMK_PTR_JPEG_DATA, mine);
    IMK_image_set_parameter(j, IMK_PARAM_JPEG_LENGTH, 16);
    IMK_image_set_flags(j, IMK_FLAG_LOCKED, 1);
    EXPECT_EQ(IMK_JPEG_free_data(j), 0u);
    EXPECT_EQ(IMK_image_get_ptr(j, IMK_PTR_JPEG_DATA), mine);
    EXPECT_EQ(IMK_image_get_parameter(j, IMK_PARAM_JPEG_LENGTH), 16u);
    // The pointer is cleared before the array goes out of scope, so that fixture cleanup never
    // sees a dangling buffer.
    IMK_image_set_ptr(j, IMK_PTR_JPEG_DATA, nullptr);
}

TEST_F(JpegImageTest, SetImageDescribesGreyAndColourCoding)
{
    // A BGR24 source yields a colour JPEG description: YUV 4:2:2 at depth 16 and three components.
    // Luminance gets horizontal factor 2, and the frame header is 17 bytes. The grey source then
    // rewrites the same JPEG image to one component, an 11-byte frame header and an 8-byte scan
    // header, so set_image replaces the earlier description rather than adding to it.
    const uint32_t bgr = makeImage(IMK_BGR24, 32, 16);
    const uint32_t j = IMK_JPEG_image_create();
    ASSERT_EQ(IMK_JPEG_set_image(bgr, j), 0u);
    EXPECT_EQ(IMK_image_get_parameter(j, IMK_PARAM_FORMAT), unsigned(IMK_YUV422));
    EXPECT_EQ(IMK_image_get_parameter(j, IMK_PARAM_DEPTH), 16u);
    EXPECT_EQ(jpegOf(j).component_count, 3u);
    EXPECT_EQ(jpegOf(j).h[0], 2u);
    EXPECT_EQ(jpegOf(j).frame_header_length, 17u);
    const uint32_t grey = makeImage(IMK_Y8, 32, 16);
    ASSERT_EQ(IMK_JPEG_set_image(grey, j), 0u);
    EXPECT_EQ(jpegOf(j).component_count, 1u);
    EXPECT_EQ(jpegOf(j).frame_header_length, 11u);
    EXPECT_EQ(jpegOf(j).scan_header_length, 8u);
}

// ---------------------------------------------------------------------------
// Quality and tables
// ---------------------------------------------------------------------------

TEST_F(JpegImageTest, QuantisationTablesFollowTheQuality)
{
    // Only the first eight entries of each table are checked. Quality 32 gives roughly half the
    // steps of quality 16 (16→8, 17→9), so a larger quality means finer quantisation.
    struct Case {
        uint16_t quality;
        uint8_t luminance[8], chrominance[8];
    };
    const Case cases[] = {
        {16, {16, 11, 12, 14, 12, 10, 16, 14}, {17, 18, 18, 24, 21, 24, 47, 26}},
        {32, {8, 6, 6, 7, 6, 5, 8, 7}, {9, 9, 9, 12, 11, 12, 24, 13}},
    };
    const uint32_t j = IMK_JPEG_image_create();
    for (const Case& c : cases) {
        IMK_JPEG_set_Quality_factor(j, c.quality);
        ASSERT_EQ(IMK_JPEG_make_Q_tables(j), 0u);
        // The quality is streamed into the failure message so that a mismatch names its case.
        EXPECT_EQ(0, std::memcmp(jpegOf(j).quant_tables[0], c.luminance, 8)) << c.quality;
        EXPECT_EQ(0, std::memcmp(jpegOf(j).quant_tables[1], c.chrominance, 8)) << c.quality;
    }
    // After the loop the tables are those of quality 32, whose first luminance step is 8, so its
    // reciprocal is 65536 / 8 = 8192.
    EXPECT_EQ(jpegOf(j).reciprocals[0][0], 65536u / 8);
    // 132 = 2 + 2 × (1 + 64), the length of a DQT segment holding two 8-bit tables.
    EXPECT_EQ(jpegOf(j).quant_header_length, 132u);
    EXPECT_EQ(IMK_JPEG_get_parameter(j, IMK_JPEG_PARAM_QTABLE_COUNT), 2u);

    // At the coarsest quality every chrominance step saturates at 255 and each luminance step is
    // at least 160. A step of 255 has reciprocal 65536 / 255 = 257 after truncation.
    IMK_JPEG_set_Quality_factor(j, 1);
    IMK_JPEG_make_Q_tables(j);
    const Tjpeg& tj = jpegOf(j);
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(tj.quant_tables[1][k], 255);
        EXPECT_GE(tj.quant_tables[0][k], 160);
        if (tj.quant_tables[0][k] == 255) {
            EXPECT_EQ(tj.reciprocals[0][k], 257u);
        }
    }
    // At the finest quality, 400, the luminance steps lie between 1 and 5. A step of 1 has the
    // full reciprocal 65536, which does not fit in 16 bits, so the reciprocal field must be wider.
    IMK_JPEG_set_Quality_factor(j, 400);
    IMK_JPEG_make_Q_tables(j);
    EXPECT_EQ(*std::max_element(tj.quant_tables[0], tj.quant_tables[0] + 64), 5);
    EXPECT_EQ(*std::min_element(tj.quant_tables[0], tj.quant_tables[0] + 64), 1);
    EXPECT_EQ(tj.reciprocals[0][1], 65536u); // step 1
}

TEST_F(JpegImageTest, QualityAndFactorRanges)
{
    // Valid qualities run from 1 to 400 and valid quantisation factors from 2 to 800. A value out
    // of range is refused and leaves quality at its default of 32.
    const uint32_t j = IMK_JPEG_image_create();
    for (uint16_t bad : {0, 401}) {
        EXPECT_EQ(IMK_JPEG_set_Quality_factor(j, bad), IMK_ERR_BAD_PARAMETER);
        EXPECT_EQ(lastReport().message, "Q factor of range");
    }
    for (uint16_t bad : {1, 801}) EXPECT_EQ(IMK_JPEG_set_Quantization_factor(j, bad), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(jpegOf(j).quality, 32u);
    // A factor sets quality = 800 / factor with integer division: 50→16, 25→32, 2→400, 800→1, and
    // 3→266, because 800 / 3 = 266.67 is truncated.
    const std::pair<uint16_t, uint16_t> factors[] = {{50, 16}, {25, 32}, {2, 400}, {800, 1}, {3, 266}};
    for (auto [factor, quality] : factors) {
        ASSERT_EQ(IMK_JPEG_set_Quantization_factor(j, factor), 0u);
        EXPECT_EQ(jpegOf(j).quality, quality) << factor;
    }
}

TEST_F(JpegImageTest, DefaultHuffmanTablesAndMonoChrominance)
{
    // The default Huffman definition is expected to have a 416-byte header length. Its class/id
    // bytes are 0x00 and 0x01 for the DC tables and 0x10 and 0x11 for the AC tables, followed by
    // 0xFF.
    const uint32_t j = IMK_JPEG_image_create();
    ASSERT_EQ(IMK_JPEG_set_default_H_tables(j), 0u);
    const Tjpeg& tj = jpegOf(j);
    EXPECT_EQ(tj.huffman_header_length, 416u);
    const uint16_t classes[5] = {0x00, 0x01, 0x10, 0x11, 0xFF};
    EXPECT_EQ(0, std::memcmp(tj.huffman_classes, classes, sizeof classes));
    // Slot 2 is the luminance AC table, class 0x10. 0x7D, which is 125, is its count of 16-bit
    // codes, and 0xFA is the last (162nd) value of the chrominance AC table in slot 3.
    EXPECT_EQ(tj.huffman_counts[2][15], 0x7D);
    EXPECT_EQ(tj.huffman_values[3][161], 0xFA);
    // The quantisation tables must exist before ConvertToMonoYUV, which is expected to zero every
    // entry of the chrominance table.
    IMK_JPEG_make_Q_tables(j);
    ASSERT_EQ(IMK_JPEG_ConvertToMonoYUV(j), 0u);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(tj.quant_tables[1][k], 0);
}

// ---------------------------------------------------------------------------
// Compression
// ---------------------------------------------------------------------------

TEST_F(JpegImageTest, GreyBlockCodesToOneByte)
{
    // A flat 8×8 block at mid-grey has only a DC term, so the whole entropy-coded block is
    // expected to fit in one byte. The check reads two bytes past the length, expecting the EOI
    // marker 0xFF 0xD9 to follow the data in the buffer.
    const uint32_t grey = picture(IMK_Y8, 8, 8, std::vector<uint8_t>(64, 128));
    const uint32_t j = compress(grey);
    ASSERT_EQ(jpegOf(j).length, 1u);
    const uint8_t* data = jpegOf(j).data;
    EXPECT_EQ(data[0], 0x28);
    EXPECT_EQ(data[1], 0xFF);
    EXPECT_EQ(data[2], 0xD9);
    // A compressed image carries the JPEG flag, and decompression gives back all 64 pixels as 128
    // exactly.
    EXPECT_TRUE(IMK_image_get_flags(j, IMK_FLAG_JPEG));
    uint32_t d = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(j, IMK_Y8, d));
    EXPECT_EQ(dataOf(d), std::vector<uint8_t>(64, 128));
}

TEST_F(JpegImageTest, CompressionRefusesWhatItCannotCode)
{
    // Each refusal names its reason in the error code. A YUV 4:2:2 source is refused outright,
    // with no bits added to the code. A source with only 16 of its 48 lines in its strip has those
    // 16 ORed in. A 16-bit grey source has its format code ORed in. A destination that is not a
    // JPEG image gives an invalid-handle error.
    const uint32_t yuv = makeImage(IMK_YUV422, 100, 100);
    IMK_image_malloc_a_strip(yuv);
    const uint32_t j = IMK_JPEG_image_create();
    EXPECT_EQ(IMK_JPEG_compress(yuv, j, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unsupported image type");

    const uint32_t partial = makeImage(IMK_Y8, 64, 48);
    IMK_image_set_parameter(partial, IMK_PARAM_STRIP_LINES, 16);
    EXPECT_EQ(IMK_JPEG_compress(partial, j, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED | 16);
    EXPECT_EQ(lastReport().message, "This function only supports a complete image");

    const uint32_t y16 = makeImage(IMK_Y16, 16, 16);
    EXPECT_EQ(IMK_JPEG_compress(y16, j, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED | IMK_Y16);
    EXPECT_EQ(IMK_JPEG_compress(makeImage(IMK_Y8, 8, 8), IMK_image_create(), IMK_STRIP_PROCESS),
              IMK_ERR_INVALID_HANDLE);
}

struct RoundTrip {
    // The fields are the source format and its bytes per pixel, the size, the format to decode
    // into, and the least PSNR in dB the round trip must exceed: 36 for grey and 28 for colour.
    uint16_t format;
    unsigned channels;
    uint32_t width, height;
    uint16_t output;
    double minPsnr;
};

class JpegRoundTripTest : public JpegTest, public ::testing::WithParamInterface<RoundTrip> { };

// Every source format the encoder takes, odd sizes included, comes back
// close to the source and with the source's geometry.
TEST_P(JpegRoundTripTest, DecodesCloseToTheSource)
{
    // compress is called here with quality 32, and the JPEG image must report the source's width
    // and height, even when they are not whole blocks, as with 101×50 or 100×37.
    const RoundTrip rt = GetParam();
    const auto source = testPicture(rt.width, rt.height, rt.channels);
    const uint32_t s = picture(rt.format, rt.width, rt.height, source);
    const uint32_t j = compress(s, 32);
    EXPECT_EQ(IMK_get_width(j), rt.width);
    EXPECT_EQ(IMK_get_height(j), rt.height);
    uint32_t d = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(j, rt.output, d));
    EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), rt.output);
    EXPECT_EQ(IMK_get_height(d), rt.height);
    // The decoded width may be padded beyond the source's, so only the height is compared exactly.
    ASSERT_GE(IMK_get_width(d), rt.width);
    // Compare the source's own columns.
    std::vector<uint8_t> got;
    // Rows are read through bytes-per-line, and only the first width × channels bytes of each row
    // are taken, which drops padding columns and line alignment before the PSNR is computed.
    const auto* data = static_cast<const uint8_t*>(IMK_image_get_ptr(d, IMK_PTR_DATA));
    for (uint32_t y = 0; y < rt.height; ++y)
        got.insert(got.end(), data + size_t{y} * IMK_get_bytes_per_line(d),
                   data + size_t{y} * IMK_get_bytes_per_line(d) + size_t{rt.width} * rt.channels);
    EXPECT_GT(psnr(source, got), rt.minPsnr);
    EXPECT_FALSE(IMK_image_get_flags(d, IMK_FLAG_JPEG));
    // Decompression must not leave the JPEG image with the padded decoded width.
    EXPECT_EQ(IMK_get_width(j), rt.width); // J's geometry is given back
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JpegRoundTripTest,
    ::testing::Values(RoundTrip{IMK_Y8, 1, 64, 48, IMK_Y8, 36}, RoundTrip{IMK_Y8, 1, 101, 50, IMK_Y8, 36},
                      RoundTrip{IMK_BGR24, 3, 64, 32, IMK_BGR24, 28}, RoundTrip{IMK_BGR24, 3, 100, 37, IMK_BGR24, 28},
                      RoundTrip{IMK_RGB24, 3, 48, 24, IMK_RGB24, 28}, RoundTrip{IMK_RGB24, 3, 36, 20, IMK_RGB24, 28}),
    [](const auto& info) {
        const RoundTrip& r = info.param;
        // Each case is named by its format and size, as in "Y8_101x50". The parenthesised part is
        // a std::string, so the const char* prefix is added to it by std::string's operator+.
        const char* format = r.format == IMK_Y8 ? "Y8" : r.format == IMK_RGB24 ? "RGB24" : "BGR24";
        return format + ("_" + std::to_string(r.width) + "x" + std::to_string(r.height));
    });

TEST_F(JpegImageTest, ColourConversionOfWhiteAndBlack)
{
    // The picture is 16×8 BGR24 at 48 bytes per line. 8 × 16 × 3 / 2 = 192 bytes is four lines, so
    // the top four lines stay white and the bottom four turn black.
    std::vector<uint8_t> bytes(16 * 8 * 3, 255);
    std::fill(bytes.begin() + 8 * 16 * 3 / 2, bytes.end(), 0); // lower half black
    // Quality 400 keeps quantisation error to a couple of levels, so the ±2 tolerances hold.
    const uint32_t j = compress(picture(IMK_BGR24, 16, 8, bytes), 400);
    uint32_t d = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(j, IMK_YUV422, d));
    const auto out = dataOf(d);
    EXPECT_NEAR(out[0], 255, 2); // Y of a white pixel
    EXPECT_NEAR(out[1], 128, 2); // U
    EXPECT_NEAR(out[3], 128, 2); // V
    EXPECT_NEAR(out[7 * 32], 0, 2);
}

// The colour conversion of BGR24 and BGRX32 sources, exactly: their streams
// are those of the YUV 4:2:2 picture the coder's pair rule gives (computed
// here), for sizes of whole MCUs (pictures padded to them are padded
// differently: pixels, or pixel pairs).
TEST_F(JpegImageTest, ColourSourcesCodeAsTheirPairRuleConversion)
{
    // Every size is a whole number of 16×8 MCUs (1936 = 121 × 16), so neither picture needs edge
    // padding. The sources are packed with no line padding, and every width is even, so pixel
    // pairs never straddle a line and the yuv buffer can be filled as one run of pairs.
    for (auto [width, height] : {std::pair<uint32_t, uint32_t>{16, 8}, {48, 16}, {32, 24}, {1936, 16}})
        for (unsigned bytes : {3u, 4u}) {
            const std::vector<uint8_t> bgr = testPicture(width, height, bytes, width + bytes);
            std::vector<uint8_t> yuv(size_t{width} * height * 2);
            // Each pair of source pixels gives four YUV bytes.
            for (size_t pair = 0; pair < yuv.size() / 4; ++pair) {
                const uint8_t* p0 = &bgr[2 * pair * bytes];
                const uint8_t* p1 = p0 + bytes;
                // Chroma is taken from the sum of the pair, so the shift of 11 rather than 10 also
                // halves it. For example, a white pair has bs = gs = rs = 510, which gives U =
                // (512 − 339 − 173) × 510 >> 11 + 128 = 128.
                const int bs = p0[0] + p1[0], gs = p0[1] + p1[1], rs = p0[2] + p1[2];
                // The luminance weights sum to 1024 (601 + 306 + 117), so >> 10 maps white to 255
                // exactly. Each pixel of the pair gets its own Y, while U and V are shared.
                yuv[4 * pair] = uint8_t((601 * p0[1] + 306 * p0[2] + 117 * p0[0]) >> 10);
                yuv[4 * pair + 1] = uint8_t(((512 * bs - 339 * gs - 173 * rs) >> 11) + 128);
                yuv[4 * pair + 2] = uint8_t((601 * p1[1] + 306 * p1[2] + 117 * p1[0]) >> 10);
                // The V weights also cancel (512 − 429 − 83 = 0), so any grey pair codes as chroma
                // 128.
                yuv[4 * pair + 3] = uint8_t(((512 * rs - 429 * gs - 83 * bs) >> 11) + 128);
            }
            const uint32_t fromBgr = compress(picture(bytes == 3 ? IMK_BGR24 : IMK_BGRX32, width, height, bgr));
            const uint32_t fromYuv = compress(picture(IMK_YUV422, width, height, yuv));
            ASSERT_GT(jpegOf(fromBgr).length, 0u);
            // The coded byte streams must match exactly, not merely decode alike. This proves that
            // the coder's own BGR conversion is this pair rule.
            EXPECT_EQ(bufferStream(fromBgr), bufferStream(fromYuv))
                << width << "x" << height << ", " << bytes << " bytes";
        }
}

// The coder's bytes and the decoder's pixels of fixed pictures, pinned: the
// transforms' vector and plain builds must give exactly these.
uint64_t fnv1a(const std::vector<uint8_t>& bytes)
{
    // This is 64-bit FNV-1a: it starts from the standard offset basis, and for each byte it XORs
    // the byte in and then multiplies by the FNV prime, wrapping modulo 2^64.
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST_F(JpegImageTest, StreamsAndPicturesOfFixedPicturesArePinned)
{
    // Each case fixes a format and quality together with the FNV-1a hashes of the compressed
    // stream and of the decoded pixels for a 64×48 test picture. Any change to coding or decoding
    // arithmetic changes a hash.
    struct Case {
        uint16_t format;
        unsigned channels;
        uint16_t quality;
        uint64_t stream, picture;
    } cases[] = {
        {IMK_Y8, 1, 32, 13117054419712431491ull, 7966597749558711897ull},
        {IMK_Y8, 1, 400, 17807846567070022093ull, 6222273953980224102ull},
        {IMK_BGR24, 3, 32, 15753384623012152423ull, 5906511397890264015ull},
        {IMK_BGR24, 3, 2, 4163952825019765459ull, 14571964382114816373ull},
    };
    for (const Case& c : cases) {
        const uint32_t j = compress(picture(c.format, 64, 48, testPicture(64, 48, c.channels, 5)), c.quality);
        uint32_t d = 0;
        ASSERT_NO_FATAL_FAILURE(decompress(j, c.format, d));
        EXPECT_EQ(fnv1a(bufferStream(j)), c.stream) << c.format << " quality " << c.quality;
        EXPECT_EQ(fnv1a(dataOf(d)), c.picture) << c.format << " quality " << c.quality;
    }
}

// The B, G, R bytes of each pixel of an image of byte colour (line padding
// and the unused byte of four-byte pixels are never written).
std::vector<uint8_t> pixelBytes(uint32_t image)
{
    // Four-byte pixels are stepped over by 4, but only their first three bytes are copied, so the
    // unused byte cannot make two images differ.
    const auto* data = static_cast<const uint8_t*>(IMK_image_get_ptr(image, IMK_PTR_DATA));
    const unsigned size = IMK_image_get_parameter(image, IMK_PARAM_FORMAT) == IMK_BGRX32 ? 4 : 3;
    std::vector<uint8_t> out;
    // Only the lines of the current strip are read, and each row starts at y × bytes-per-line, so
    // line padding is never compared.
    for (uint32_t y = 0; y < IMK_get_lines_this_strip(image); ++y)
        for (uint32_t x = 0; x < IMK_get_width(image); ++x) {
            const uint8_t* p = data + size_t{y} * IMK_get_bytes_per_line(image) + size_t{x} * size;
            out.insert(out.end(), p, p + 3);
        }
    return out;
}

// A colour picture decompressed straight into byte colour is the picture
// decompressed into YUV 4:2:2 and then converted, byte for byte, at sizes of
// whole MCUs and others, odd widths and padded lines included.
TEST_F(JpegImageTest, ColourDecompressionIsTheYuvPictureConverted)
{
    // The third field is the line alignment given to makeImage. Sizes such as 33×17 are not whole
    // MCUs, and alignments of 8, 16 and 64 add padding to the ends of lines.
    struct Size {
        uint32_t width, height, alignment;
    } sizes[] = {{16, 8, 1}, {64, 48, 1}, {80, 24, 16}, {50, 10, 1}, {33, 17, 8}, {96, 8, 64}};
    struct Target {
        uint16_t format;
        uint32_t (*convert)(uint32_t, uint32_t, int16_t);
    } targets[] = {
        {IMK_RGB24, IMK_YUV422_to_RGB24}, {IMK_BGR24, IMK_YUV422_to_BGR24}, {IMK_BGRX32, IMK_YUV422_to_BGRX32}};
    for (const Size& s : sizes) {
        // testPicture gives packed rows, which are copied one line at a time into the source's
        // padded lines, since its stride can exceed width × 3.
        const auto bytes = testPicture(s.width, s.height, 3, s.width);
        const uint32_t source = makeImage(IMK_BGR24, s.width, s.height, s.alignment);
        ASSERT_EQ(IMK_image_malloc_a_strip(source), 0u);
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(source, IMK_PTR_DATA));
        const size_t line = IMK_get_bytes_per_line(source);
        for (uint32_t y = 0; y < s.height; ++y)
            std::copy_n(bytes.begin() + size_t{y} * s.width * 3, s.width * 3, data + y * line);
        const uint32_t j = compress(source);
        uint32_t yuv = 0;
        ASSERT_NO_FATAL_FAILURE(decompress(j, IMK_YUV422, yuv));
        for (const Target& t : targets) {
            const std::string what =
                std::to_string(s.width) + "x" + std::to_string(s.height) + " format " + std::to_string(t.format);
            const uint32_t expected = IMK_image_create();
            // The expected image is the YUV decode passed through the toolkit's own converter, so
            // the direct decode must agree with it in geometry, stride and every colour byte.
            ASSERT_EQ(t.convert(yuv, expected, IMK_STRIP_PROCESS), 0u) << what;
            uint32_t d = 0;
            ASSERT_NO_FATAL_FAILURE(decompress(j, t.format, d));
            for (uint32_t p : {IMK_PARAM_WIDTH, IMK_PARAM_HEIGHT, IMK_PARAM_FORMAT, IMK_PARAM_STRIP_LINES})
                EXPECT_EQ(IMK_image_get_parameter(d, p), IMK_image_get_parameter(expected, p)) << what;
            EXPECT_EQ(IMK_get_bytes_per_line(d), IMK_get_bytes_per_line(expected)) << what;
            EXPECT_EQ(pixelBytes(d), pixelBytes(expected)) << what;
            EXPECT_FALSE(IMK_image_get_flags(d, IMK_FLAG_JPEG)) << what;
            // Images are destroyed in each pass because this loop runs 18 decodes, whereas the
            // other tests leave their images to the fixture.
            IMK_image_destroy(d);
            IMK_image_destroy(expected);
        }
        IMK_image_destroy(yuv);
        IMK_image_destroy(j);
        IMK_image_destroy(source);
    }
}

// ---------------------------------------------------------------------------
// Decompression geometry and flags
// ---------------------------------------------------------------------------

struct Geometry {
    // This holds the source format and bytes per pixel, its size, the format asked for, the format
    // the decoder is expected to produce, and the expected decoded width.
    uint16_t source;
    unsigned channels;
    uint32_t width, height;
    uint16_t requested, produced;
    uint32_t outWidth;
};

TEST_F(JpegImageTest, DecompressionGeometry)
{
    // The expected widths are fixed case by case. A 101-wide grey picture decodes 102 wide, and
    // colour at widths 6, 15 and 7 comes out 8, 16 and 10 wide. A colour picture asked for as Y8
    // comes out as BGRX32 at its own width.
    const Geometry cases[] = {
        {IMK_Y8, 1, 100, 100, IMK_Y8, IMK_Y8, 100},
        {IMK_Y8, 1, 101, 50, IMK_Y8, IMK_Y8, 102},
        {IMK_BGR24, 3, 6, 8, IMK_RGB24, IMK_RGB24, 8},
        {IMK_BGR24, 3, 15, 8, IMK_RGB24, IMK_RGB24, 16},
        {IMK_BGR24, 3, 7, 8, IMK_BGR24, IMK_BGR24, 10},
        {IMK_BGR24, 3, 32, 16, IMK_Y8, IMK_BGRX32, 32},
        {IMK_BGR24, 3, 640, 480, IMK_YUV422, IMK_YUV422, 640},
    };
    for (const Geometry& g : cases) {
        const uint32_t s = picture(g.source, g.width, g.height, testPicture(g.width, g.height, g.channels));
        const uint32_t j = compress(s);
        uint32_t d = 0;
        ASSERT_NO_FATAL_FAILURE(decompress(j, g.requested, d));
        EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), g.produced) << g.width;
        EXPECT_EQ(IMK_get_width(d), g.outWidth) << g.width;
        EXPECT_EQ(IMK_get_height(d), g.height) << g.width;
        // The JPEG image itself keeps the source's size however the decoded image is padded.
        EXPECT_EQ(IMK_get_width(j), g.width);
        EXPECT_EQ(IMK_get_height(j), g.height);
        IMK_image_destroy(s);
        IMK_image_destroy(j);
        IMK_image_destroy(d);
    }
}

TEST_F(JpegImageTest, DecompressionRestoresLocksAndRefusesOtherFormats)
{
    // A successful decode leaves neither image locked, even though the destination is given no
    // buffer or size in advance.
    const uint32_t j = compress(picture(IMK_Y8, 16, 16, testPicture(16, 16, 1)));
    const uint32_t d = IMK_image_create();
    IMK_image_set_parameter(d, IMK_PARAM_FORMAT, IMK_Y8);
    ASSERT_EQ(IMK_JPEG_decompress(j, d, IMK_STRIP_PROCESS), 0u);
    EXPECT_FALSE(IMK_image_get_flags(j, IMK_FLAG_LOCKED));
    EXPECT_FALSE(IMK_image_get_flags(d, IMK_FLAG_LOCKED));

    // A failure leaves the flags as they were too.
    jpegOf(j).data[0] = 0xFF; // no luminance DC code starts with eight ones
    // Corrupting the first two bytes makes decoding fail at the first DC code. The JPEG image must
    // still be unlocked afterwards, so the lock is released on the error path too.
    jpegOf(j).data[1] = 0xFF;
    EXPECT_EQ(IMK_JPEG_decompress(j, d, IMK_STRIP_PROCESS), IMK_ERR_INVALID_STATE);
    EXPECT_EQ(lastReport().message, "corrupt DC Huffman sequence");
    EXPECT_FALSE(IMK_image_get_flags(j, IMK_FLAG_LOCKED));

    // A plain raster source is refused with an invalid-handle error before any decoding starts.
    EXPECT_EQ(IMK_JPEG_decompress(makeImage(IMK_Y8, 8, 8), d, IMK_STRIP_PROCESS), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "Not a JPEG image");
}

TEST_F(JpegImageTest, DecodingIntoALockedDestinationKeepsItsBuffer)
{
    const auto source = testPicture(16, 8, 1);
    // Quality 400 keeps the error small enough to exceed 40 dB PSNR on this test picture.
    const uint32_t j = compress(picture(IMK_Y8, 16, 8, source), 400);
    std::vector<uint8_t> mine(16 * 8, 0);
    const uint32_t d = makeImage(IMK_Y8, 16, 8);
    IMK_image_set_ptr(d, IMK_PTR_DATA, mine.data());
    IMK_image_set_flags(d, IMK_FLAG_LOCKED, 1);
    // A locked destination is decoded into the caller's vector in place: the pointer and the lock
    // both survive the decode.
    ASSERT_EQ(IMK_JPEG_decompress(j, d, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_image_get_ptr(d, IMK_PTR_DATA), mine.data());
    EXPECT_TRUE(IMK_image_get_flags(d, IMK_FLAG_LOCKED));
    EXPECT_GT(psnr(source, mine), 40);
    // The vector's pointer is cleared before the vector is freed.
    IMK_image_set_ptr(d, IMK_PTR_DATA, nullptr);
}

TEST_F(JpegImageTest, NoisyImageAtFinestQualityGrowsTheBuffer)
{
    // The noise comes from a linear congruential generator, keeping the top byte of each 32-bit
    // state, so the picture is the same on every run.
    std::vector<uint8_t> noise(256 * 256);
    uint32_t state = 7;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const uint32_t j = compress(picture(IMK_Y8, 256, 256, noise), 400);
    // 256 × 256 + 10000 = 75536 is the default buffer size for this grey image, by the rule
    // checked above. At quality 400 the noise codes to more than that, so the encoder must grow
    // its buffer as it writes.
    EXPECT_GT(jpegOf(j).length, 256u * 256 + 10000); // more than the default buffer
    uint32_t d = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(j, IMK_Y8, d));
    EXPECT_GT(psnr(noise, pixels(d, 1)), 40);

    // A locked source makes the JPEG image locked too; the buffer the
    // toolkit gave it still grows.
    const uint32_t src = picture(IMK_Y8, 256, 256, noise);
    // Locking the source makes IMK_JPEG_compress lock the JPEG image it writes. Its buffer, which
    // the toolkit allocated, can still be enlarged, so the length matches the unlocked run.
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 1);
    const uint32_t locked = IMK_JPEG_image_create();
    IMK_JPEG_set_Quality_factor(locked, 400);
    ASSERT_EQ(IMK_JPEG_compress(src, locked, IMK_STRIP_PROCESS), 0u);
    EXPECT_TRUE(IMK_image_get_flags(locked, IMK_FLAG_LOCKED));
    EXPECT_EQ(jpegOf(locked).length, jpegOf(j).length);

    // A buffer the caller gave a locked image is never written beyond.
    std::vector<uint8_t> mine(1000);
    // free_data on a locked image keeps the buffer, so the caller's 1000-byte vector can be set in
    // its place.
    IMK_JPEG_free_data(locked); // kept: the image is locked
    IMK_image_set_ptr(locked, IMK_PTR_JPEG_DATA, mine.data());
    // 1000 bytes is too small for this stream. Compression fails with a no-memory error and must
    // leave the caller's buffer in place rather than reallocating it.
    EXPECT_EQ(IMK_JPEG_compress(src, locked, IMK_STRIP_PROCESS), IMK_ERR_NO_MEMORY);
    EXPECT_EQ(lastReport().message, "Compressed data does not fit the locked data buffer");
    EXPECT_EQ(IMK_image_get_ptr(locked, IMK_PTR_JPEG_DATA), mine.data());
    IMK_image_set_ptr(locked, IMK_PTR_JPEG_DATA, nullptr);
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 2);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// The staged decoder
// ---------------------------------------------------------------------------

using JpegStagesTest = JpegTest;

TEST_F(JpegStagesTest, StagesGiveTheFusedDecodersPicture)
{
    // Running the decoder one stage at a time must give the same bytes as the single-call decoder,
    // for a grey picture and for a colour picture decoded to YUV 4:2:2.
    const uint32_t grey = compress(picture(IMK_Y8, 32, 16, testPicture(32, 16, 1)));
    uint32_t greyDecoded = 0, colourDecoded = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(grey, IMK_Y8, greyDecoded));
    EXPECT_EQ(dataOf(staged(grey, 100, IMK_Y8)), dataOf(greyDecoded));
    const uint32_t colour = compress(picture(IMK_BGR24, 32, 16, testPicture(32, 16, 3)));
    ASSERT_NO_FATAL_FAILURE(decompress(colour, IMK_YUV422, colourDecoded));
    EXPECT_EQ(dataOf(staged(colour, 101, IMK_YUV422)), dataOf(colourDecoded));
}

TEST_F(JpegStagesTest, StagesRefuseWhatTheyCannotTake)
{
    // This block image has 24 lines, which is not a multiple of 16, and the izz stage refuses it
    // for that reason.
    const uint32_t blocks = makeImage(102, 16, 24);
    IMK_image_malloc_a_strip(blocks);
    const uint32_t out = IMK_image_create();
    EXPECT_EQ(IMK_JPEG_izz_1_strip(blocks, out), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "For YUV 4:1:1 JPEG decoding, strip must be multiple of 16 lines");
    const uint32_t raster = makeImage(IMK_Y8, 16, 16);
    IMK_image_malloc_a_strip(raster);
    // Each block stage refuses a plain Y8 raster with the same message.
    for (auto stage : {&IMK_JPEG_izz_1_strip, &IMK_JPEG_IDCT_1_strip, &IMK_JPEG_block_to_raster_1_strip}) {
        EXPECT_EQ(stage(raster, out), IMK_ERR_NOT_SUPPORTED);
        EXPECT_EQ(lastReport().message, "Unsupported image format");
    }
    // Huffman decoding refuses a JPEG image whose format is RGB24.
    const uint32_t rgb = IMK_JPEG_image_create();
    IMK_image_set_parameter(rgb, IMK_PARAM_FORMAT, IMK_RGB24);
    EXPECT_EQ(IMK_Huffman_decode_1_strip(rgb, out), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Unsupported image type");
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Block decoding at the edges of the bit stream
// ---------------------------------------------------------------------------

// Canonical code of a symbol in a slot of a JPEG image's Huffman
// definition: its bits and length.
std::pair<uint32_t, unsigned> codeOf(const Tjpeg& tj, int slot, uint8_t symbol)
{
    // This builds canonical Huffman codes in the JPEG way. Codes of one length are consecutive,
    // starting where the previous length left off, shifted left by one, and k walks the value list
    // across all lengths. For example, with counts {0, 1, 5, ...} the first 2-bit code is 00 and
    // the 3-bit codes run from 010 to 110. A symbol that is absent gives {0, 0}.
    uint32_t code = 0;
    unsigned k = 0;
    for (unsigned length = 1; length <= 16; ++length, code <<= 1)
        for (unsigned i = 0; i < tj.huffman_counts[slot][length - 1]; ++i, ++k, ++code)
            if (tj.huffman_values[slot][k] == symbol) return {code, length};
    return {0, 0};
}

// Bits appended most significant first, padded with one bits.
struct BitStream {
    // used counts the bits written into the last byte. It starts at 8, so the first bit opens a
    // new byte.
    std::vector<uint8_t> bytes;
    unsigned used = 8;
    void put(uint32_t bits, unsigned length)
    {
        for (unsigned i = length; i-- > 0;) {
            if (used == 8) {
                // A new byte starts as 0xFF, so bits that are never written stay set, which gives
                // the one-bit padding that JPEG uses at the end of entropy-coded data.
                bytes.push_back(0xFF);
                used = 0;
            }
            const uint8_t bit = (bits >> i) & 1;
            // Bit 7 − used is cleared and then set to the next bit, most significant first.
            bytes.back() = static_cast<uint8_t>((bytes.back() & ~(0x80 >> used)) | (bit << (7 - used)));
            ++used;
        }
    }
};

using JpegBlockTest = JpegTest;

TEST_F(JpegBlockTest, BlocksEndingAtTheLastCoefficientAndBeyondIt)
{
    // A checkerboard needs the last coefficient: its block ends without EOB.
    std::vector<uint8_t> board(64);
    // In an alternating 40/215 checkerboard nearly all the energy sits at the highest frequency,
    // which is the last zigzag position, 63. The block therefore ends there with no EOB code.
    for (int i = 0; i < 64; ++i) board[i] = ((i / 8 + i % 8) % 2) ? 40 : 215;
    const uint32_t j = compress(picture(IMK_Y8, 8, 8, board), 400);
    uint32_t decoded = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(j, IMK_Y8, decoded));
    EXPECT_GT(psnr(board, dataOf(decoded)), 40);

    // DC difference 0, then four runs of sixteen zeros: past position 63.
    const Tjpeg& tj = jpegOf(j);
    BitStream bits;
    // The codes come from the image's own tables: slot 0 is luminance DC and slot 2 is luminance
    // AC. 0xF0 is ZRL, a run of sixteen zeros. The asserted lengths, 2 and 11 bits, fix the stream
    // at 46 bits.
    const auto dc = codeOf(tj, 0, 0x00), zrl = codeOf(tj, 2, 0xF0);
    ASSERT_EQ(dc.second, 2u);
    ASSERT_EQ(zrl.second, 11u);
    bits.put(dc.first, dc.second);
    // Four ZRLs cover 64 zeros after the DC term, which reaches past the last coefficient index,
    // 63.
    for (int i = 0; i < 4; ++i) bits.put(zrl.first, zrl.second);
    std::vector<uint8_t> stuffed;
    // A 0x00 is stuffed after every 0xFF byte, as JPEG entropy-coded data requires, so that the
    // padding bytes are not read as markers.
    for (uint8_t b : bits.bytes) {
        stuffed.push_back(b);
        if (b == 0xFF) stuffed.push_back(0x00);
    }
    // The stuffed bytes overwrite the start of the existing buffer, and the length is cut to
    // match.
    std::memcpy(jpegOf(j).data, stuffed.data(), stuffed.size());
    jpegOf(j).length = static_cast<uint32_t>(stuffed.size());
    const uint32_t d = IMK_image_create();
    IMK_image_set_parameter(d, IMK_PARAM_FORMAT, IMK_Y8);
    EXPECT_EQ(IMK_JPEG_decompress(j, d, IMK_STRIP_PROCESS), IMK_ERR_INVALID_STATE);
    EXPECT_EQ(lastReport().message, "corrupt AC Huffman sequence (> 63 coeffs read)");

    // An EOI met inside the data ends decoding with its own code.
    jpegOf(j).data[0] = 0xFF;
    // With 0xFF 0xD9 at the very start, decoding hits EOI while reading byte 2 and returns the
    // code asserted here.
    jpegOf(j).data[1] = 0xD9;
    EXPECT_EQ(IMK_JPEG_decompress(j, d, IMK_STRIP_PROCESS), 0x100B0001u);
    EXPECT_EQ(lastReport().message, "Unexpected EOI - processing byte 2");
}

TEST_F(JpegBlockTest, ColourBlocksAreNamedInReports)
{
    const uint32_t j = compress(picture(IMK_BGR24, 16, 8, testPicture(16, 8, 3)), 32);
    // Cut the data after the first luminance block.
    jpegOf(j).length = 2;
    // The stream was cut to 2 bytes just before this, so decoding fails partway through the first
    // MCU. A 16×8 colour MCU in 4:2:2 holds the blocks Y1, Y2, U and V, and the report names the
    // block that failed.
    const uint32_t d = IMK_image_create();
    IMK_image_set_parameter(d, IMK_PARAM_FORMAT, IMK_YUV422);
    EXPECT_EQ(IMK_JPEG_decompress(j, d, IMK_STRIP_PROCESS), IMK_ERR_INVALID_STATE);
    const std::string message = lastReport().message;
    // The prefix is the message up to and including its first space, for example "Y2: ".
    const std::string prefix = message.substr(0, message.find(' ') + 1);
    EXPECT_TRUE(prefix == "Y1: " || prefix == "Y2: " || prefix == "U: " || prefix == "V: ") << message;
    EXPECT_NE(message.find("corrupt"), std::string::npos);
}

} // namespace
