// Interoperability with the reference codec (libjpeg-turbo's TurboJPEG
// library, loaded at run time; the tests are skipped where it is absent):
// streams we write decode there to what our decoder gives, and baseline
// streams it writes decode here to what it gives.
#include "jpeg_test_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

// The few TurboJPEG calls used, bound by name.
struct TurboJpeg {
    using Handle = void*;
    // Each entry point stays null until load() binds it. SetUp skips every test when `loaded` is
    // false, so no test body calls through a null pointer.
    Handle (*initCompress)() = nullptr;
    Handle (*initDecompress)() = nullptr;
    int (*destroy)(Handle) = nullptr;
    // Argument order as referenceEncode passes it: handle, source pixels, width, pitch, height,
    // pixel format, output buffer, output size, subsampling, quality, flags.
    int (*compress)(Handle, const unsigned char*, int, int, int, int, unsigned char**, unsigned long*, int, int,
                    int) = nullptr;
    // Fills width, height, subsampling and colourspace from the stream's header; returns 0 on
    // success.
    int (*header)(Handle, const unsigned char*, unsigned long, int*, int*, int*, int*) = nullptr;
    // Arguments as used: handle, stream, stream size, destination planes, width, row padding,
    // height, flags.
    int (*toYuv)(Handle, const unsigned char*, unsigned long, unsigned char*, int, int, int, int) = nullptr;
    // Takes a component index, the picture width and a subsampling. The result is the plane width
    // that decompressing to planes uses for that component.
    int (*planeWidth)(int, int, int) = nullptr;
    int (*planeHeight)(int, int, int) = nullptr;
    void (*free)(unsigned char*) = nullptr;
    // Set only when the library opened and every one of the nine symbols was found.
    bool loaded = false;

    // Values of TurboJPEG's pixel-format and subsampling enumerations, passed through unchanged.
    static constexpr int kPixelBgr = 1, kPixelGray = 6;
    static constexpr int kSamp444 = 0, kSamp422 = 1, kSamp420 = 2, kSampGray = 3;

    static TurboJpeg& get()
    {
        // A function-local static, so load() runs once, on the first call. Every later test reuses
        // the result, including a failed load.
        static TurboJpeg tj = load();
        return tj;
    }

private:
    template <typename F> static bool bind(void* lib, const char* name, F& f)
    {
        // An absent symbol leaves `f` null and makes bind return false.
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }
    static TurboJpeg load()
    {
        // Starts with all pointers null and `loaded` false.
        TurboJpeg tj;
        // RTLD_NOW resolves every symbol at once. The handle is never passed to dlclose, so the
        // bound pointers stay valid for the whole process.
        void* lib = dlopen("libturbojpeg.so.0", RTLD_NOW);
        // Without the library the object keeps `loaded` false, and JpegInteropTest::SetUp skips
        // the test.
        if (!lib) return tj;
        // && short-circuits, so binding stops at the first missing symbol. The later pointers stay
        // null and `loaded` stays false.
        tj.loaded = bind(lib, "tjInitCompress", tj.initCompress) && bind(lib, "tjInitDecompress", tj.initDecompress) &&
                    bind(lib, "tjDestroy", tj.destroy) && bind(lib, "tjCompress2", tj.compress) &&
                    bind(lib, "tjDecompressHeader3", tj.header) && bind(lib, "tjDecompressToYUV2", tj.toYuv) &&
                    bind(lib, "tjPlaneWidth", tj.planeWidth) && bind(lib, "tjPlaneHeight", tj.planeHeight) &&
                    bind(lib, "tjFree", tj.free);
        return tj;
    }
};

// Decoded planes of the reference decoder (no upsampling, no colour
// conversion), so that only the transforms are compared.
struct Planes {
    // `subsamp` stays -1 until the header call fills it.
    int width = 0, height = 0, subsamp = -1;
    Bytes plane[3];
    int stride[3] = {0, 0, 0};
    // `x` and `y` are in plane c's own coordinates. Chroma callers must pass positions already
    // scaled down by the subsampling.
    uint8_t at(int c, int x, int y) const { return plane[c][size_t(y) * stride[c] + x]; }
};

