// Camera frames carry the pattern (or, for Bayer cameras, the colour-bar
// scene) in every sample and the frame counter in their first four samples,
// for every depth and colour.
#include "sim/camera.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qvl::sim;

namespace {

// index counts samples, not pixels. Two-byte samples are little-endian; e.g. bytes 0x0D, 0x00 read
// as 13.
uint32_t SampleAt(const CameraFrame& frame, uint32_t sampleBytes, size_t index)
{
    const uint8_t* s = frame.data.data() + index * sampleBytes;
    return s[0] | (sampleBytes == 2 ? s[1] << 8 : 0);
}

TEST(CameraFrames, EverySampleOfEveryFrameFollowsThePattern)
{
    // Each entry is width, height, bits and colour. Depths 9 to 16 use two bytes per sample.
    const CameraConfig configs[] = {
        {64, 5, 8, CameraColour::Mono},   {300, 40, 8, CameraColour::Mono}, // lines longer than the period
        {33, 7, 10, CameraColour::Bayer}, {17, 9, 12, CameraColour::Rgb},   {2000, 3, 16, CameraColour::Mono},
        {5, 3, 9, CameraColour::Rgb},     {64, 4, 8, CameraColour::Bayer},  {7, 2, 16, CameraColour::Bayer},
    };
    for (const CameraConfig& config : configs) {
        SCOPED_TRACE(testing::Message() << config.width << "x" << config.height << ", " << config.bits << " bits");
        Camera camera(config);
        // An Rgb pixel carries three samples; Mono and Bayer pixels carry one.
        const uint32_t samples = config.colour == CameraColour::Rgb ? 3 : 1;
        const uint32_t sampleBytes = config.bits <= 8 ? 1 : 2;
        // Checks frames 0, 37, 74, … 296, nine in all, reaching counters across the range without
        // checking every frame.
        for (uint32_t f = 0; f < 300; f += 37) {
            while (camera.FramesSent() < f) camera.SkipFrame();
            CameraFrame frame = camera.NextFrame();
            ASSERT_EQ(frame.counter, f);
            ASSERT_EQ(frame.data.size(), size_t(config.width) * config.height * samples * sampleBytes);
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < config.height; ++y)
                for (uint32_t x = 0; x < config.width; ++x)
                    for (uint32_t c = 0; c < samples; ++c) {
                        // Pixels are row-major with each pixel's samples interleaved; e.g. width
                        // 17 Rgb, pixel (2,1), sample 1 gives (17 + 2) * 3 + 1 = 58.
                        size_t index = (size_t(y) * config.width + x) * samples + c;
                        // PatternSample is the reference for every sample, the counter samples
                        // included. Mismatches are counted rather than asserted one by one, so a
                        // bad frame yields a single failure.
                        wrong += SampleAt(frame, sampleBytes, index) != Camera::PatternSample(config, x, y, c, f);
                    }
            EXPECT_EQ(wrong, 0u) << "frame " << f;
        }
    }
}

