// Bilinear scaling, mirror and rotation.
#include "allocation_fault.h"
#include "proc_fixture.h"

namespace {

// Mixes a and b with weight f out of 256, rounding each product down on its own, so the sum can
// fall short of the exact mix. For example, blend(255, 255, 128) is 127 + 127 = 254, the middle
// value the white case of WorkedValues expects.
uint8_t blend(uint32_t a, uint32_t b, uint32_t f) { return uint8_t((((256 - f) * a) >> 8) + ((f * b) >> 8)); }

// Plain reference of the fixed-point bilinear scaler on packed rows.
std::vector<uint8_t> referenceScale(const std::vector<uint8_t>& in, uint32_t W, uint32_t H, uint32_t bpp, uint32_t nw,
                                    uint32_t nh)
{
    uint64_t xs = (uint64_t(W) << 13) / nw, ys = nh > 1 ? (uint64_t(H - 1) << 13) / (nh - 1) : 0;
    // Builds source line r scaled to nw pixels, blending each byte of a pixel separately so Y8 and
    // RGB24 share the same code.
    auto horizontal = [&](uint32_t r) {
        std::vector<uint8_t> row(size_t(nw) * bpp);
        for (uint32_t i = 0; i < nw; ++i) {
            uint64_t p = i * xs;
            // k is the whole source column and f is the top 8 of the 13 fraction bits. k1 is
            // clamped to the last column, so the right edge blends a pixel with itself instead of
            // reading past the line.
            uint32_t k = uint32_t(p >> 13), f = uint32_t(p >> 5) & 255, k1 = std::min(k + 1, W - 1);
            for (uint32_t s = 0; s < bpp; ++s)
                row[i * bpp + s] = blend(in[(size_t(r) * W + k) * bpp + s], in[(size_t(r) * W + k1) * bpp + s], f);
        }
        return row;
    };
    std::vector<uint8_t> out;
    for (uint32_t j = 0; j < nh; ++j) {
        uint64_t p = j * ys;
        uint32_t q = uint32_t(p >> 13), fy = uint32_t(p >> 5) & 255;
        std::vector<uint8_t> a = horizontal(q), b = horizontal(std::min(q + 1, H - 1));
        for (size_t i = 0; i < a.size(); ++i) out.push_back(blend(a[i], b[i], fy));
    }
    return out;
}

class ScaleTest : public ProcTest { };

// Random Y8 and RGB24 images, scaled up and down by odd and unequal factors, must match the
// reference byte for byte for every strip size. A strip of 0 from stripSizes() is replaced by the
// whole height.
TEST_F(ScaleTest, MatchesReferenceWhateverTheStripSize)
{
    struct Case {
        uint32_t w, h, nw, nh;
    } cases[] = {{40, 30, 60, 45}, {40, 30, 20, 15}, {40, 30, 97, 13}, {17, 50, 5, 120},
                 {9, 3, 9, 101},   {33, 33, 50, 33}, {70, 30, 35, 15}};
    for (uint16_t format : {uint16_t(IMK_Y8), uint16_t(IMK_RGB24)})
        for (const Case& c : cases) {
            const uint32_t bpp = pixelBytesOf(format);
            std::vector<uint8_t> rows = randomBytes(size_t(c.w) * c.h * bpp);
            // The reference is computed once per case and image, then compared with the result of
            // each strip size.
            std::vector<uint8_t> expected = referenceScale(rows, c.w, c.h, bpp, c.nw, c.nh);
            for (uint32_t strip : stripSizes()) {
                SCOPED_TRACE(testing::Message() << format << ": " << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh
                                                << " strip " << strip);
                WalkResult r = walk(
                    format, c.w, c.h, rows, strip ? strip : c.h,
                    [&](uint32_t s, uint32_t d) { return IMK_IP_scale(s, d, c.nw, c.nh, IMK_STRIP_PROCESS); }, 4);
                ASSERT_EQ(r.code, 0u);
                EXPECT_EQ(r.pixels, expected); // exactly new height lines in all
            }
        }
}

// One destination taking results of growing and shrinking sizes in turn
// (its buffer kept while the result fits) holds each result exactly.
TEST_F(ScaleTest, ADestinationUsedAgainHoldsEachResult)
{
    struct Case {
        uint32_t w, h, nw, nh;
    } cases[] = {{40, 30, 20, 15}, {40, 30, 19, 15}, {40, 30, 97, 40}, {40, 30, 20, 15}, {9, 3, 9, 101}};
    // The destination is created once for every case of both formats, so each call writes over the
    // result of the call before, which has another size or format.
    const uint32_t dst = IMK_image_create();
    for (uint16_t format : {uint16_t(IMK_Y8), uint16_t(IMK_RGB24)})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << format << ": " << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh);
            const uint32_t bpp = pixelBytesOf(format);
            std::vector<uint8_t> rows = randomBytes(size_t(c.w) * c.h * bpp);
            const uint32_t src = imageFromRows(format, c.w, c.h, rows);
            ASSERT_EQ(IMK_IP_scale(src, dst, c.nw, c.nh, IMK_STRIP_PROCESS), 0u);
            EXPECT_EQ(pixelsOf(dst), referenceScale(rows, c.w, c.h, bpp, c.nw, c.nh));
            IMK_image_destroy(src);
        }
    IMK_image_destroy(dst);
}

