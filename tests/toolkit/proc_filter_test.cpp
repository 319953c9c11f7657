// 3x3 filter and circular region extraction.
#include "proc_fixture.h"

namespace {

// Plain reference of the filter on packed rows: borders copied, interior
// samples the kernel's sum divided by the weights' sum, truncated, clamped.
std::vector<uint8_t> referenceFilter(const std::vector<uint8_t>& in, uint32_t w, uint32_t h, uint32_t bpp,
                                     const int32_t k[9])
{
    // Starting from a copy of the input leaves the one-pixel border unchanged.
    std::vector<uint8_t> out = in;
    // The divisor is the plain sum of the weights. It may be negative, and int64 keeps large
    // weighted sums exact.
    int64_t div = 0;
    for (int i = 0; i < 9; ++i) div += k[i];
    size_t row = size_t(w) * bpp;
    // Only interior pixels are filtered, 1 to h - 2 and 1 to w - 2, with each sample of a pixel
    // handled separately.
    for (uint32_t y = 1; y + 1 < h; ++y)
        for (uint32_t x = 1; x + 1 < w; ++x)
            for (uint32_t s = 0; s < bpp; ++s) {
                int64_t sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += int64_t(k[(dy + 1) * 3 + dx + 1]) * in[(y + dy) * row + (x + dx) * bpp + s];
                // C++ integer division truncates toward zero, so a negative sum over a positive
                // divisor rounds up, for example -7 / 2 = -3.
                int64_t v = sum / div;
                // The result is clamped to 0 to 255 before narrowing to a byte.
                out[y * row + x * bpp + s] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return out;
}

class FilterTest : public ProcTest { };

TEST_F(FilterTest, MatchesReferenceWhateverTheStripSize)
{
    // The last two kernels have divisors 1 and 3. The first picks the top-left neighbour, and the
    // second reproduces the centre sample unchanged.
    const int32_t kernels[][9] = {{1, 1, 1, 1, 1, 1, 1, 1, 1},          {0, -1, 0, -1, 5, -1, 0, -1, 0},
                                  {1, 2, 1, 2, 4, 2, 1, 2, 1},          {-1, -1, -1, -1, 9, -1, -1, -1, 0},
                                  {-1, -1, -1, -1, -1, -1, -1, -1, -2}, // negative divisor
                                  {9000000, 2, 3, -5, 7, 1, 0, -4, 1},  // sums beyond 32 bits
                                  {1, 0, 0, 0, 0, 0, 0, 0, 0},          {0, 0, 0, 0, 3, 0, 0, 0, 0}};
    for (uint16_t format : {uint16_t(IMK_Y8), uint16_t(IMK_RGB24)}) {
        const uint32_t w = 23, h = 41, bpp = pixelBytesOf(format);
        std::vector<uint8_t> rows = randomBytes(size_t(w) * h * bpp);
        for (const auto& k : kernels) {
            std::vector<uint8_t> expected = referenceFilter(rows, w, h, bpp, k);
            // Every kernel is walked with each strip size, so the filter must carry the lines it
            // needs across strip boundaries.
            for (uint32_t strip : stripSizes()) {
                SCOPED_TRACE(testing::Message() << "format " << format << " strip " << strip);
                WalkResult r = walk(
                    format, w, h, rows, strip ? strip : h,
                    [&](uint32_t s, uint32_t d) { return IMK_IP_filter_3x3(s, d, k, IMK_STRIP_PROCESS); }, 4);
                ASSERT_EQ(r.code, 0u);
                EXPECT_EQ(r.pixels, expected);
            }
        }
    }
}

// Lines run in vector steps of 16 samples with a per-sample tail: widths
// below, at and around the steps, with weights at their 16-bit limits.
TEST_F(FilterTest, MatchesReferenceForEveryWidthAroundTheVectorSteps)
{
    // The second kernel's weights sum to 32767 and the third's to -12. The fourth mixes large
    // weights of both signs and sums to 3640.
    const int32_t kernels[][9] = {{1, 2, 1, 2, 4, 2, 1, 2, 1},
                                  {-32767, 32767, -32767, 32767, 32767, 32767, -32767, 32767, -32767},
                                  {-3, -1, -1, -1, -1, -1, -1, -1, -2},
                                  {7, -300, 11, 4000, 1, -13, 2, 9, -77}};
    for (uint16_t format : {uint16_t(IMK_Y8), uint16_t(IMK_RGB24)})
        for (uint32_t w : {3u, 4u, 6u, 7u, 16u, 17u, 18u, 19u, 33u, 34u, 35u, 66u, 131u}) {
            const uint32_t h = 5, bpp = pixelBytesOf(format);
            std::vector<uint8_t> rows = randomBytes(size_t(w) * h * bpp);
            for (const auto& k : kernels)
                for (uint32_t alignment : {1u, 4u, 64u}) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " width " << w << " alignment " << alignment);
                    WalkResult r = walk(
                        format, w, h, rows, h,
                        [&](uint32_t s, uint32_t d) { return IMK_IP_filter_3x3(s, d, k, IMK_STRIP_PROCESS); },
                        alignment);
                    ASSERT_EQ(r.code, 0u);
                    EXPECT_EQ(r.pixels, referenceFilter(rows, w, h, bpp, k));
                }
        }
}

