// IMK_image_convert and the conversion frame: dispatch, refusals, flags,
// describe calls, strip walks and the converter state.
#include "conversion_reference.h"

namespace {

using DispatchTest = ConversionTest;

// The refused call still writes the requested flags into the destination's flag word.
TEST_F(DispatchTest, DitherIsRefusedAndTheFlagWordStays)
{
    uint32_t s = makeImageWith(IMK_Y8, 2, 1, {1, 2});
    uint32_t d = IMK_image_create();
    EXPECT_EQ(IMK_image_convert(s, d, IMK_RGB24, IMK_FLAG_DITHER, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().function, "IMK_image_convert");
    EXPECT_EQ(lastReport().message, "Dithering is not yet supported");
    // A full mask reads 1, the dither bit reads 1 and every other bit reads 0, so the dither bit
    // is the only flag left set.
    EXPECT_EQ(IMK_image_get_flags(d, 0xFFFFFFFF), 1u);
    EXPECT_EQ(IMK_image_get_flags(d, IMK_FLAG_DITHER), 1u);
    EXPECT_EQ(IMK_image_get_flags(d, ~IMK_FLAG_DITHER), 0u);
}

// Three refusals that stop before any pixel is written must each leave the caller's buffer locked:
// dithering, a CMYK target from Y8, and a source handle that names no image.
TEST_F(DispatchTest, EarlyFailureKeepsTheLockOfCallerMemory)
{
    uint32_t s = makeImageWith(IMK_Y8, 2, 1, {1, 2});
    uint8_t own[8];
    uint32_t d = IMK_image_create();
    IMK_image_set_ptr(d, IMK_PTR_DATA, own);
    IMK_image_set_flags(d, IMK_FLAG_LOCKED, 1);
    EXPECT_EQ(IMK_image_convert(s, d, IMK_RGB24, IMK_FLAG_DITHER, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(IMK_image_get_flags(d, IMK_FLAG_LOCKED), 1u);
    EXPECT_EQ(IMK_image_convert(s, d, IMK_CMYK32, 0, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(IMK_image_get_flags(d, IMK_FLAG_LOCKED), 1u);
    // A source handle that names no created image comes back as a corrupt image, not an invalid
    // handle. InvalidHandles shows that a bad destination handle gives IMK_ERR_INVALID_HANDLE
    // instead.
    EXPECT_EQ(IMK_image_convert(99, d, IMK_RGB24, 0, IMK_STRIP_PROCESS), IMK_ERR_CORRUPT_IMAGE);
    EXPECT_EQ(IMK_image_get_flags(d, IMK_FLAG_LOCKED), 1u);
    IMK_image_free_data(d); // would free `own` if the lock were lost
    // Freeing the data of a locked image leaves its pointer where it was.
    EXPECT_EQ(IMK_image_get_ptr(d, IMK_PTR_DATA), own);
    // Detaches the stack array before it goes out of scope, so the image no longer points at it.
    IMK_image_set_ptr(d, IMK_PTR_DATA, nullptr);
}

// One dispatch case holds the source format, the requested destination format, the flags passed to
// IMK_image_convert, the expected return code, the function name the last report must carry, and
// the format the destination ends up with.
struct Route {
    uint16_t source;
    uint16_t destination;
    uint32_t flags;
    uint32_t code;
    const char* reporter; // "" when it succeeds
    uint16_t result;      // destination format after success
};

TEST_F(DispatchTest, RoutesByFormatAndFlags)
{
    // Y8 to paletted succeeds only with IMK_FLAG_LUT. Without it the colour-statistics converter
    // refuses with IMK_ERR_BAD_PARAMETER, since no map was generated for the source. Paletted to
    // IMK_PALETTED_EXPAND lands on Y8 with the type-2 map set on each source below. The bare
    // destinations 1 and 16 are refused like CMYK from RGB24.
    const Route routes[] = {
        {IMK_RGB24, IMK_CMYK32, 0, IMK_ERR_NOT_SUPPORTED, "IMK_image_convert", 0},
        {IMK_RGB24, 1, 0, IMK_ERR_NOT_SUPPORTED, "IMK_image_convert", 0},
        {IMK_RGB24, 16, 0, IMK_ERR_NOT_SUPPORTED, "IMK_image_convert", 0},
        {IMK_YUV422, IMK_RGB8, 0, IMK_ERR_NOT_SUPPORTED, "IMK_image_convert", 0},
        {IMK_YUV422, IMK_CMYK32, 0, IMK_ERR_NOT_SUPPORTED, "IMK_image_convert", 0},
        {IMK_YUV422, IMK_PALETTED, 0, 0, "", IMK_PALETTED},
        {IMK_YUV422, IMK_YUV422, 0, 0, "", IMK_YUV422},
        {IMK_YUV422, IMK_RGB24, IMK_FLAG_LUT, 0, "", IMK_RGB24},
        {IMK_YUV422, IMK_Y16, 0, 0, "", IMK_Y16},
        {IMK_RGB24, IMK_YUV422, 0, 0, "", IMK_YUV422},
        {IMK_RGB24, IMK_RGB8, 0, 0, "", IMK_RGB8},
        {IMK_Y8, IMK_PALETTED, IMK_FLAG_LUT, 0, "", IMK_PALETTED},
        {IMK_Y8, IMK_PALETTED, 0, IMK_ERR_BAD_PARAMETER, "IMK_convert_to_paletted", 0},
        {IMK_Y8, IMK_Y16, 0, 0, "", IMK_Y16},
        {IMK_PALETTED, IMK_PALETTED_EXPAND, 0, 0, "", IMK_Y8},
        {IMK_RGB16, IMK_XRGB32, 0, 0, "", IMK_XRGB32},
    };
    for (const Route& r : routes) {
        ref::Source src = ref::randomSource(r.source, 4, 2);
        // A strip height of 2 with two filled lines makes the whole 4x2 source one strip, so each
        // route finishes in a single call.
        uint32_t s = sourceImage(src, 2);
        fill(s, src, 0, 2);
        // Every source carries a type-2 colour map, which the paletted-expansion route reads.
        IMK_cmap_set_type(s, 2);
        uint32_t d = IMK_image_create();
        // Clearing first means an empty reporter name proves that a successful route added no
        // report.
        clearReports();
        EXPECT_EQ(IMK_image_convert(s, d, r.destination, r.flags, IMK_STRIP_PROCESS), r.code)
            << r.source << " -> " << r.destination;
        EXPECT_EQ(lastReport().function, r.reporter) << r.source << " -> " << r.destination;
        if (r.code == 0) {
            EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), r.result);
        }
    }
}

// The DIB flag hands the whole conversion to the DIB converter of the BMP
// files; the dispatcher adds no report of its own when that succeeds.
TEST_F(DispatchTest, DibFlagGoesToTheDibConverter)
{
    ref::Source src = ref::randomSource(IMK_RGB24, 4, 2);
    uint32_t s = sourceImage(src, 2);
    fill(s, src, 0, 2);
    uint32_t d = IMK_image_create();
    clearReports();
    EXPECT_EQ(IMK_image_convert(s, d, IMK_RGB24, IMK_FLAG_DIB, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(lastReport().function, "");
    // RGB24 was requested, yet the DIB converter leaves the destination as BGR24.
    EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), IMK_BGR24);
}

// Walks a 6x10 RGB24 source through one destination in strips of 4 lines, checking what each strip
// does to the destination's flags.
TEST_F(DispatchTest, WalkCutsTheLastStripAndEndsIdle)
{
    ref::Source src = ref::randomSource(IMK_RGB24, 6, 10);
    uint32_t s = sourceImage(src, 4);
    uint32_t d = IMK_image_create();
    // The increment runs before n is recomputed, so the strips are (0,4), (4,4) and (8,2), and the
    // loop stops at first = 12.
    for (uint32_t first = 0, n = 4; first < 10; first += 4, n = std::min(4u, 10 - first)) {
        fill(s, src, first, n);
        // The JPEG flag is raised on the source before every strip, and the check below shows it
        // never reaches the destination.
        IMK_image_set_flags(s, IMK_FLAG_JPEG, 1);
        ASSERT_EQ(IMK_image_convert(s, d, IMK_BGR24, IMK_FLAG_LUT, IMK_STRIP_PROCESS), 0u);
        if (first == 0) {
            // The preparation's parameter copy gave the destination the source's flags.
            EXPECT_EQ(IMK_image_get_flags(d, IMK_FLAG_LUT), 0u);
        } else {
            EXPECT_EQ(IMK_image_get_flags(d, IMK_FLAG_LUT), 1u); // the flag word stays in force
        }
        EXPECT_EQ(IMK_image_get_flags(d, IMK_FLAG_JPEG), 0u);
    }
    // The source reports its cut last strip of 2 lines, while the destination still reports 4.
    EXPECT_EQ(IMK_get_lines_this_strip(s), 2u);
    EXPECT_EQ(IMK_get_lines_this_strip(d), 4u);
    // Idle again: the next image is prepared afresh.
    uint32_t other = makeImageWith(IMK_RGB24, 2, 1, {1, 2, 3, 4, 5, 6});
    uint32_t d2 = IMK_image_create();
    // A different 2x1 image is described from its own width, and its pixel bytes come out
    // reversed, 1,2,3 becoming 3,2,1, so nothing of the walk is left over.
    ASSERT_EQ(IMK_convert_to_BGR24(other, d2, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_get_width(d2), 2u);
    EXPECT_EQ(dataOf(d2), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

// A strip height of 0 on the source makes this a describe call: the destination receives format,
// size and alignment but no pixel buffer.
TEST_F(DispatchTest, DescribeCallGivesGeometryAndFormatOnly)
{
    uint32_t s = makeImage(IMK_RGB24, 6, 10, 4);
    IMK_image_set_parameter(s, IMK_PARAM_STRIP_LINES, 0);
    // The source's output alignment becomes the destination's alignment. Six pixels of 4 bytes
    // give 24 bytes a line, which is already a multiple of 8.
    IMK_image_set_parameter(s, IMK_PARAM_OUTPUT_ALIGNMENT, 8);
    uint32_t d = IMK_image_create();
    EXPECT_EQ(IMK_image_convert(s, d, IMK_RGBX32, 0, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), uint32_t(IMK_RGBX32));
    EXPECT_EQ(IMK_get_width(d), 6u);
    EXPECT_EQ(IMK_get_height(d), 10u);
    EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_ALIGNMENT), 8u);
    EXPECT_EQ(IMK_get_bytes_per_line(d), 24u);
    EXPECT_EQ(IMK_image_get_ptr(d, IMK_PTR_DATA), nullptr);
}

// A strip argument of 1 only prepares the destination. The later processing call converts without
// preparing again, which is why an alignment set in between survives.
TEST_F(DispatchTest, PrepareThenProcess)
{
    std::vector<uint8_t> pixels{10, 20, 30, 40};
    uint32_t s = makeImageWith(IMK_Y8, 2, 2, pixels);
    uint32_t d = IMK_image_create();
    EXPECT_EQ(IMK_convert_to_RGB24(s, d, 1), 0u); // prepares only
    EXPECT_EQ(IMK_image_get_parameter(d, IMK_PARAM_FORMAT), uint32_t(IMK_RGB24));
    EXPECT_EQ(IMK_image_get_ptr(d, IMK_PTR_DATA), nullptr);
    IMK_image_set_parameter(d, IMK_PARAM_ALIGNMENT, 8); // kept: no second preparation
    IMK_image_check(d);
    EXPECT_EQ(IMK_convert_to_RGB24(s, d, IMK_STRIP_PROCESS), 0u);
    // Two RGB24 pixels take 6 bytes, rounded up to the alignment of 8.
    EXPECT_EQ(IMK_get_bytes_per_line(d), 8u);
    auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(d, IMK_PTR_DATA));
    // Byte 8 starts the second line, whose first grey value 30 becomes R = G = B = 30.
    EXPECT_EQ(data[8], 30);
}

TEST_F(DispatchTest, FailedStripLeavesTheConverterIdle)
{
    uint32_t s = makeImage(IMK_Y8, 4, 8);
    IMK_image_set_parameter(s, IMK_PARAM_STRIP_LINES, 4);
    IMK_image_check(s);
    uint32_t d = IMK_image_create();
    EXPECT_EQ(IMK_convert_to_RGB16(s, d, IMK_STRIP_PROCESS), IMK_ERR_CORRUPT_IMAGE); // no data
    // The report names the per-strip routine, not the public converter.
    EXPECT_EQ(lastReport().function, "IMK_convert_to_RGB16_1_strip");
    EXPECT_EQ(lastReport().message, "No image data");
    // Another image through the same converter is described and converted whole.
    uint32_t other = makeImageWith(IMK_Y8, 3, 1, {0, 128, 255});
    uint32_t d2 = IMK_image_create();
    // The new image is taken at its own geometry, 3 pixels wide and one line, not the failed 4x8
    // walk's.
    ASSERT_EQ(IMK_convert_to_RGB16(other, d2, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(IMK_get_width(d2), 3u);
    EXPECT_EQ(IMK_get_lines_this_strip(d2), 1u);
}

// After the first strip of an 8x4 Y8 image the destination is narrowed to 2 pixels. The walk keeps
// that destination and refuses the next strip.
TEST_F(DispatchTest, DestinationNarrowedBetweenStripsIsRefused)
{
    ref::Source src = ref::randomSource(IMK_Y8, 8, 4);
    uint32_t s = sourceImage(src, 2);
    fill(s, src, 0, 2);
    uint32_t d = IMK_image_create();
    ASSERT_EQ(IMK_convert_to_RGB24(s, d, IMK_STRIP_PROCESS), 0u);
    IMK_image_set_parameter(d, IMK_PARAM_WIDTH, 2); // kept while the walk runs
    IMK_image_check(d);
    fill(s, src, 2, 2);
    EXPECT_EQ(IMK_convert_to_RGB24(s, d, IMK_STRIP_PROCESS), IMK_ERR_CORRUPT_IMAGE);
    EXPECT_EQ(lastReport().message, "Output image too small for the strip");
}

TEST_F(DispatchTest, ImagesTooWideForTheirLineLengthAreRefused)
{
    uint32_t h = IMK_image_create();
    // At 3 bytes a pixel, 0x60000000 pixels need 0x120000000 bytes a line, past 32 bits. Both the
    // image check and a converter given this image refuse it.
    IMK_image_set_parameter(h, IMK_PARAM_WIDTH, 0x60000000);
    IMK_image_set_parameter(h, IMK_PARAM_FORMAT, IMK_RGB24);
    EXPECT_EQ(IMK_image_check(h), IMK_ERR_CORRUPT_IMAGE);
    EXPECT_EQ(lastReport().message, "Image too wide");
    EXPECT_EQ(IMK_convert_to_Y8(h, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_CORRUPT_IMAGE);
}

TEST_F(DispatchTest, InvalidHandles)
{
    uint32_t s = makeImageWith(IMK_Y8, 2, 1, {1, 2});
    // A destination handle that names no image returns IMK_ERR_INVALID_HANDLE with an empty report
    // message.
    EXPECT_EQ(IMK_image_convert(s, 99, IMK_RGB24, 0, IMK_STRIP_PROCESS), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastReport().message, "");
    // The same bad source gets different messages from the RGB24 and the Y8 converters.
    EXPECT_EQ(IMK_convert_to_RGB24(99, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_CORRUPT_IMAGE);
    EXPECT_EQ(lastReport().message, "Corrupt image");
    EXPECT_EQ(IMK_convert_to_Y8(99, IMK_image_create(), IMK_STRIP_PROCESS), IMK_ERR_CORRUPT_IMAGE);
    EXPECT_EQ(lastReport().message, "Corrupt images");
    // Passing one image as both input and output is refused by each of these converters, and the
    // source's bytes stay as they were.
    for (auto converter : {IMK_convert_to_RGB24, IMK_convert_to_YUV422, IMK_YUV422_to_Y8}) {
        EXPECT_EQ(converter(s, s, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
        EXPECT_EQ(lastReport().message, "Input and output are the same image");
    }
    EXPECT_EQ(dataOf(s), (std::vector<uint8_t>{1, 2}));
}

// Two paths through IMK_image_convert. An unlocked wrapper around a caller buffer is converted
// into a new image, and a locked destination wrapping a caller buffer is written in place.
TEST_F(DispatchTest, SavingAndLoadingRoadsOfThePanel)
{
    // Save: an unlocked wrapper around a capture buffer converted to RGB24.
    std::vector<uint8_t> capture(4 * 3 * 2);
    for (size_t i = 0; i < capture.size(); ++i) capture[i] = uint8_t(i);
    uint32_t wrap = makeImage(IMK_BGRX32, 3, 2, 1);
    IMK_image_set_ptr(wrap, IMK_PTR_DATA, capture.data());
    uint32_t work = IMK_image_create();
    ASSERT_EQ(IMK_image_convert(wrap, work, IMK_RGB24, 0, IMK_STRIP_PROCESS), 0u);
    EXPECT_NE(IMK_image_get_ptr(work, IMK_PTR_DATA), capture.data());
    // The first capture pixel is bytes 0,1,2,3 in B,G,R,X order, so its R value, 2, comes first in
    // RGB24.
    EXPECT_EQ(dataOf(work)[0], 2);
    IMK_image_set_ptr(wrap, IMK_PTR_DATA, nullptr);

    // Load: a locked source written in place into a locked capture buffer.
    uint32_t decoded = makeImageWith(IMK_RGB24, 3, 2, std::vector<uint8_t>(18, 0x11));
    std::vector<uint8_t> target(24, 0x5A);
    uint32_t buffer = makeImage(IMK_BGRX32, 3, 2, 1);
    IMK_image_set_ptr(buffer, IMK_PTR_DATA, target.data());
    IMK_image_set_flags(buffer, IMK_FLAG_LOCKED, 1);
    // The source is locked as well and is unlocked again right after the conversion.
    IMK_image_set_flags(decoded, IMK_FLAG_LOCKED, 1);
    ASSERT_EQ(IMK_image_convert(decoded, buffer, IMK_BGRX32, 0, IMK_STRIP_PROCESS), 0u);
    IMK_image_set_flags(decoded, IMK_FLAG_LOCKED, 0);
    EXPECT_EQ(IMK_image_get_ptr(buffer, IMK_PTR_DATA), target.data());
    EXPECT_EQ(target[0], 0x11);
    // Byte 3 is the X byte of the first BGRX pixel: B, G and R are written and X keeps its old
    // 0x5A.
    EXPECT_EQ(target[3], 0x5A);
    IMK_image_set_ptr(buffer, IMK_PTR_DATA, nullptr);
}

} // namespace
