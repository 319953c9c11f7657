// Camera pixel sources: area-scan frames of a configured geometry and
// format, with a known pattern in every pixel and the frame counter in the
// first pixels, so that tests can check content, order and loss; and the
// clock that makes a free-running camera send its frames.
#pragma once

#include "device_io.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qvl::sim {

enum class CameraColour { Mono, Bayer, Rgb };

// When a camera sends a frame:
//   Manual     only when a test pushes one (deterministic tests);
//   FreeRun    every frame period, on the platform's timer thread (and
//              when a test pushes one);
//   Triggered  once per trigger pulse or software exposure (and when a test
//              pushes one).
enum class CameraTiming { Manual, FreeRun, Triggered };

struct QVL_PLAT_CXX CameraConfig {
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t bits = 8; // 8 to 16 per sample
    CameraColour colour = CameraColour::Mono;
    CameraTiming timing = CameraTiming::Manual;
    double framesPerSecond = 30; // FreeRun: above 0, at most kMaxFramesPerSecond

    static constexpr double kMaxFramesPerSecond = 1000;
    // The frame period in whole milliseconds of the platform clock.
    uint32_t PeriodMs() const;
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
    void Configure(const CameraConfig& config);
    uint32_t BytesPerPixel() const;

    // The next frame: sample (x, y, c) of frame f is (x + 3y + 5c + f)
    // masked to the depth, except that the frame's first four bytes hold f
    // (little-endian); frames count from 0.
    CameraFrame NextFrame();
    // Counts a frame that nobody captures without producing its pixels.
    void SkipFrame() { ++next_; }
    uint32_t FramesSent() const { return next_; }

    // The sample value the pattern gives, for tests.
    static uint32_t PatternSample(const CameraConfig& config, uint32_t x, uint32_t y, uint32_t c, uint32_t frame);

private:
    void BuildLine();
    uint32_t Period() const;

    CameraConfig config_;
    uint32_t next_ = 0;
    // Samples of a line of 2^bits + width pixels, every line's source.
    std::vector<uint8_t> line_;
};

// A periodic timer on the platform clock (so a test that runs the manual
// clock gets exactly the frames of the time it advances). The tick runs on
// the platform's timer thread.
class QVL_PLAT_CXX FrameClock {
public:
    FrameClock() = default;
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;
    ~FrameClock() { Stop(); }

    // (Re)starts ticking every periodMs; false when the timer cannot be made.
    bool Start(uint32_t periodMs, std::function<void()> tick);
    // Stops ticking and waits for a tick that runs now; never call it from
    // the tick itself.
    void Stop();
    bool Ticking() const { return timer_ != nullptr; }

private:
    static void Tick(void* self, unsigned char);
    void* timer_ = nullptr;
    std::function<void()> tick_;
};

} // namespace qvl::sim