TEST_F(FilterTest, DeliversOneLineBehindTheStrips)
{
    const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<uint8_t> rows = randomBytes(8 * 10);
    uint32_t done = 0;
    WalkResult r = walk(IMK_Y8, 8, 10, rows, 4, [&](uint32_t s, uint32_t d) {
        // strips of 4, 4 and 2 lines
        if (done++ == 2) IMK_image_set_parameter(s, IMK_PARAM_STRIP_LINES, 2);
        return IMK_IP_filter_3x3(s, d, box, IMK_STRIP_PROCESS);
    });
    ASSERT_EQ(r.code, 0u);
    // The 3x3 kernel needs the line below, so the first call holds one line back and later calls
    // catch up: 3 + 4 + 3 = 10 lines.
    EXPECT_EQ(r.linesPerCall, (std::vector<uint32_t>{3, 4, 3}));
}

TEST_F(FilterTest, WorkedValues)
{
    // Box kernel on an interior pixel whose neighbourhood sums to 1000: 111.
    std::vector<uint8_t> box3 = {100, 100, 100, 100, 200, 100, 100, 100, 100};
    uint32_t src = imageFromRows(IMK_Y8, 3, 3, box3);
    uint32_t dst = IMK_image_create();
    const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(IMK_IP_filter_3x3(src, dst, box, IMK_STRIP_PROCESS), 0u);
    // Eight 100s plus one 200 sum to 1000, and 1000 / 9 truncates to 111.
    EXPECT_EQ(pixelsOf(dst)[4], 111);
    // Sharpen clamps a negative result to 0 and a large one to 255.
    const int32_t sharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    // For dark, 5 * 10 - 4 * 200 = -750, clamped to 0. For bright, 5 * 200 - 4 * 10 = 960, clamped
    // to 255. The divisor is 1 in both.
    std::vector<uint8_t> dark = {0, 200, 0, 200, 10, 200, 0, 200, 0};
    std::vector<uint8_t> bright = {0, 10, 0, 10, 200, 10, 0, 10, 0};
    for (auto [rows, want] : {std::pair{dark, 0}, std::pair{bright, 255}}) {
        uint32_t s = imageFromRows(IMK_Y8, 3, 3, rows);
        ASSERT_EQ(IMK_IP_filter_3x3(s, dst, sharpen, IMK_STRIP_PROCESS), 0u);
        std::vector<uint8_t> out = pixelsOf(dst);
        EXPECT_EQ(out[4], want);
        // Restoring the centre pixel lets the whole 3x3 output be compared with the input, proving
        // the border is copied.
        out[4] = rows[4];
        EXPECT_EQ(out, rows); // the border is copied
    }
}