// Reads the header, sizes every plane with the library's plane functions, and decompresses all
// planes into one contiguous buffer. It then splits that buffer per component. It returns false
// when the header or the decompression fails, and the handle is destroyed either way.
bool referenceDecode(const Bytes& stream, Planes& out)
{
    TurboJpeg& tj = TurboJpeg::get();
    void* h = tj.initDecompress();
    int colourspace = 0;
    bool ok = tj.header(h, stream.data(), stream.size(), &out.width, &out.height, &out.subsamp, &colourspace) == 0;
    // A greyscale stream has a single plane. Every other subsampling is treated as three planes.
    const int comps = out.subsamp == TurboJpeg::kSampGray ? 1 : 3;
    size_t total = 0;
    for (int c = 0; ok && c < comps; ++c) {
        // The stride equals the library's plane width because toYuv is called with a row padding
        // of 1 below. That width can exceed the picture width when subsampling rounds it up.
        out.stride[c] = tj.planeWidth(c, out.width, out.subsamp);
        total += size_t(out.stride[c]) * tj.planeHeight(c, out.height, out.subsamp);
    }
    Bytes all(total);
    // Runs only if the header was read. A row padding of 1 packs the rows, matching the strides
    // computed above, and flags are 0.
    ok = ok && tj.toYuv(h, stream.data(), stream.size(), all.data(), out.width, 1, out.height, 0) == 0;
    size_t offset = 0;
    // The planes follow each other in the buffer in component order: luma first, then the two
    // chroma planes.
    for (int c = 0; ok && c < comps; ++c) {
        const size_t size = size_t(out.stride[c]) * tj.planeHeight(c, out.height, out.subsamp);
        out.plane[c].assign(all.begin() + offset, all.begin() + offset + size);
        offset += size;
    }
    tj.destroy(h);
    return ok;
}

// Encodes packed BGR or grey pixels. It returns an empty vector when compression fails, which the
// callers check with ASSERT_FALSE(empty).
Bytes referenceEncode(const Bytes& pixels, int width, int height, bool grey, int subsamp, int quality)
{
    TurboJpeg& tj = TurboJpeg::get();
    void* h = tj.initCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A pitch of 0 makes TurboJPEG derive the row length from the width and the pixel format, so
    // `pixels` must be unpadded, as testPicture makes them.
    const int rc = tj.compress(h, pixels.data(), width, 0, height, grey ? TurboJpeg::kPixelGray : TurboJpeg::kPixelBgr,
                               &buffer, &size, subsamp, quality, 0);
    Bytes out;
    // The bytes are copied out before the library's buffer is released.
    if (rc == 0) out.assign(buffer, buffer + size);
    tj.free(buffer);
    tj.destroy(h);
    return out;
}

class JpegInteropTest : public JpegTest {
protected:
    void SetUp() override
    {
        JpegTest::SetUp();
        // GTEST_SKIP in SetUp keeps the test body from running, so every test of this fixture runs
        // only with all symbols bound.
        if (!TurboJpeg::get().loaded) GTEST_SKIP() << "libturbojpeg.so.0 not installed";
    }

    // Largest difference between our decode of a JPEG image (as Y8 or
    // YUV 4:2:2 raster) and the reference planes, over the picture's own area.
    static int maxDifference(uint32_t decoded, const Planes& ref, bool colour)
    {
        // The decoded raster is read either as Y8, one byte per pixel, or as YUV 4:2:2 in pairs Y0
        // U Y1 V. The indexing below takes luma from even bytes, U from byte 4·pair+1 and V from
        // byte 4·pair+3. For example, pair 2 reads its V from byte 11.
        const auto* data = static_cast<const uint8_t*>(IMK_image_get_ptr(decoded, IMK_PTR_DATA));
        const uint32_t bpl = IMK_get_bytes_per_line(decoded);
        const int vshift = ref.subsamp == TurboJpeg::kSamp420 ? 1 : 0;
        int worst = 0;
        // Only the picture's own width × height is compared. Padding columns of either side are
        // ignored.
        for (int y = 0; y < ref.height; ++y) {
            const uint8_t* line = data + size_t(y) * bpl;
            for (int x = 0; x < ref.width; ++x) {
                const int ours = colour ? line[2 * x] : line[x];
                worst = std::max(worst, std::abs(ours - ref.at(0, x, y)));
            }
            // (width+1)/2 pairs: a width of 37 gives 19 pairs, so the last pair, holding the odd
            // final pixel, is compared too.
            for (int pair = 0; colour && pair < (ref.width + 1) / 2; ++pair)
                for (int c = 1; c <= 2; ++c)
                    worst = std::max(worst, std::abs(line[4 * pair + 2 * c - 1] - ref.at(c, pair, y >> vshift)));
        }
        return worst;
    }
};