// The counter is written low byte first, one byte per sample; at two-byte depths the high byte of
// each sample is 0.
TEST(CameraFrames, TheFirstFourSamplesHoldTheCounterInEveryFormat)
{
    struct Case {
        CameraConfig config;
        std::vector<uint8_t> head; // the frame's first bytes for counter 0x0A0B0C0D
    } cases[] = {
        {{8, 2, 8, CameraColour::Mono}, {0x0D, 0x0C, 0x0B, 0x0A}},
        {{8, 2, 12, CameraColour::Mono}, {0x0D, 0, 0x0C, 0, 0x0B, 0, 0x0A, 0}},
        {{8, 2, 8, CameraColour::Bayer}, {0x0D, 0x0C, 0x0B, 0x0A}},
        // pixel 0's r, g, b, then pixel 1's r
        {{8, 2, 8, CameraColour::Rgb}, {0x0D, 0x0C, 0x0B, 0x0A}},
        {{8, 2, 16, CameraColour::Rgb}, {0x0D, 0, 0x0C, 0, 0x0B, 0, 0x0A, 0}},
        // a frame of three samples holds the three low bytes
        {{3, 1, 8, CameraColour::Mono}, {0x0D, 0x0C, 0x0B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.config.width << " pixels, " << c.config.bits << " bits, colour "
                                        << int(c.config.colour));
        Camera camera(c.config);
        // After skipping 0x0A0B0C0D frames, the next frame carries that counter.
        camera.SkipFrames(0x0A0B0C0D);
        CameraFrame frame = camera.NextFrame();
        // Checks the size first, so the slice below stays inside the frame.
        ASSERT_GE(frame.data.size(), c.head.size());
        EXPECT_EQ(std::vector<uint8_t>(frame.data.begin(), frame.data.begin() + c.head.size()), c.head);
    }
}

TEST(CameraFrames, ABayerCameraSendsEightColourBarsThroughAnRggbMosaic)
{
    // Bars of 10 pixels (the last 13): white, yellow, cyan, green, magenta,
    // red, blue, black. Red sites at even x of even lines, blue at odd x of
    // odd lines, green elsewhere.
    for (uint32_t bits : {8u, 10u, 16u}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const CameraConfig config{83, 4, bits, CameraColour::Bayer};
        // The levels scale with depth; e.g. at 10 bits on is 768 and off is 128, at 16 bits 49152
        // and 8192.
        const uint32_t on = 192u << (bits - 8), off = 32u << (bits - 8);
        struct Site {
            uint32_t x, y, value;
        } sites[] = {
            {10, 2, on},  {11, 2, on},  {11, 3, off}, // yellow: red, green on, blue off
            {20, 0, off}, {21, 0, on},  {21, 1, on},  // cyan
            {30, 0, off}, {31, 0, on},  {31, 1, off}, // green
            {40, 0, on},  {41, 0, off}, {41, 1, on},  // magenta
            {50, 0, on},  {50, 1, off}, {51, 1, off}, // red
            {60, 0, off}, {61, 0, off}, {61, 1, on},  // blue
            {70, 0, off}, {82, 2, off}, {81, 3, off}, // black, to the line's end
            {4, 2, on},   {5, 2, on},   {5, 3, on},   // white
        };
        Camera camera(config);
        // Skipping 41 frames makes the first sample hold 41.
        camera.SkipFrames(41);
        CameraFrame frame = camera.NextFrame();
        const uint32_t sampleBytes = bits <= 8 ? 1 : 2;
        for (const Site& s : sites) {
            // A Bayer pixel is one sample, so the index is y * width + x.
            EXPECT_EQ(SampleAt(frame, sampleBytes, s.y * config.width + s.x), s.value) << s.x << "," << s.y;
            EXPECT_EQ(Camera::PatternSample(config, s.x, s.y, 0, 41), s.value);
        }
        EXPECT_EQ(SampleAt(frame, sampleBytes, 0), 41u) << "the counter still leads the frame";
        // Sample 4 is pixel (4,0), an even x on an even line, and lies past the four counter
        // samples.
        EXPECT_EQ(SampleAt(frame, sampleBytes, 4), on) << "a red site of the white bar";
    }
    Camera narrow({5, 2, 8, CameraColour::Bayer});
    // Pixel (4,1) is an odd x on an odd line, a blue site, so black reads the off level.
    EXPECT_EQ(narrow.NextFrame().Pixel(4, 1)[0], 32u) << "narrower than 8 bars: the last bar, black, is all";
}

TEST(CameraFrames, ABayerCameraOfTheLevelsSceneHoldsOneLevelPerColour)
{
    for (uint32_t bits : {8u, 12u}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        CameraConfig config{9, 4, bits, CameraColour::Bayer};
        config.scene = CameraScene::Levels;
        // levels[0] is the red level, [1] green and [2] blue, as the expected values below show.
        config.levels[0] = 200, config.levels[1] = 0x1F0, config.levels[2] = 5; // green beyond 8 bits is cut there
        // At 8 bits only green's low byte survives: 0x1F0 becomes 0xF0.
        const uint32_t green = bits == 8 ? 0xF0 : 0x1F0;
        Camera camera(config);
        CameraFrame frame = camera.NextFrame();
        const uint32_t sampleBytes = bits <= 8 ? 1 : 2;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = y == 0 ? 4 : 0; x < 9; ++x) {
                // RGGB: red at even x on even lines, blue at odd x on odd lines, green elsewhere;
                // e.g. (3,1) expects 5.
                const uint32_t want = (y & 1) == 0 ? ((x & 1) == 0 ? 200 : green) : ((x & 1) == 0 ? green : 5);
                EXPECT_EQ(SampleAt(frame, sampleBytes, y * 9 + x), want) << x << "," << y;
            }
    }
}

TEST(CameraFrames, ANewGeometryTakesEffectWithTheNextFrame)
{
    Camera camera({8, 2, 8, CameraColour::Mono});
    camera.NextFrame();
    // At 12 bits each sample takes two bytes, so the frame is 4 * 3 * 2 bytes.
    camera.Configure({4, 3, 12, CameraColour::Mono});
    CameraFrame frame = camera.NextFrame();
    EXPECT_EQ(frame.data.size(), 4u * 3 * 2);
    EXPECT_EQ(frame.counter, 1u) << "the counter goes on";
    // Combines the two bytes of the 12-bit sample, low byte first.
    EXPECT_EQ(frame.Pixel(3, 2)[0] | frame.Pixel(3, 2)[1] << 8, 3 + 6 + 1);
}

TEST(CameraFrames, ACameraIsPresentOnceConfigured)
{
    // A default-constructed camera is absent. Any Configure, even with a default CameraConfig,
    // makes it present.
    Camera none;
    EXPECT_FALSE(none.Present());
    none.Configure({8, 2, 8, CameraColour::Mono});
    EXPECT_TRUE(none.Present());
    EXPECT_TRUE(Camera(CameraConfig{}).Present());
}

TEST(CameraFrames, TheTestBoxWalksEachBitThroughRedGreenBlueAndAllThree)
{
    for (uint32_t bits : {8u, 12u}) {
        CameraConfig config{64, 3, bits, CameraColour::Rgb};
        config.scene = CameraScene::TestBox;
        Camera camera(config);
        camera.SkipFrames(5);
        const CameraFrame& frame = camera.NextFrame();
        for (uint32_t y = 0; y < config.height; ++y)
            for (uint32_t x = 0; x < config.width; ++x) {
                // Pixels come in groups of four: members 0 to 2 light only red, green or blue, and
                // member 3 lights all three. Group g lights bit bits-1-g, and groups past the
                // depth stay dark; e.g. at 8 bits x = 5 is group 1, member 1, green 0x40.
                const uint32_t group = x / 4, member = x % 4;
                for (uint32_t c = 0; c < 3; ++c) {
                    const uint32_t want = group < bits && (member == c || member == 3) ? 1u << (bits - 1 - group) : 0;
                    // ASSERT stops at the first wrong sample instead of reporting thousands.
                    ASSERT_EQ(SampleAt(frame, bits <= 8 ? 1 : 2, (size_t(y) * config.width + x) * 3 + c), want)
                        << bits << " bits, pixel (" << x << ", " << y << ") sample " << c << ": no frame counter";
                }
            }
    }
}

} // namespace