// Whole numbers of source pixels per output pixel (halving above all) pick
// pixels in vector loops, and halved grey lines blend straight from the
// strip: widths around the vector steps, padded lines, lines falling
// between source lines.
TEST_F(ScaleTest, WholeStepsMatchReferenceForEveryWidth)
{
    struct Case {
        uint32_t w, h, nw, nh;
    } cases[] = {{4, 3, 2, 2},      {34, 3, 17, 3},  {62, 4, 31, 2}, {66, 5, 33, 3}, {130, 4, 65, 2},
                 {1920, 3, 960, 2}, {99, 3, 33, 3},  {64, 4, 16, 4}, {35, 3, 17, 3}, {258, 2, 129, 1},
                 {96, 6, 12, 3},    {130, 9, 65, 4}, {70, 8, 35, 3}};
    for (uint16_t format : {uint16_t(IMK_Y8), uint16_t(IMK_RGB24)})
        for (const Case& c : cases)
            for (uint32_t alignment : {1u, 4u, 64u}) {
                const uint32_t bpp = pixelBytesOf(format);
                std::vector<uint8_t> rows = randomBytes(size_t(c.w) * c.h * bpp);
                SCOPED_TRACE(testing::Message() << format << ": " << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh
                                                << " alignment " << alignment);
                WalkResult r = walk(
                    format, c.w, c.h, rows, c.h,
                    [&](uint32_t s, uint32_t d) { return IMK_IP_scale(s, d, c.nw, c.nh, IMK_STRIP_PROCESS); },
                    alignment);
                ASSERT_EQ(r.code, 0u);
                EXPECT_EQ(r.pixels, referenceScale(rows, c.w, c.h, bpp, c.nw, c.nh));
            }
}

TEST_F(ScaleTest, WorkedValues)
{
    uint32_t dst = IMK_image_create();
    uint32_t line = imageFromRows(IMK_Y8, 4, 1, {10, 20, 30, 40});
    // Halving a line (new height 1 keeps the one line).
    ASSERT_EQ(IMK_IP_scale(line, dst, 2, 1, IMK_STRIP_PROCESS), 0u);
    // xs = 16384 picks columns 0 and 2 with f = 0, and nh = 1 makes ys 0, so the values come
    // straight from the line.
    EXPECT_EQ(pixelsOf(dst), (std::vector<uint8_t>{10, 30}));
    uint32_t column = imageFromRows(IMK_Y8, 1, 2, {10, 13});
    ASSERT_EQ(IMK_IP_scale(column, dst, 1, 3, IMK_STRIP_PROCESS), 0u);
    // ys = (1 << 13) / 2 = 4096, so the middle line has fy = 128 and blend(10, 13, 128) = 5 + 6 =
    // 11. The last line has q = 1 and fy = 0, giving 13.
    EXPECT_EQ(pixelsOf(dst), (std::vector<uint8_t>{10, 11, 13}));
    uint32_t white = imageFromRows(IMK_Y8, 1, 2, {255, 255});
    ASSERT_EQ(IMK_IP_scale(white, dst, 1, 3, IMK_STRIP_PROCESS), 0u);
    // The middle value, 127 + 127, shows that each half of blend rounds down separately, so equal
    // neighbours of 255 lose one.
    EXPECT_EQ(pixelsOf(dst), (std::vector<uint8_t>{255, 254, 255}));
}