struct OurStream {
    bool colour;
    uint16_t quality; // our factor; 3, 16, 32 and 160 match the reference's 10, 50, 75 and 95
};

// Our compressor runs at four quality factors, grey and colour, at two sizes. The reference must
// read each stream as grey or 4:2:2 at the same width. Its planes must then be within one level of
// our own decode, sample by sample.
TEST_F(JpegInteropTest, ReferenceDecodesOurStreamsToOurPicture)
{
    const OurStream cases[] = {{false, 3}, {false, 16}, {false, 32}, {false, 160},
                               {true, 3},  {true, 16},  {true, 32},  {true, 160}};
    // 37 × 29 is not a multiple of the block size, so partial blocks at the right and bottom edges
    // are covered.
    const std::pair<uint32_t, uint32_t> sizes[] = {{64, 48}, {37, 29}};
    for (const OurStream& c : cases) {
        for (auto [w, h] : sizes) {
            const uint32_t s = picture(c.colour ? IMK_BGR24 : IMK_Y8, w, h, testPicture(w, h, c.colour ? 3 : 1));
            const uint32_t j = compress(s, c.quality);
            Planes ref;
            ASSERT_TRUE(referenceDecode(bufferStream(j), ref)) << c.quality;
            ASSERT_EQ(ref.width, int(w));
            // Shows that our colour compressor writes 4:2:2 sampling and our grey compressor a
            // single component.
            ASSERT_EQ(ref.subsamp, c.colour ? TurboJpeg::kSamp422 : TurboJpeg::kSampGray);
            uint32_t d = 0;
            ASSERT_NO_FATAL_FAILURE(decompress(j, c.colour ? IMK_YUV422 : IMK_Y8, d));
            EXPECT_LE(maxDifference(d, ref, c.colour), 1) << "quality " << c.quality << " colour " << c.colour;
            IMK_image_destroy(s);
            IMK_image_destroy(j);
            IMK_image_destroy(d);
        }
    }
}

// Describes one stream written by the reference: grey or colour, its TurboJPEG subsampling, and
// its size.
struct TheirStream {
    bool grey;
    int subsamp;
    int width, height;
};

// The reference encodes grey, 4:2:2 and 4:2:0 streams at qualities 10, 75 and 95. Our reader and
// decoder must then give a raster within two levels of the reference's planes.
TEST_F(JpegInteropTest, OurDecoderGivesTheReferencePictureOfItsStreams)
{
    // Odd sizes such as 35 × 39 and 17 × 9 leave partial blocks. 48 × 40 is a whole number of
    // 16-pixel MCU columns but not of MCU rows.
    const TheirStream cases[] = {
        {true, TurboJpeg::kSampGray, 35, 39}, {true, TurboJpeg::kSampGray, 64, 48},
        {false, TurboJpeg::kSamp422, 39, 41}, {false, TurboJpeg::kSamp422, 64, 48},
        {false, TurboJpeg::kSamp420, 41, 35}, {false, TurboJpeg::kSamp420, 64, 48},
        {false, TurboJpeg::kSamp420, 48, 40}, {false, TurboJpeg::kSamp420, 17, 9},
    };
    for (const TheirStream& c : cases) {
        for (int quality : {10, 75, 95}) {
            // The quality doubles as the seed, so each quality encodes a different picture.
            const Bytes pixels = testPicture(c.width, c.height, c.grey ? 1 : 3, quality);
            const Bytes stream = referenceEncode(pixels, c.width, c.height, c.grey, c.subsamp, quality);
            ASSERT_FALSE(stream.empty());
            Planes ref;
            ASSERT_TRUE(referenceDecode(stream, ref));
            uint32_t j = 0;
            ASSERT_EQ(readBuffer(stream, j), 0u) << lastReport().message;
            uint32_t d = 0;
            // 4:2:0 streams are decoded into a 4:2:2 raster as well. maxDifference halves the
            // chroma row index for them.
            ASSERT_NO_FATAL_FAILURE(decompress(j, c.grey ? IMK_Y8 : IMK_YUV422, d));
            // Checks that the decoded height is the stream's own height, not one rounded up to
            // whole blocks. For example, 17 × 9 must give 9 lines.
            EXPECT_EQ(IMK_get_height(d), uint32_t(c.height));
            EXPECT_LE(maxDifference(d, ref, !c.grey), 2)
                << c.width << "x" << c.height << " subsampling " << c.subsamp << " quality " << quality;
            IMK_image_destroy(j);
            IMK_image_destroy(d);
        }
    }
}

