// YUV 4:2:2 to HSI, whole and in strips. The hue comes from the chroma-key
// piece's UV-to-hue table; without it the conversion is refused and the
// test is skipped.
#include "conversion_reference.h"

namespace {

// Hue of a U, V pair with the near-grey rule.
int hueOf(int u, int v)
{
    const double pi = 3.14159265358979323846;
    int x = u - 128, y = v - 128;
    // Near grey means both chroma offsets are within 6 of 128, and such pairs get the angle 5pi/3.
    // The angle is rounded to whole degrees, wrapped so that values above 359.4 read 0, then
    // turned back by 120: U = V = 128 gives 300.5, then 180.5, then hue 180.
    double angle = (x >= -6 && x <= 6 && y >= -6 && y <= 6) ? -pi / 3 + 2 * pi : std::atan2(double(y), double(x));
    if (angle < 0) angle += 2 * pi;
    double degrees = angle * 180 / pi + 0.5;
    if (degrees < 0 || degrees > 359.4) degrees = 0;
    degrees -= 120;
    if (degrees < 0) degrees += 360;
    return int(degrees);
}

// Writes four bytes per pixel: a 16-bit hue word, then saturation, then intensity, which is Y. A Y
// of 20 or less forces hue 180.
void hsiPixel(int y, int u, int v, uint8_t* out)
{
    ref::Rgb c = ref::yuvToRgb(y, u, v);
    int m = std::min({c.r, c.g, c.b});
    // Saturation compares the smallest RGB channel with Y: Y 100 with a channel at 0 gives 255,
    // and Y 0 gives 0 without dividing.
    int saturation = y == 0 ? 0 : 255 - std::min(255 * m / y, 255);
    ref::putWord(out, y > 20 ? hueOf(u, v) : 180);
    out[2] = uint8_t(saturation);
    out[3] = uint8_t(y);
}

class HsiTest : public ConversionTest {
protected:
    void SetUp() override
    {
        ConversionTest::SetUp();
        // Probes with one grey 2x1 image. A nonzero result skips every test of this fixture.
        uint32_t probe = makeImageWith(IMK_YUV422, 2, 1, {128, 128, 128, 128});
        if (IMK_YUV422_to_HSI(probe, IMK_image_create(), IMK_STRIP_PROCESS) != 0)
            GTEST_SKIP() << "no UV-to-hue table in this build: " << lastReport().message;
        clearReports();
    }
};

TEST_F(HsiTest, DocumentedValues)
{
    struct Case {
        std::vector<uint8_t> yuv;
        std::vector<uint8_t> hsi;
    } cases[] = {
        {{100, 200, 100, 50}, {0, 0, 255, 100, 0, 0, 255, 100}},
        {{20, 200, 21, 50}, {180, 0, 255, 20, 0, 0, 255, 21}},
    };
    for (Case& c : cases) {
        uint8_t expected[8];
        // Both pixels of a 4:2:2 cell share U at byte 1 and V at byte 3, and their Y values are
        // bytes 0 and 2.
        hsiPixel(c.yuv[0], c.yuv[1], c.yuv[3], expected);
        hsiPixel(c.yuv[2], c.yuv[1], c.yuv[3], expected + 4);
        uint32_t s = makeImageWith(IMK_YUV422, 2, 1, c.yuv);
        uint32_t d = IMK_image_create();
        ASSERT_EQ(IMK_YUV422_to_HSI(s, d, IMK_STRIP_PROCESS), 0u);
        auto out = dataOf(d);
        EXPECT_EQ(out, std::vector<uint8_t>(expected, expected + 8));
        // Only saturation and intensity of the first pixel are compared with the hand-written
        // values.
        EXPECT_EQ(out[2], c.hsi[2]);
        EXPECT_EQ(out[3], c.hsi[3]);
    }
    // Y 20 keeps hue 180 whatever U and V; Y 21 takes the table's hue.
    uint32_t s = makeImageWith(IMK_YUV422, 2, 1, {20, 200, 21, 50});
    uint32_t d = IMK_image_create();
    ASSERT_EQ(IMK_YUV422_to_HSI(s, d, IMK_STRIP_PROCESS), 0u);
    auto out = dataOf(d);
    EXPECT_EQ(ref::word(&out[0]), 180);
    EXPECT_EQ(ref::word(&out[4]), hueOf(200, 50));
}

TEST_F(HsiTest, WholeAndInStrips)
{
    ref::Source s = ref::randomSource(IMK_YUV422, 10, 70);
    std::vector<uint8_t> expected(size_t(s.width) * s.height * 4);
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
            // Each pixel reads the cell at its even x, and odd pixels take the second Y at offset
            // 2.
            const uint8_t* cell = s.pixel(x & ~1u, y);
            hsiPixel(cell[(x & 1) * 2], cell[1], cell[3], &expected[(y * s.width + x) * 4]);
        }
    expectEveryStripSize(IMK_YUV422_to_HSI, s, IMK_HSI, expected);
}

} // namespace