TEST_F(FilterTest, RefusalsLeaveNothingRunning)
{
    // These weights sum to 0, so they give no divisor and the call is refused.
    const int32_t zero[9] = {1, -1, 0, 0, 0, 0, 0, 0, 0};
    const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<uint8_t> rows = randomBytes(5 * 6);
    uint32_t dst = IMK_image_create();
    uint32_t src = imageFromRows(IMK_Y8, 5, 6, rows);
    EXPECT_EQ(IMK_IP_filter_3x3(src, dst, zero, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    uint32_t grey16 = makeImage(IMK_Y16, 5, 6);
    EXPECT_EQ(IMK_IP_filter_3x3(grey16, dst, box, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(lastReport().message, "Supports RGB24 & Y8 only");
    // A walk abandoned after its first strip, then a new whole image: the new
    // image is filtered from its own first line.
    uint32_t part = makeImage(IMK_Y8, 5, 6);
    IMK_image_set_parameter(part, IMK_PARAM_STRIP_LINES, 2);
    IMK_image_check(part);
    IMK_image_malloc_a_strip(part);
    // ... ended by mode 4, or by a refused call.
    for (bool refuse : {false, true}) {
        ASSERT_EQ(IMK_IP_filter_3x3(part, dst, box, IMK_STRIP_PROCESS), 0u);
        if (refuse)
            EXPECT_EQ(IMK_IP_filter_3x3(part, dst, zero, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
        else
            ASSERT_EQ(IMK_IP_filter_3x3(part, dst, box, IMK_STRIP_FINISH), 0u);
        ASSERT_EQ(IMK_IP_filter_3x3(src, dst, box, IMK_STRIP_PROCESS), 0u);
        // The fresh six-line image must match the reference from its first line, so no state from
        // the abandoned walk carries over.
        EXPECT_EQ(pixelsOf(dst), referenceFilter(rows, 5, 6, 1, box));
    }
}

TEST_F(FilterTest, LockedDestinationIsNeverOverrun)
{
    const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t src = imageFromRows(IMK_Y8, 64, 64, randomBytes(64 * 64));
    // The destination is 4x4 over 16 caller bytes and locked, so the 64x64 output cannot fit and
    // must be refused without writing.
    uint32_t dst = makeImage(IMK_Y8, 4, 4);
    std::vector<uint8_t> small(16, 0xEE);
    IMK_image_set_ptr(dst, IMK_PTR_DATA, small.data());
    IMK_image_set_flags(dst, IMK_FLAG_LOCKED, 1);
    EXPECT_EQ(IMK_IP_filter_3x3(src, dst, box, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(small, std::vector<uint8_t>(16, 0xEE));
    // Detaching the vector's memory before the test ends keeps the image from pointing at it.
    IMK_image_set_ptr(dst, IMK_PTR_DATA, nullptr);
}

TEST_F(FilterTest, LockedSourceDoesNotLockTheDestination)
{
    const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t src = imageFromRows(IMK_Y8, 8, 8, randomBytes(64));
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 1);
    uint32_t dst = IMK_image_create();
    ASSERT_EQ(IMK_IP_filter_3x3(src, dst, box, IMK_STRIP_PROCESS), 0u);
    // The lock flag of the source is not copied to a newly created destination.
    EXPECT_EQ(IMK_image_get_flags(dst, IMK_FLAG_LOCKED), 0u);
    // Clearing the lock on the source returns the image to its default state.
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 0);
}

// ---------------------------------------------------------------------------
// Region extraction

class RegionTest : public ProcTest { };

TEST_F(RegionTest, GathersThePairsInsideTheCircle)
{
    const uint32_t w = 32, h = 32;
    std::vector<uint8_t> rows(size_t(w) * h * 2);
    // The byte pattern i * 7 wraps modulo 256, so neighbouring pairs differ.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7);
    // Reference: pairs at even x whose first pixel lies inside the circle.
    std::vector<uint8_t> expected;
    for (int y = 0; y < int(h); ++y)
        for (int x = 0; x < int(w); x += 2) {
            // The circle is centred at (10, 10) with radius 4. Only the first pixel of each even-x
            // pair is tested.
            float fx = (x - 10) / 4.0f, fy = (y - 10) / 4.0f;
            // The test keeps strictly inside the circle within the bounding box 6 to 13. Each kept
            // pair contributes its 4 bytes, two YUV422 pixels.
            if (y >= 6 && y < 14 && x >= 6 && x < 14 && fx * fx + fy * fy < 1.0f)
                expected.insert(expected.end(), &rows[(y * w + x) * 2], &rows[(y * w + x) * 2] + 4);
        }
    // An empty reference would let an output of nothing pass.
    ASSERT_FALSE(expected.empty());
    for (uint32_t strip : stripSizes()) {
        SCOPED_TRACE(strip);
        // Strip 0 stands for the whole image, and the pairs gathered across every strip must come
        // out in row order.
        WalkResult r = walk(IMK_YUV422, w, h, rows, strip ? strip : h, [](uint32_t s, uint32_t d) {
            return IMK_IP_extract_region(s, d, 0, 10, 10, 4, IMK_STRIP_PROCESS);
        });
        ASSERT_EQ(r.code, 0u);
        EXPECT_EQ(r.pixels, expected);
    }
}

TEST_F(RegionTest, ZeroRadiusAppendsNothing)
{
    uint32_t src = imageFromRows(IMK_YUV422, 8, 4, randomBytes(64));
    uint32_t dst = IMK_image_create();
    ASSERT_EQ(IMK_IP_extract_region(src, dst, 0, 2, 2, 0, IMK_STRIP_PROCESS), 0u);
    // Radius 0 gathers nothing and leaves a destination of width 0 and height 1.
    EXPECT_EQ(IMK_get_width(dst), 0u);
    EXPECT_EQ(IMK_get_height(dst), 1u);
    uint32_t grey = makeImage(IMK_Y8, 8, 4);
    // Only YUV422 is shown being gathered. A Y8 source is refused.
    EXPECT_EQ(IMK_IP_extract_region(grey, dst, 0, 2, 2, 1, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED);
}

} // namespace
