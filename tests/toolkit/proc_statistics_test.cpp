// Histograms, averages, shading correction and motion detection.
#include "proc_fixture.h"

namespace {

// Packs each (hue, saturation, intensity) as 4 bytes: the 16-bit hue in host byte order, then
// saturation and intensity cut to one byte each.
std::vector<uint8_t> hsiRows(const std::vector<std::array<uint16_t, 3>>& pixels)
{
    std::vector<uint8_t> rows;
    for (auto [h, s, i] : pixels) {
        uint8_t b[4];
        std::memcpy(b, &h, 2);
        b[2] = uint8_t(s), b[3] = uint8_t(i);
        rows.insert(rows.end(), b, b + 4);
    }
    return rows;
}

// Copies Y16 samples to bytes in host byte order.
std::vector<uint8_t> y16Rows(const std::vector<uint16_t>& v)
{
    std::vector<uint8_t> rows(v.size() * 2);
    std::memcpy(rows.data(), v.data(), rows.size());
    return rows;
}

class HistogramTest : public ProcTest { };

TEST_F(HistogramTest, CountsAndTotals)
{
    uint32_t img = imageFromRows(IMK_HSI, 5, 1, hsiRows({{0, 1, 2}, {0, 1, 2}, {90, 3, 4}, {359, 5, 6}, {400, 5, 6}}));
    tIMK_Histogram h;
    ASSERT_EQ(IMK_IP_histogram_generate(img, &h, IMK_STRIP_PROCESS), 0u);
    // Two pixels share hue 0 and two share intensity 6. Saturation counts all five pixels, while
    // hue counts only four.
    EXPECT_EQ(h.hue[0], 2u);
    EXPECT_EQ(h.hue[90], 1u);
    EXPECT_EQ(h.hue[359], 1u);
    EXPECT_EQ(h.hue_total, 4u); // a hue of 400 has no bin
    EXPECT_EQ(h.saturation_total, 5u);
    EXPECT_EQ(h.intensity[6], 2u);
}

TEST_F(HistogramTest, StripsGiveTheWholeImageHistogram)
{
    const uint32_t w = 9, h = 40;
    std::vector<std::array<uint16_t, 3>> px;
    for (uint32_t i = 0; i < w * h; ++i)
        px.push_back({uint16_t(rng() % 360), uint16_t(rng() % 256), uint16_t(rng() % 256)});
    std::vector<uint8_t> rows = hsiRows(px);
    tIMK_Histogram expected{}, whole{}, part{};
    for (auto [hue, sat, in] : px) ++expected.hue[hue], ++expected.saturation[sat], ++expected.intensity[in];
    expected.hue_total = expected.saturation_total = expected.intensity_total = w * h;
    // The destination id given by walk is unused, because the histogram is the only output.
    walk(IMK_HSI, w, h, rows, h,
         [&](uint32_t s, uint32_t) { return IMK_IP_histogram_generate(s, &whole, IMK_STRIP_PROCESS); });
    EXPECT_EQ(0, std::memcmp(&whole, &expected, sizeof whole));
    // part is reused across strip sizes without clearing, so each walk must restart the counts at
    // the image's first strip rather than add to the last image's.
    for (uint32_t strip : {1u, 7u, 64u}) {
        walk(IMK_HSI, w, h, rows, strip,
             [&](uint32_t s, uint32_t) { return IMK_IP_histogram_generate(s, &part, IMK_STRIP_PROCESS); });
        EXPECT_EQ(0, std::memcmp(&whole, &part, sizeof whole)) << strip;
    }
}

TEST_F(HistogramTest, FilterAndMatch)
{
    tIMK_Histogram h{};
    h.hue[10] = 4;
    h.hue[0] = 3;
    h.hue_total = 7;
    // Bin 10's count of 4 spreads as 1, 2, 1 over bins 9 to 11, matching (h[i-1] + 2 h[i] +
    // h[i+1]) >> 2, while bin 0 keeps its 3 and the hue total is cleared.
    ASSERT_EQ(IMK_IP_histogram_filter(&h, 900), 0u);
    EXPECT_EQ(h.hue[9], 1u);
    EXPECT_EQ(h.hue[10], 2u);
    EXPECT_EQ(h.hue[11], 1u);
    EXPECT_EQ(h.hue[0], 3u);
    EXPECT_EQ(h.hue[1], 0u); // (3 + 0 + 0) >> 2
    EXPECT_EQ(h.hue_total, 0u);
    for (int32_t order : {0, 1}) EXPECT_EQ(IMK_IP_histogram_filter(&h, order), IMK_ERR_NOT_SUPPORTED);

    tIMK_Histogram a{};
    // Saturation counts cycle 0..6 across the bins, so this histogram is uneven; matched against
    // itself on channel 2 it scores 100.
    for (int i = 0; i < 256; ++i) a.saturation[i] = uint32_t(i % 7);
    for (int i = 0; i < 256; ++i) a.saturation_total += a.saturation[i];
    // Starting at 99 shows that the score is written, not left as it was.
    uint32_t score = 99;
    ASSERT_EQ(IMK_IP_histogram_match(&a, &a, 2, &score), 0u);
    EXPECT_EQ(score, 100u);
    tIMK_Histogram flat{};
    for (auto& c : flat.intensity) c = 5;
    flat.intensity_total = 5 * 256;
    ASSERT_EQ(IMK_IP_histogram_match(&flat, &flat, 3, &score), 0u);
    // An even intensity histogram matched against itself scores 0, unlike the uneven one.
    EXPECT_EQ(score, 0u);
    // Channel 4 is refused with bit 0 set, while a null first histogram and clearing a null
    // histogram give the plain code.
    EXPECT_EQ(IMK_IP_histogram_match(&a, &a, 4, &score), IMK_ERR_BAD_PARAMETER | 1);
    EXPECT_EQ(IMK_IP_histogram_match(nullptr, &a, 1, &score), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(IMK_IP_histogram_clear(nullptr), IMK_ERR_BAD_PARAMETER);
    // Large counts do not overflow the score.
    tIMK_Histogram big{}, bigger{};
    big.hue[0] = 1000000000, big.hue_total = 1000000000;
    bigger = big;
    bigger.hue[0] = 900000000; // diff x 100 is far beyond 32 bits
    ASSERT_EQ(IMK_IP_histogram_match(&big, &bigger, 1, &score), 0u);
    EXPECT_EQ(score, 95u); // 100 - 10^10 / 1994444166
}

class AverageTest : public ProcTest { };

TEST_F(AverageTest, WorkedValues)
{
    tIMK_Average av;
    uint32_t flat = imageFromRows(IMK_Y8, 4, 2, std::vector<uint8_t>(8, 100));
    ASSERT_EQ(IMK_IP_generate_averages(flat, &av, IMK_STRIP_PROCESS), 0u);
    // The first word packs the mean x 10 in its top 16 bits, then the maximum and minimum bytes:
    // 0x03E8 = 1000, and 0x64 = 100 twice. The second word is 0 for a flat image, and the third is
    // the pixel count.
    EXPECT_EQ(av.word[0], 0x03E86464u);
    EXPECT_EQ(av.word[1], 0u);
    EXPECT_EQ(av.word[2], 8u);
    uint32_t split = imageFromRows(IMK_Y8, 4, 1, {0, 255, 0, 255});
    ASSERT_EQ(IMK_IP_generate_averages(split, &av, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(av.word[0] >> 16, 1275u);
    // A mean of 127.5 gives 1275, and the second word is 100 x the variance: 127.5 x 127.5 x 100 =
    // 1625625.
    EXPECT_EQ(av.word[1], 1625625u);
    uint32_t hsi = imageFromRows(IMK_HSI, 2, 1, hsiRows({{10, 4, 8}, {21, 6, 9}}));
    ASSERT_EQ(IMK_IP_generate_averages(hsi, &av, IMK_STRIP_PROCESS), 0u);
    // For HSI, each word is a truncated mean of one channel: hue (10 + 21) / 2 = 15, saturation 5,
    // and intensity (8 + 9) / 2 = 8.
    EXPECT_EQ(av.word[0], 15u);
    EXPECT_EQ(av.word[1], 5u);
    EXPECT_EQ(av.word[2], 8u);
}

TEST_F(AverageTest, FullHdWhiteAndStripsGiveTheWholeImageValues)
{
    // 1920 x 1080 of 255: a 32-bit mean x 10 would wrap.
    const uint32_t w = 1920, h = 1080;
    std::vector<uint8_t> rows(size_t(w) * h, 255);
    tIMK_Average av{};
    walk(IMK_Y8, w, h, rows, 64,
         [&](uint32_t s, uint32_t) { return IMK_IP_generate_averages(s, &av, IMK_STRIP_PROCESS); });
    // The sum 1920 x 1080 x 255 = 528768000, times 10, exceeds 2^32, yet the packed mean x 10 must
    // be 2550, with maximum and minimum both 255.
    EXPECT_EQ(av.word[0], (2550u << 16) | 0xFFFFu);
    EXPECT_EQ(av.word[2], w * h);
    std::vector<uint8_t> small = randomBytes(13 * 21);
    tIMK_Average whole{}, part{};
    walk(IMK_Y8, 13, 21, small, 21,
         [&](uint32_t s, uint32_t) { return IMK_IP_generate_averages(s, &whole, IMK_STRIP_PROCESS); });
    // part is not cleared between strip sizes, so each walk must start the averages afresh at the
    // image's first strip.
    for (uint32_t strip : {1u, 7u, 64u}) {
        walk(IMK_Y8, 13, 21, small, strip,
             [&](uint32_t s, uint32_t) { return IMK_IP_generate_averages(s, &part, IMK_STRIP_PROCESS); });
        EXPECT_EQ(0, std::memcmp(&whole, &part, sizeof whole)) << strip;
    }
}

TEST_F(AverageTest, RandomImagesMatchTheReference)
{
    const uint32_t w = 17, h = 23;
    std::vector<uint8_t> rows = randomBytes(w * h);
    uint64_t sum = 0;
    uint32_t lo = 255, hi = 0;
    for (uint8_t p : rows) sum += p, lo = std::min<uint32_t>(lo, p), hi = std::max<uint32_t>(hi, p);
    // m10 is the mean x 10 rounded down. The squared deviations are taken about m10 / 10 rather
    // than the exact mean, which is why the variance word gets a tolerance of 1.
    const uint64_t m10 = sum * 10 / rows.size();
    double squares = 0;
    for (uint8_t p : rows) squares += (p - m10 / 10.0) * (p - m10 / 10.0);
    tIMK_Average av{};
    walk(
        IMK_Y8, w, h, rows, 7,
        [&](uint32_t s, uint32_t) { return IMK_IP_generate_averages(s, &av, IMK_STRIP_PROCESS); }, 4);
    // Rebuilds the first word the same way: mean x 10 shifted up 16, the maximum in bits 8-15, and
    // the minimum in bits 0-7.
    EXPECT_EQ(av.word[0], uint32_t(m10 << 16 | hi << 8 | lo));
    EXPECT_NEAR(double(av.word[1]), 100.0 * squares / rows.size(), 1.0);
    EXPECT_EQ(av.word[2], w * h);
}

TEST_F(AverageTest, EmptyStripLeavesTheRecord)
{
    uint32_t img = makeImage(IMK_Y8, 4, 4);
    IMK_image_set_parameter(img, IMK_PARAM_STRIP_LINES, 0);
    tIMK_Average av{{7, 8, 9}};
    // An empty strip must leave the record as given; only the first word is checked. A null record
    // is still refused.
    ASSERT_EQ(IMK_IP_generate_averages(img, &av, IMK_STRIP_PROCESS), 0u);
    EXPECT_EQ(av.word[0], 7u);
    EXPECT_EQ(IMK_IP_generate_averages(img, nullptr, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
}

// ---------------------------------------------------------------------------
// Shading

class ShadingTest : public ProcTest {
protected:
    // Reads 16-bit sample i of an image's pixels in host byte order.
    uint16_t at(uint32_t img, size_t i)
    {
        uint16_t v;
        std::memcpy(&v, pixelsOf(img).data() + 2 * i, 2);
        return v;
    }
};

TEST_F(ShadingTest, GainsAndCorrection)
{
    // Pixels: a normal pair, equal references, white below black, a small
    // difference (gain 16 and above): the last three saturate.
    uint32_t black = imageFromRows(IMK_Y16, 4, 1, y16Rows({4000, 500, 900, 1000}));
    uint32_t white = imageFromRows(IMK_Y16, 4, 1, y16Rows({20000, 500, 100, 1100}));
    uint32_t offset = IMK_image_create(), gain = IMK_image_create();
    ASSERT_EQ(IMK_IP_ShadingCorrection_Generate(black, white, offset, gain), 0u);
    // The numbers agree with gain = 65535 x 4096 / (white - black), rounded down: 268431360 /
    // 16000 = 16776. A difference of 100 would give far above 65535, and equal or reversed
    // references are also pinned at 0xFFFF.
    EXPECT_EQ(at(gain, 0), 16776u);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(at(gain, i), 0xFFFFu) << i;
    EXPECT_EQ(at(offset, 0), 4000u);

    uint32_t out = IMK_image_create();
    // They also agree with (input - black) x gain >> 12: 8000 x 16776 >> 12 = 32765. An input of
    // 3000, below the black of 4000, clamps to 0. An input of 40000 gives 36000 x 16776 >> 12,
    // above 65535, so it clamps to 65535.
    for (auto [input, want] : {std::pair{12000, 32765}, std::pair{3000, 0}, std::pair{40000, 65535}}) {
        uint32_t in = imageFromRows(IMK_Y16, 4, 1, y16Rows({uint16_t(input), 0, 0, 0}));
        ASSERT_EQ(IMK_IP_ShadingCorrection(in, out, offset, gain), 0u);
        EXPECT_EQ(at(out, 0), want) << input;
    }
}

TEST_F(ShadingTest, Refusals)
{
    uint32_t black = imageFromRows(IMK_Y16, 4, 1, y16Rows({1, 2, 3, 4}));
    uint32_t narrow = imageFromRows(IMK_Y16, 2, 1, y16Rows({1, 2}));
    uint32_t grey = imageFromRows(IMK_Y8, 4, 1, {1, 2, 3, 4});
    uint32_t offset = IMK_image_create(), gain = IMK_image_create();
    // A Y8 first reference is refused with the plain code, and a Y8 second reference with bit 0
    // set.
    EXPECT_EQ(IMK_IP_ShadingCorrection_Generate(grey, black, offset, gain), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(IMK_IP_ShadingCorrection_Generate(black, grey, offset, gain), IMK_ERR_NOT_SUPPORTED | 1);
    // A white reference 2 pixels wide against a black one of 4 is refused as a bad parameter.
    EXPECT_EQ(IMK_IP_ShadingCorrection_Generate(black, narrow, offset, gain), IMK_ERR_BAD_PARAMETER);
    ASSERT_EQ(IMK_IP_ShadingCorrection_Generate(black, black, offset, gain), 0u);
    uint32_t out = IMK_image_create();
    // Once the tables exist, correction refuses a Y8 input and an input narrower than the 4-pixel
    // tables.
    EXPECT_EQ(IMK_IP_ShadingCorrection(grey, out, offset, gain), IMK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(IMK_IP_ShadingCorrection(narrow, out, offset, gain), IMK_ERR_BAD_PARAMETER);
}

TEST_F(ShadingTest, LockedReferenceDoesNotLockItsCopies)
{
    // The offset image holds a small buffer of its own from an earlier,
    // smaller generation; a locked (caller-owned) black reference must not
    // make it keep that buffer and be overrun.
    uint32_t smallBlack = imageFromRows(IMK_Y16, 2, 1, y16Rows({1, 2}));
    uint32_t offset = IMK_image_create(), gain = IMK_image_create();
    ASSERT_EQ(IMK_IP_ShadingCorrection_Generate(smallBlack, smallBlack, offset, gain), 0u);
    std::vector<uint16_t> big(64 * 64, 1000);
    uint32_t black = imageFromRows(IMK_Y16, 64, 64, y16Rows(big));
    IMK_image_set_flags(black, IMK_FLAG_LOCKED, 1);
    ASSERT_EQ(IMK_IP_ShadingCorrection_Generate(black, black, offset, gain), 0u);
    // Neither output may inherit the black reference's lock.
    EXPECT_EQ(IMK_image_get_flags(offset, IMK_FLAG_LOCKED), 0u);
    EXPECT_EQ(IMK_image_get_flags(gain, IMK_FLAG_LOCKED), 0u);
    // The offset must now hold the full 64 x 64 black data, in place of the 2-pixel result of the
    // first call.
    EXPECT_EQ(pixelsOf(offset), y16Rows(big));
    IMK_image_set_flags(black, IMK_FLAG_LOCKED, 0);
}

// ---------------------------------------------------------------------------
// Motion

class MotionTest : public ProcTest { };

TEST_F(MotionTest, ChangeAgainstTheReference)
{
    uint32_t a = imageFromRows(IMK_Y8, 4, 4, std::vector<uint8_t>(16, 200));
    uint32_t b = imageFromRows(IMK_Y8, 4, 4, std::vector<uint8_t>(16, 203)); // low bits dropped
    uint32_t result = 77;
    // A threshold of -1 always takes the correlation as the reference.
    ASSERT_EQ(IMK_IP_motion_detect(a, a, -1, 2, &result), 0u);
    // b differs from a only in dropped bits, so its correlation equals the reference and the
    // change is 0, below the threshold of 50.
    ASSERT_EQ(IMK_IP_motion_detect(a, b, 50, 2, &result), 0u);
    EXPECT_EQ(result, 0u);                                                   // s = 4 x 72 x 72 both times
    uint32_t c = imageFromRows(IMK_Y8, 4, 4, std::vector<uint8_t>(16, 164)); // 36 x 72
    ASSERT_EQ(IMK_IP_motion_detect(a, c, 60, 2, &result), 0u);
    EXPECT_EQ(result, 100u); // |100 - 20736 x 100 / 10368|, above 60: new reference
    ASSERT_EQ(IMK_IP_motion_detect(a, c, 60, 2, &result), 0u);
    // The call before made c's correlation the new reference, so the same pair now measures no
    // change.
    EXPECT_EQ(result, 0u);
}

TEST_F(MotionTest, LargeCorrelationIsReduced)
{
    // 256 x 256 samples of 124 x 124 and of 124 x 64: both above 2^24.
    uint32_t a = imageFromRows(IMK_Y8, 256, 256, std::vector<uint8_t>(256 * 256, 255));
    uint32_t b = imageFromRows(IMK_Y8, 256, 256, std::vector<uint8_t>(256 * 256, 192));
    uint32_t result = 0;
    // As before, threshold -1 takes a against itself as the reference before b is measured.
    ASSERT_EQ(IMK_IP_motion_detect(a, a, -1, 1, &result), 0u);
    ASSERT_EQ(IMK_IP_motion_detect(a, b, 1000, 1, &result), 0u);
    const int64_t reference = (65536LL * 124 * 124) >> 7, s = (65536LL * 124 * 64) >> 7;
    EXPECT_EQ(result, uint32_t(std::llabs(100 - reference * 100 / s))); // 93
    EXPECT_EQ(result, 93u);
}

TEST_F(MotionTest, Refusals)
{
    uint32_t a = imageFromRows(IMK_Y8, 4, 4, std::vector<uint8_t>(16, 1));
    uint32_t yuv = imageFromRows(IMK_YUV422, 4, 4, std::vector<uint8_t>(32, 1));
    uint32_t small = imageFromRows(IMK_Y8, 2, 2, std::vector<uint8_t>(4, 1));
    uint32_t result = 5;
    EXPECT_EQ(IMK_IP_motion_detect(a, yuv, 10, 1, &result), IMK_ERR_NOT_SUPPORTED | 1);
    // A refused call also clears the result, from 5 to 0.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(lastReport().message, "Both images must be the same");
    // Unequal sizes are refused with the same code as unequal formats.
    EXPECT_EQ(IMK_IP_motion_detect(a, small, 10, 1, &result), IMK_ERR_NOT_SUPPORTED | 1);
    // A fourth argument of 0 and a null result are both refused as bad parameters.
    EXPECT_EQ(IMK_IP_motion_detect(a, a, 10, 0, &result), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(IMK_IP_motion_detect(a, a, 10, 1, nullptr), IMK_ERR_BAD_PARAMETER);
}

} // namespace