// A 4:2:0 reference stream is decoded two ways: by full decompression, and by the staged path
// (Huffman decode, de-zigzag, IDCT, block to raster) with the 4:1:1 block format. The two must
// give byte-identical rasters.
TEST_F(JpegInteropTest, StagedDecoderTakesSubsampledChrominance)
{
    const Bytes stream = referenceEncode(testPicture(48, 32, 3), 48, 32, false, TurboJpeg::kSamp420, 75);
    uint32_t j = 0;
    ASSERT_EQ(readBuffer(stream, j), 0u);
    // Reading a 4:2:0 stream labels the JPEG image IMK_YUV411.
    ASSERT_EQ(IMK_image_get_parameter(j, IMK_PARAM_FORMAT), unsigned(IMK_YUV411));
    uint32_t d = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(j, IMK_YUV422, d));
    EXPECT_EQ(dataOf(staged(j, IMK_JPEG_BLOCKS_411, IMK_YUV422)), dataOf(d));
}

TEST_F(JpegInteropTest, UnsubsampledStreamsAreRefusedAndTablesMatchTheReference)
{
    const Bytes pixels = testPicture(16, 16, 3);
    // A 4:4:4 stream reads successfully and is labelled IMK_RGB24, but decompressing it fails with
    // the code checked below.
    const Bytes full = referenceEncode(pixels, 16, 16, false, TurboJpeg::kSamp444, 75);
    uint32_t j = 0;
    ASSERT_EQ(readBuffer(full, j), 0u);
    EXPECT_EQ(IMK_image_get_parameter(j, IMK_PARAM_FORMAT), unsigned(IMK_RGB24));
    EXPECT_EQ(IMK_JPEG_decompress(j, IMK_image_create(), IMK_STRIP_PROCESS), 0x10070007u);

    // The reference writes the example Huffman tables of the standard, as we
    // do, and at its quality 75 the quantisation tables of our factor 32.
    const Bytes theirs = referenceEncode(pixels, 16, 16, false, TurboJpeg::kSamp422, 75);
    uint32_t fromThem = 0;
    ASSERT_EQ(readBuffer(theirs, fromThem), 0u);
    // A fresh JPEG image that receives the library's default Huffman tables and the quantisation
    // tables its quality factor yields.
    const uint32_t ours = IMK_JPEG_image_create();
    IMK_JPEG_set_default_H_tables(ours);
    IMK_JPEG_make_Q_tables(ours);
    EXPECT_EQ(0,
              std::memcmp(jpegOf(fromThem).huffman_counts, jpegOf(ours).huffman_counts, sizeof(Tjpeg::huffman_counts)));
    // Slots 0 and 1 hold the 12 DC symbols and slots 2 and 3 the 162 AC symbols, the sizes of the
    // standard's example tables.
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(0, std::memcmp(jpegOf(fromThem).huffman_values[slot], jpegOf(ours).huffman_values[slot],
                                 slot < 2 ? 12 : 162));
    // Two 64-byte quantisation tables are compared as one 128-byte block.
    EXPECT_EQ(0, std::memcmp(jpegOf(fromThem).quant_tables, jpegOf(ours).quant_tables, 2 * 64));
}

TEST_F(JpegInteropTest, QualityOfTheColourRoundTrip)
{
    const uint32_t w = 320, h = 240;
    const Bytes source = testPicture(w, h, 3, 5);
    // Factor 32 is the one that OurStream pairs with the reference's quality 75.
    const uint32_t j = compress(picture(IMK_BGR24, w, h, source), 32);
    uint32_t d = 0;
    ASSERT_NO_FATAL_FAILURE(decompress(j, IMK_BGR24, d));
    // pixels() strips any line padding, so both sides are packed BGR bytes of equal size. An
    // unequal size would give a PSNR of 0.
    const double ours = psnr(source, pixels(d, 3));
    // RecordProperty puts the value into the test report's output, alongside the printed line.
    RecordProperty("psnr_quality_75", std::to_string(ours));
    std::printf("PSNR of the colour round trip at quality factor 32 (reference quality 75): %.2f dB\n", ours);
    EXPECT_GT(ours, 28.0);
}

} // namespace
