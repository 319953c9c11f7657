// Camera frames carry the pattern in every sample and the frame counter in
// their first bytes, for every depth and colour.
#include "sim/camera.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qvl::sim;

namespace {

// Each config is run through nine frames, and every sample is checked against
// Camera::PatternSample for that frame number, so a frame that is skipped still has to advance the
// pattern.
TEST(CameraFrames, EverySampleOfEveryFrameFollowsThePattern)
{
    // Mono, Bayer and RGB at depths from 8 to 16 bits, with widths as small as 5 and as large as
    // 2000 samples.
    const CameraConfig configs[] = {
        {64, 5, 8, CameraColour::Mono},   {300, 40, 8, CameraColour::Mono}, // lines longer than the period
        {33, 7, 10, CameraColour::Bayer}, {17, 9, 12, CameraColour::Rgb},
        {2000, 3, 16, CameraColour::Mono}, {5, 3, 9, CameraColour::Rgb},
    };
    for (const CameraConfig& config : configs) {
        SCOPED_TRACE(testing::Message() << config.width << "x" << config.height << ", " << config.bits << " bits");
        Camera camera(config);
        // The expected frame size is width × height × samples × bytes per sample; for 17x9 RGB at
        // 12 bits that is 17 × 9 × 3 × 2 = 918 bytes.
        const uint32_t samples = config.colour == CameraColour::Rgb ? 3 : 1;
        const uint32_t sampleBytes = config.bits <= 8 ? 1 : 2;
        // f takes 0, 37, 74 and so on up to 296, and SkipFrame moves the camera up to f, so the
        // frame read next carries counter f.
        for (uint32_t f = 0; f < 300; f += 37) {
            while (camera.FramesSent() < f)
                camera.SkipFrame();
            CameraFrame frame = camera.NextFrame();
            ASSERT_EQ(frame.counter, f);
            ASSERT_EQ(frame.data.size(), size_t(config.width) * config.height * samples * sampleBytes);
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < config.height; ++y)
                for (uint32_t x = 0; x < config.width; ++x)
                    for (uint32_t c = 0; c < samples; ++c) {
                        // Samples of a pixel sit next to each other, so for 17-wide RGB at 12
                        // bits, channel 2 of pixel (1, 0) is at (0 × 17 + 1) × 6 + 2 × 2 = 10.
                        size_t at = (size_t(y) * config.width + x) * samples * sampleBytes + c * sampleBytes;
                        // The first four bytes hold the counter, which is checked at the end, so
                        // samples that overlap them are not compared to the pattern: pixels 0 to 3
                        // at 8-bit mono, pixels 0 and 1 at 16-bit mono.
                        if (at < 4)
                            continue;
                        // Two-byte samples are read low byte first.
                        uint32_t v = frame.data[at] | (sampleBytes == 2 ? frame.data[at + 1] << 8 : 0);
                        wrong += v != Camera::PatternSample(config, x, y, c, f);
                    }
            EXPECT_EQ(wrong, 0u) << "frame " << f;
            uint32_t counter = 0;
            std::memcpy(&counter, frame.data.data(), 4);
            EXPECT_EQ(counter, f);
        }
    }
}

TEST(CameraFrames, ANewGeometryTakesEffectWithTheNextFrame)
{
    // Configure is called between two frames, and the frame that follows must already be 4x3 at 12
    // bits, which is 4 × 3 × 2 = 24 bytes.
    Camera camera({8, 2, 8, CameraColour::Mono});
    camera.NextFrame();
    camera.Configure({4, 3, 12, CameraColour::Mono});
    CameraFrame frame = camera.NextFrame();
    EXPECT_EQ(frame.data.size(), 4u * 3 * 2);
    EXPECT_EQ(frame.counter, 1u) << "the counter goes on";
    // Pixel(3, 2) is read as a little-endian word and compared with 10, the expected pattern value
    // of that pixel in frame 1.
    EXPECT_EQ(frame.Pixel(3, 2)[0] | frame.Pixel(3, 2)[1] << 8, 3 + 6 + 1);
}

} // namespace