TEST_F(ScaleTest, UpscaleDeliversExactlyTheNewHeight)
{
    // 2 -> 101 lines: the rounded-down step must not add a 102nd line.
    std::vector<uint8_t> rows = randomBytes(4 * 2);
    for (uint32_t strip : {1u, 2u}) {
        WalkResult r = walk(IMK_Y8, 4, 2, rows, strip,
                            [](uint32_t s, uint32_t d) { return IMK_IP_scale(s, d, 4, 101, IMK_STRIP_PROCESS); });
        ASSERT_EQ(r.code, 0u);
        uint32_t total = 0;
        for (uint32_t n : r.linesPerCall) total += n;
        EXPECT_EQ(total, 101u);
    }
}

TEST_F(ScaleTest, EqualSizesCopyAndUnboundedStepsAreRefused)
{
    std::vector<uint8_t> rows = randomBytes(6 * 5);
    uint32_t src = imageFromRows(IMK_Y8, 6, 5, rows);
    uint32_t dst = IMK_image_create();
    // Equal sizes must give back the source bytes unchanged.
    ASSERT_EQ(IMK_IP_scale(src, dst, 6, 5, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(pixelsOf(dst), rows);
    // Each oversized case makes its step round down to 0. Across, (6 << 13) / (6 x 8192 + 1) =
    // 49152 / 49153 = 0. Down, the step divides by the new height less one, so (4 << 13) / (4 x
    // 8192 + 1) = 0.
    for (auto [nw, nh] :
         {std::pair{0u, 5u}, std::pair{6u, 0u}, std::pair{6u * 8192 + 1, 5u}, std::pair{6u, 4u * 8192 + 2}}) {
        SCOPED_TRACE(testing::Message() << nw << "x" << nh);
        EXPECT_EQ(IMK_IP_scale(src, dst, nw, nh, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    }
    // A Y16 source is refused by format whatever the sizes, with its own code and message.
    uint32_t grey16 = makeImage(IMK_Y16, 6, 5);
    EXPECT_EQ(IMK_IP_scale(grey16, dst, 3, 3, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Supports RGB24 & Y8 only");
}

TEST_F(ScaleTest, AWorkingBufferThatCannotBeAllocatedIsReported)
{
    // 4 x 4 -> 8 x 8 in strips of 2 lines: the first strip allocates the
    // horizontal lines, the output lines and the carried line, in this order.
    std::vector<uint8_t> rows = randomBytes(4 * 4);
    const std::vector<uint8_t> expected = referenceScale(rows, 4, 4, 1, 8, 8);
    auto scale = [](uint32_t s, uint32_t d) { return IMK_IP_scale(s, d, 8, 8, IMK_STRIP_PROCESS); };
    // nth picks which allocation fails, one run for each buffer of the first strip.
    for (uint32_t nth : {1u, 2u, 3u}) {
        SCOPED_TRACE(nth);
        WalkResult failed;
        {
            // The braces end the fault object's lifetime before the recovery walk runs.
            AllocationFault fault(nth);
            failed = walk(IMK_Y8, 4, 4, rows, 2, scale);
        }
        EXPECT_EQ(failed.code, IMK_ERR_NO_MEMORY);
        // The failure is reported under the per-strip function's name, not IMK_IP_scale's.
        EXPECT_EQ(lastReport().function, "IMK_IP_scale_1_strip");
        EXPECT_EQ(lastReport().message, "Malloc fail - no memory?");
        // Nothing is left running: the next image scales from its start.
        WalkResult r = walk(IMK_Y8, 4, 4, rows, 2, scale);
        ASSERT_EQ(r.code, 0u);
        EXPECT_EQ(r.pixels, expected);
    }
}

// ---------------------------------------------------------------------------
// Mirror

class MirrorTest : public ProcTest { };

TEST_F(MirrorTest, WorkedValues)
{
    // The YUV422 case reverses the Y samples to 40, 30, 20, 10, while U and V keep their slots and
    // move with their pair: the pair (10, 1, 20, 2) ends last as (20, 1, 10, 2). The last case
    // passes an alignment of 2 for a 9-byte line.
    struct Case {
        uint16_t format;
        uint32_t width;
        std::vector<uint8_t> in, out;
        uint32_t alignment;
    } cases[] = {
        {IMK_Y8, 3, {1, 2, 3}, {3, 2, 1}, 1},
        {IMK_RGB24, 2, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}, 1},
        {IMK_YUV422, 4, {10, 1, 20, 2, 30, 3, 40, 4}, {40, 3, 30, 4, 20, 1, 10, 2}, 1},
        {IMK_RGB24, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 8, 9, 4, 5, 6, 1, 2, 3}, 2},
    };
    for (const Case& c : cases) {
        uint32_t src = imageFromRows(c.format, c.width, 1, c.in, c.alignment);
        uint32_t dst = IMK_image_create();
        ASSERT_EQ(IMK_IP_mirror_image(src, dst, IMK_STRIP_PROCESS), 0u);
        EXPECT_EQ(pixelsOf(dst), c.out);
    }
}

TEST_F(MirrorTest, StripsGiveTheWholeImageResult)
{
    // An odd width of 13 leaves one middle pixel in place, and each 4-byte pixel x is checked
    // against source column w - 1 - x.
    const uint32_t w = 13, h = 20;
    std::vector<uint8_t> rows = randomBytes(size_t(w) * h * 4);
    WalkResult whole = walk(IMK_BGRX32, w, h, rows, h,
                            [](uint32_t s, uint32_t d) { return IMK_IP_mirror_image(s, d, IMK_STRIP_PROCESS); });
    ASSERT_EQ(whole.code, 0u);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(0, std::memcmp(&whole.pixels[(y * w + x) * 4], &rows[(y * w + w - 1 - x) * 4], 4));
    // Strips of 1, 7 and 64 lines, the last above the 20-line height, must each reproduce the
    // one-strip result.
    for (uint32_t strip : {1u, 7u, 64u}) {
        WalkResult r = walk(IMK_BGRX32, w, h, rows, strip,
                            [](uint32_t s, uint32_t d) { return IMK_IP_mirror_image(s, d, IMK_STRIP_PROCESS); });
        EXPECT_EQ(r.pixels, whole.pixels);
    }
}

TEST_F(MirrorTest, RectangleIsMirroredInPlace)
{
    // Columns 2-4 of lines 1-2 (rectangle x, y, width, height = 2, 1, 3, 2):
    // pixels 2 and 4 change places, whole pixels of each format.
    for (auto [format, unit] : {std::pair{IMK_Y8, 1u}, {IMK_RGB24, 3u}, {IMK_BGRX32, 4u}}) {
        SCOPED_TRACE(format);
        const uint32_t w = 8, h = 4;
        std::vector<uint8_t> rows(size_t(w) * h * unit);
        // Each byte holds its own index, at most 127 for the 128 bytes of BGRX32, so any byte
        // moved to a wrong place changes the result.
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i);
        uint32_t img = imageFromRows(format, w, h, rows);
        uint32_t dst = IMK_image_create();
        const int16_t rect[4] = {2, 1, 3, 2};
        ASSERT_EQ(IMK_IP_mirror(img, dst, rect, IMK_STRIP_PROCESS), 0u);
        std::vector<uint8_t> expected = rows;
        for (uint32_t y = 1; y < 3; ++y)
            std::swap_ranges(&expected[(y * w + 2) * unit], &expected[(y * w + 3) * unit],
                             &expected[(y * w + 4) * unit]);
        EXPECT_EQ(pixelsOf(dst), expected);
        // A rectangle starting at x = -1 is refused.
        const int16_t negative[4] = {-1, 0, 3, 2};
        EXPECT_EQ(IMK_IP_mirror(img, dst, negative, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    }
}

// ---------------------------------------------------------------------------
// Rotation

class RotateTest : public ProcTest { };

TEST_F(RotateTest, TwoByTwoTable)
{
    const uint8_t a = 1, b = 2, c = 3, d = 4;
    struct Case {
        uint32_t angle;
        std::vector<uint8_t> out;
    } cases[] = {{90, {c, a, d, b}}, {180, {d, c, b, a}}, {270, {b, d, a, c}}, {0, {a, b, c, d}}};
    for (const Case& k : cases) {
        uint32_t src = imageFromRows(IMK_Y8, 2, 2, {a, b, c, d});
        uint32_t dst = IMK_image_create();
        ASSERT_EQ(IMK_IP_rotate_image(src, dst, k.angle), 0u);
        EXPECT_EQ(pixelsOf(dst), k.out) << k.angle;
    }
}

TEST_F(RotateTest, MatchesReferenceWhateverTheStripSize)
{
    const uint32_t w = 19, h = 70;
    for (uint16_t format : {uint16_t(IMK_Y8), uint16_t(IMK_RGB16), uint16_t(IMK_RGB24), uint16_t(IMK_BGRX32)}) {
        const uint32_t u = pixelBytesOf(format);
        std::vector<uint8_t> rows = randomBytes(size_t(w) * h * u);
        for (uint32_t angle : {90u, 180u, 270u}) {
            std::vector<uint8_t> expected;
            // Only 180 keeps width and height; 90 and 270 swap them, so 19 x 70 becomes 70 x 19.
            uint32_t dw = angle == 180 ? w : h, dh = angle == 180 ? h : w;
            for (uint32_t j = 0; j < dh; ++j)
                for (uint32_t i = 0; i < dw; ++i) {
                    // For 90, destination pixel (i, j) takes source column j of line h - 1 - i; in
                    // the 2 x 2 table, (0, 0) takes x = 0, y = 1, which is c. For 270 it takes
                    // column w - 1 - j of line i, and 180 reverses both.
                    uint32_t x = angle == 90 ? j : angle == 180 ? w - 1 - i : w - 1 - j;
                    uint32_t y = angle == 90 ? h - 1 - i : angle == 180 ? h - 1 - j : i;
                    expected.insert(expected.end(), &rows[(y * w + x) * u], &rows[(y * w + x) * u] + u);
                }
            for (uint32_t strip : stripSizes()) {
                SCOPED_TRACE(testing::Message() << format << " angle " << angle << " strip " << strip);
                WalkResult r = walk(
                    format, w, h, rows, strip ? strip : h,
                    [&](uint32_t s, uint32_t d) { return IMK_IP_rotate_image(s, d, angle); }, 4);
                ASSERT_EQ(r.code, 0u);
                EXPECT_EQ(r.pixels, expected);
            }
        }
    }
}

TEST_F(RotateTest, GeometryAndRefusals)
{
    uint32_t src = imageFromRows(IMK_Y8, 64, 48, randomBytes(64 * 48));
    uint32_t dst = IMK_image_create();
    ASSERT_EQ(IMK_IP_rotate_image(src, dst, 90), 0u);
    EXPECT_EQ(IMK_get_width(dst), 48u);
    EXPECT_EQ(IMK_get_height(dst), 64u);
    // All 64 result lines are reported as a single strip of the destination.
    EXPECT_EQ(IMK_get_lines_this_strip(dst), 64u);
    // A refused angle, a refused YUV image, then another refused angle: each
    // call is judged on its own, nothing is left running.
    EXPECT_EQ(IMK_IP_rotate_image(src, dst, 45), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Only angles of 0, 90, 180 and 270 supported");
    uint32_t yuv = imageFromRows(IMK_YUV422, 4, 2, randomBytes(16));
    // A YUV422 source is refused with bit 0 set in the code, unlike the plain code for a bad
    // angle.
    EXPECT_EQ(IMK_IP_rotate_image(yuv, dst, 90), IMK_ERR_NOT_SUPPORTED | 1);
    EXPECT_EQ(IMK_IP_rotate_image(src, dst, 45), IMK_ERR_NOT_SUPPORTED);
    // Angle 0 copies whatever the format.
    ASSERT_EQ(IMK_IP_rotate_image(yuv, dst, 0), 0u);
    // Angle 0 copies the same YUV422 source that angle 90 refused.
    EXPECT_EQ(pixelsOf(dst), pixelsOf(yuv));
}

TEST_F(RotateTest, LockedSourceIntoSmallLockedDestinationIsRefused)
{
    uint32_t src = imageFromRows(IMK_Y8, 64, 48, randomBytes(64 * 48));
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 1);
    // The 16 x 16 destination describes 256 bytes against the 48 x 64 = 3072 the rotation needs,
    // so the call must be refused and leave the 0x5A fill untouched.
    uint32_t dst = makeImage(IMK_Y8, 16, 16);
    std::vector<uint8_t> small(256, 0x5A);
    IMK_image_set_ptr(dst, IMK_PTR_DATA, small.data());
    IMK_image_set_flags(dst, IMK_FLAG_LOCKED, 1);
    EXPECT_EQ(IMK_IP_rotate_image(src, dst, 90), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(small, std::vector<uint8_t>(256, 0x5A));
    // Detaches the vector and unlocks the source, so neither image stays tied to memory or flags
    // from this test.
    IMK_image_set_ptr(dst, IMK_PTR_DATA, nullptr);
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 0);
}

} // namespace
