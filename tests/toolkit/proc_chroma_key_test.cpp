// Chroma key with calibration.
#include "proc_fixture.h"

#include <cmath>

namespace {

class ChromaKeyTest : public ProcTest { };

// Reference hue of a U, V pair with or without the near-grey rule.
uint16_t referenceHue(int u, int v, bool nearGrey)
{
    // Computes the hue as an angle in degrees, rotated by 120.
    const double pi = std::acos(-1.0);
    // U and V are centred on 128, so grey has x = y = 0.
    int x = u - 128, y = v - 128;
    // With the near-grey rule, |x| and |y| ≤ 6 give a fixed angle of 5π/3 (300°). For U = V = 128
    // this yields 300.5 − 120 = 180. Without the rule, atan2(0, 0) = 0 gives 0.5 − 120 + 360 =
    // 240. These are the two values HueTableRules expects.
    double a = nearGrey && std::abs(x) <= 6 && std::abs(y) <= 6 ? -pi / 3 + 2 * pi : std::atan2(double(y), double(x));
    if (a < 0) a += 2 * pi;
    double d = a * 180 / pi + 0.5;
    // Angles that would round to 360 wrap to 0, and hence to a final hue of 240.
    if (d < 0 || d > 359.4) d = 0;
    // The rotation by 120 keeps the result within 0 to 359.
    d -= 120;
    if (d < 0) d += 360;
    return uint16_t(d);
}

// Three parameter sets can exist, numbered from 1. A destroyed number is handed out again, and
// destroying all sets, or all images, restarts numbering and invalidates the sets.
TEST_F(ChromaKeyTest, ParameterSets)
{
    EXPECT_EQ(IMK_CK_create(), 1u);
    EXPECT_EQ(IMK_CK_create(), 2u);
    EXPECT_EQ(IMK_CK_create(), 3u);
    EXPECT_EQ(IMK_CK_create(), IMK_ERR_NO_HANDLES);
    const uint32_t defaults[4] = {340, 20, 120, 64};
    // Parameters 300 to 303 default to 340, 20, 120 and 64. 304 is unknown.
    for (uint16_t id = 300; id <= 303; ++id) EXPECT_EQ(IMK_CK_get_parameter(2, id), defaults[id - 300]);
    EXPECT_EQ(IMK_CK_set_parameter(2, 304, 1), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Unknown parameter");
    ASSERT_EQ(IMK_CK_destroy(2), 0u);
    EXPECT_EQ(IMK_CK_get_parameter(2, 300), IMK_ERR_INVALID_HANDLE);
    EXPECT_EQ(IMK_CK_create(), 2u);
    ASSERT_EQ(IMK_CK_destroy(IMK_ALL_IMAGES), 0u);
    EXPECT_EQ(IMK_CK_create(), 1u);
    IMK_image_destroy(IMK_ALL_IMAGES); // destroys the sets as well
    EXPECT_EQ(IMK_CK_get_parameter(1, 300), IMK_ERR_INVALID_HANDLE);
}

TEST_F(ChromaKeyTest, ColourValues)
{
    // Colours pack as V << 16 | U << 8 | Y. Colour 15 is Y 255 with neutral chroma; colour 12 is Y
    // 76, U 84, V 255.
    EXPECT_EQ(IMK_CK_get_YUV_values(15), (128u << 16) | (128u << 8) | 255u);
    EXPECT_EQ(IMK_CK_get_YUV_values(12), (255u << 16) | (84u << 8) | 76u);
    EXPECT_EQ(IMK_CK_get_YUV_values_RGB(255, 0, 0), IMK_CK_get_YUV_values(12));
    // Ids 500, 501 and 503 pick bytes 0, 1 and 2 of the packed value. 502 gives 0 for this colour.
    EXPECT_EQ(IMK_CK_get_component(12, 500), 76u);
    EXPECT_EQ(IMK_CK_get_component(12, 501), 84u);
    EXPECT_EQ(IMK_CK_get_component(12, 503), 255u);
    EXPECT_EQ(IMK_CK_get_component(12, 502), 0u);
    // Colours run from 0 to 15, so 16 is refused.
    EXPECT_EQ(IMK_CK_get_YUV_values(16), IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(lastReport().message, "Unrecognized colour");
}

class KeyingTest : public ChromaKeyTest {
protected:
    uint32_t set = 0;
    void SetUp() override
    {
        ChromaKeyTest::SetUp();
        set = IMK_CK_create();
        // Every keying and calibration test below relies on this hue table being built first.
        ASSERT_EQ(IMK_CK_generate_UV_to_hue_LUT(), 0u);
    }
    // A pair (Y0 U Y1 V) whose hue falls in the default window 320 < h < 359.
    static std::array<uint8_t, 4> inWindow()
    {
        // Searches the whole U, V grid for the first pair whose reference hue is exactly 340, the
        // default of parameter 300. Lumas 100 and 101 lie inside the default luma window.
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v)
                if (referenceHue(u, v, true) == 340) return {100, uint8_t(u), 101, uint8_t(v)};
        return {};
    }
};

TEST_F(KeyingTest, HardEdgesWithKeyColourAndBackground)
{
    auto key = inWindow();
    // kept, keyed, kept (luma outside the window), keyed
    std::vector<uint8_t> line = {10,  128,    10,  128,    key[0], key[1], key[2], key[3],
                                 200, key[1], 200, key[3], key[0], key[1], key[2], key[3]};
    uint32_t in = imageFromRows(IMK_YUV422, 8, 1, line);
    uint32_t out = IMK_image_create();
    // Arguments are source, destination, background image (0 for none), key colour, parameter set
    // and edge mode. Keyed pairs take colour 0, {0, 128, 0, 128}.
    ASSERT_EQ(IMK_CK_chroma_key(in, out, 0, 0, set, 0, IMK_STRIP_PROCESS), 0u);
    std::vector<uint8_t> expected = line;
    for (int g : {1, 3}) std::copy_n(std::array<uint8_t, 4>{0, 128, 0, 128}.begin(), 4, expected.begin() + 4 * g);
    EXPECT_EQ(pixelsOf(out), expected);
    std::vector<uint8_t> backRows = randomBytes(16);
    uint32_t back = imageFromRows(IMK_YUV422, 8, 1, backRows);
    // With a background image, each keyed pair takes the background's bytes at the same position.
    ASSERT_EQ(IMK_CK_chroma_key(in, out, back, 0, set, 0, IMK_STRIP_PROCESS), 0u);
    expected = line;
    for (int g : {1, 3}) std::copy_n(backRows.begin() + 4 * g, 4, expected.begin() + 4 * g);
    EXPECT_EQ(pixelsOf(out), expected);
    uint32_t smallBack = imageFromRows(IMK_YUV422, 2, 1, randomBytes(4));
    // A background narrower than the source is refused.
    EXPECT_EQ(IMK_CK_chroma_key(in, out, smallBack, 0, set, 0, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
}

TEST_F(KeyingTest, SoftEdgesAverageAroundTheKeyedRun)
{
    auto key = inWindow();
    std::vector<uint8_t> line = {20,     100,    20, 100, 40, 140, 40, 60, key[0], key[1],
                                 key[2], key[3], 60, 120, 60, 120, 80, 90, 80,     70};
    uint32_t in = imageFromRows(IMK_YUV422, 10, 1, line);
    uint32_t out = IMK_image_create();
    // Edge mode 1 with colour 15 (white): the keyed pair 2 becomes white, and its neighbours,
    // pairs 1 and 3, become the byte-wise average of themselves and white. For example, the Y0 of
    // pair 1 becomes (40 + 255)/2 = 147. Pairs 0 and 4 stay unchanged.
    ASSERT_EQ(IMK_CK_chroma_key(in, out, 0, 15, set, 1, IMK_STRIP_PROCESS), 0u);
    const uint8_t white[4] = {255, 128, 255, 128};
    std::vector<uint8_t> expected = line;
    for (int i = 0; i < 4; ++i) {
        expected[4 + i] = uint8_t((line[4 + i] + white[i]) / 2);   // before the run
        expected[8 + i] = white[i];                                // keyed
        expected[12 + i] = uint8_t((line[12 + i] + white[i]) / 2); // after the run
    }
    EXPECT_EQ(pixelsOf(out), expected);
    // Edge modes above 1 are refused.
    EXPECT_EQ(IMK_CK_chroma_key(in, out, 0, 15, set, 2, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
}

TEST_F(KeyingTest, StripsGiveTheWholeImageResult)
{
    auto key = inWindow();
    const uint32_t w = 12, h = 30;
    std::vector<uint8_t> rows = randomBytes(w * h * 2);
    // Rows are 24 bytes, so every 12 bytes places a key pair at both offsets 0 and 12 of each row.
    for (size_t p = 0; p < rows.size(); p += 12) std::copy(key.begin(), key.end(), rows.begin() + p);
    for (uint16_t edge : {0, 1}) {
        // The whole image processed as one strip gives the reference. Strips of 1, 7 and 64 lines
        // must then reproduce it.
        WalkResult whole = walk(IMK_YUV422, w, h, rows, h, [&](uint32_t s, uint32_t d) {
            return IMK_CK_chroma_key(s, d, 0, 3, set, edge, IMK_STRIP_PROCESS);
        });
        ASSERT_EQ(whole.code, 0u);
        EXPECT_NE(whole.pixels, rows);
        if (edge == 0) { // reference: pairs in 56 < Y0 < 184 and 320 < hue < 359 become colour 3
            std::vector<uint8_t> expected = rows;
            const uint32_t yuv = IMK_CK_get_YUV_values(3);
            const uint8_t keyPair[4] = {uint8_t(yuv), uint8_t(yuv >> 8), uint8_t(yuv), uint8_t(yuv >> 16)};
            for (size_t p = 0; p < rows.size(); p += 4) {
                uint16_t hue = referenceHue(rows[p + 1], rows[p + 3], true);
                // 56 and 184 equal 120 − 64 and 120 + 64, the defaults of parameters 302 and 303.
                // The comparisons are strict.
                if (rows[p] > 56 && rows[p] < 184 && hue > 320 && hue < 359) std::copy_n(keyPair, 4, &expected[p]);
            }
            EXPECT_EQ(whole.pixels, expected);
        }
        for (uint32_t strip : {1u, 7u, 64u}) {
            WalkResult r = walk(
                IMK_YUV422, w, h, rows, strip,
                [&](uint32_t s, uint32_t d) { return IMK_CK_chroma_key(s, d, 0, 3, set, edge, IMK_STRIP_PROCESS); }, 4);
            EXPECT_EQ(r.pixels, whole.pixels) << strip;
        }
    }
}

TEST_F(KeyingTest, HueTableRules)
{
    // U = V = 128: 180 with the near-grey rule, 240 without. Measured through
    // the calibration of a uniform backdrop.
    for (auto [tc06, want] : {std::pair{false, 180u}, std::pair{true, 240u}}) {
        ASSERT_EQ(tc06 ? IMK_CK_generate_UV_to_hue_LUT_TC06() : IMK_CK_generate_UV_to_hue_LUT(), 0u);
        std::vector<uint8_t> rows;
        // 16 × 4 pixels make 32 pairs, each with Y 50 and neutral chroma.
        for (int i = 0; i < 16 * 4 / 2; ++i) rows.insert(rows.end(), {50, 128, 50, 128});
        uint32_t img = imageFromRows(IMK_YUV422, 16, 4, rows);
        ASSERT_EQ(IMK_CK_calibrate(img, set, IMK_STRIP_PROCESS), 0u);
        // On this uniform backdrop, calibration sets the hue to the table's value for neutral
        // chroma. It leaves 301 at 20, sets 302 to 20, and keeps 303 at 64.
        EXPECT_EQ(IMK_CK_get_parameter(set, 300), want);
        EXPECT_EQ(IMK_CK_get_parameter(set, 301), 20u);
        EXPECT_EQ(IMK_CK_get_parameter(set, 302), 20u);
        EXPECT_EQ(IMK_CK_get_parameter(set, 303), 64u);
    }
    ASSERT_EQ(IMK_CK_destroy_UV_to_hue_LUT(), 0u);
}

TEST_F(KeyingTest, CalibrationInStripsAndRefusals)
{
    const uint32_t w = 20, h = 9;
    std::vector<uint8_t> rows = randomBytes(w * h * 2);
    double sum = 0;
    // Each row of 10 pairs contributes pairs 2 to 7, skipping two pairs at either side. That gives
    // n = (20 − 8)/2 × 9 = 54 pairs.
    const double n = double((w - 8) / 2) * h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t g = 2; g + 3 <= w / 2; ++g) {
            // Pixel 2g starts at byte (y·w + 2g)·2, since 4:2:2 has 2 bytes per pixel.
            const uint8_t* p = &rows[(y * w + 2 * g) * 2];
            sum += referenceHue(p[1], p[3], true) / n;
        }
    for (uint32_t strip : stripSizes()) {
        walk(IMK_YUV422, w, h, rows, strip ? strip : h,
             [&](uint32_t s, uint32_t) { return IMK_CK_calibrate(s, set, IMK_STRIP_PROCESS); });
        // Dividing each hue by n sums to the mean hue, and adding 0.5 rounds it. Every strip size,
        // with 0 meaning the whole image, must give the same result.
        EXPECT_EQ(IMK_CK_get_parameter(set, 300), uint32_t(sum + 0.5)) << strip;
    }
    uint32_t narrow = imageFromRows(IMK_YUV422, 8, 2, randomBytes(32));
    EXPECT_EQ(IMK_CK_calibrate(narrow, set, IMK_STRIP_PROCESS), IMK_ERR_BAD_PARAMETER);
    uint32_t grey = imageFromRows(IMK_Y8, 8, 2, randomBytes(16));
    // A Y8 image is refused, with its format code OR-ed into the error.
    EXPECT_EQ(IMK_CK_calibrate(grey, set, IMK_STRIP_PROCESS), IMK_ERR_NOT_SUPPORTED | IMK_Y8);
    EXPECT_EQ(lastReport().message, "Not YUV 4:2:2 image format");
}

} // namespace
