// Camera pixel sources: area-scan frames of a configured geometry and
// format, with a known pattern in every pixel and the frame counter in the
// first pixels, so that tests can check content, order and loss.
#pragma once

#include "device_io.h"

#include <cstdint>
#include <vector>

namespace qvl::sim {

enum class CameraColour { Mono, Bayer, Rgb };

struct CameraConfig {
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t bits = 8; // 8 to 16 per sample
    CameraColour colour = CameraColour::Mono;
};

// One frame as the camera sends it: lines top to bottom, pixels left to
// right, each sample little-endian in 1 byte (8 bits) or 2 bytes (deeper),
// RGB pixels as three samples r, g, b.
struct CameraFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t counter = 0;
    std::vector<uint8_t> data;

    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return &data[(size_t(y) * width + x) * bytesPerPixel]; }
};

class QVL_PLAT_CXX Camera {
public:
    explicit Camera(CameraConfig config = {}) : config_(config) {}

    const CameraConfig& Config() const { return config_; }
    void Configure(const CameraConfig& config) { config_ = config; }

    // The next frame: sample (x, y, c) of frame f is (x + 3y + 5c + f)
    // masked to the depth, except that the frame's first four bytes hold f
    // (little-endian); frames count from 0.
    CameraFrame NextFrame();
    uint32_t FramesSent() const { return next_; }

    // The sample value the pattern gives, for tests.
    static uint32_t PatternSample(const CameraConfig& config, uint32_t x, uint32_t y, uint32_t c, uint32_t frame);

private:
    CameraConfig config_;
    uint32_t next_ = 0;
};

} // namespace qvl::sim
