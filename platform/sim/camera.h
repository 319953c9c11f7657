// Camera pixel sources: area-scan frames of a configured geometry and
// format, with a known pattern in every pixel and the frame counter in the
// first samples, so that tests can check content, order and loss; and the
// clock that makes a free-running camera send its frames.
#pragma once

#include "device_io.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvl::sim {

enum class CameraColour { Mono, Bayer, Rgb };

// What a camera shows (see Camera below): Standard, the pattern of its
// colour; Levels, a Bayer camera whose red, green and blue sites hold fixed
// levels; TestBox, the test box's pattern generator (an RGB source).
enum class CameraScene { Standard, Levels, TestBox };

// When a camera sends a frame:
//   Manual     only when a test pushes one (deterministic tests);
//   FreeRun    every frame period of the platform clock, on the platform's
//              timer thread, whether or not the board can take it (and
//              when a test pushes one);
//   Triggered  once per trigger pulse or software exposure (and when a test
//              pushes one).
enum class CameraTiming { Manual, FreeRun, Triggered };

// How a multi-tap camera splits each line among its taps (see Camera):
// Offset, each tap its own contiguous part; Offset2, two contiguous halves
// of two interleaved taps each (four taps).
enum class CameraTapLayout { Offset, Offset2 };
// Where the taps start: from the left; from the right (the line mirrored);
// converging (the right half runs backwards); diverging (the left half
// runs backwards).
enum class CameraTapDirection { LeftRight, RightLeft, Converging, Diverging };
// How a camera of two vertical taps shares the lines between them (see
// Camera): Interleaved, every other line; Halves, the top and the bottom
// half; BothEnds, from the top and from the bottom inward.
enum class CameraVTapLayout { Interleaved, Halves, BothEnds };

struct QVL_PLAT_CXX CameraConfig {
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t bits = 8; // 8 to 16 per sample
    CameraColour colour = CameraColour::Mono;
    CameraTiming timing = CameraTiming::Manual;
    double framesPerSecond = 30; // FreeRun: from kMinFramesPerSecond to kMaxFramesPerSecond
    CameraScene scene = CameraScene::Standard;
    uint32_t levels[3] = {0, 0, 0}; // Levels: red, green and blue, within the depth
    // Horizontal taps (1, 2 or 4), their layout and direction, and the order
    // of the taps within a clock (descending: the last tap first).
    uint32_t taps = 1;
    CameraTapLayout tapLayout = CameraTapLayout::Offset;
    CameraTapDirection tapDirection = CameraTapDirection::LeftRight;
    bool tapsDescending = false;
    // Vertical taps (1 or 2), their layout, and their order within a clock.
    uint32_t vtaps = 1;
    CameraVTapLayout vtapLayout = CameraVTapLayout::Interleaved;
    bool vtapsDescending = false;

    // The clock keeps periods of 1 ms to kMaxPeriodMs (1000 s).
    static constexpr uint32_t kMaxPeriodMs = 1000000;
    static constexpr double kMaxFramesPerSecond = 1000;
    static constexpr double kMinFramesPerSecond = 1000.0 / kMaxPeriodMs;
    // The frame period in whole milliseconds of the platform clock, within
    // the bounds the clock keeps.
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

// A frame as lines where they are kept, not copied into one block: line y's
// pixels start at lines[y], laid out as in a CameraFrame.
struct FrameLines {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t counter = 0;
    std::vector<const uint8_t*> lines;

    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return lines[y] + size_t(x) * bytesPerPixel; }
    // The lines of a frame held whole (valid while the frame is).
    static FrameLines Of(const CameraFrame& frame);
};

// What a camera sends, frames counted from 0:
//
// Mono and RGB: sample (x, y, c) of frame f is (x + 3y + 5c + f) masked to
// the depth (c is 0 for mono; r, g, b are 0, 1, 2).
//
// Bayer: a still colour-bar scene through a mosaic of phase RGGB (the
// conversion library's name: red at (0, 0); even lines R G R G ..., odd
// lines G B G B ...). Eight vertical bars of width / 8 pixels each (the
// last takes the rest of the line) run the full height, coloured white,
// yellow, cyan, green, magenta, red, blue and black from the left. A site's
// sample is 192 << (bits - 8) where its colour is on in the bar, and
// 32 << (bits - 8) where it is off. With the Levels scene, every red site
// holds levels[0], every green site levels[1] and every blue site
// levels[2] instead (other colours keep their pattern).
//
// TestBox: every line of every frame starts with groups of four pixels,
// one per bit of the sample from the most significant down: in group k the
// first pixel has only bit k (counted from the top) of its red sample set,
// the second only that bit of green, the third only that bit of blue, the
// fourth that bit in all three; after the last bit every pixel is 0. It
// carries no frame counter.
//
// Taps: a camera of T taps (T > 1) sends the image above, each line as
// its taps deliver it: sample T i + u of the sent line is pixel i of tap t
// (t = u ascending, T - 1 - u descending). With n = width / T, tap t's
// pixel i is image pixel t n + i (Offset), or for four taps with h = 2n:
// 2i, 2i + 1, h + 2i + 1, h + 2i for taps 0 to 3 (Offset2); then, over the
// T n pixels, mirrored (RightLeft), or mirrored within the right half
// (Converging) or the left half (Diverging). Pixels past T n are sent in
// place. The counter stays in the image's first pixels.
//
// Vertical taps: a camera of two vertical taps sends two lines at once, one
// pixel of each per clock. A board that takes both on one channel lays each
// clock's two pixels out as the two lines, one after the other, so the
// frame lists the lines that way: sent line 2 i + u is line i of tap t
// (t = u ascending, 1 - u descending). With m = height / 2, line i of tap 0
// is image line 2 i and of tap 1 2 i + 1 (Interleaved), or i and m + i
// (Halves), or i and height - 1 - i (BothEnds). A last odd line is sent in
// place.
//
// The frame counter, in every colour and depth of the other scenes: the frame's first four
// samples in sending order (pixel 0's r, g, b, then pixel 1's r for RGB;
// pixels 0 to 3 for mono and Bayer) hold the bytes of f, least significant
// first, each as a sample value 0 to 255. A frame of fewer samples holds
// as many bytes as it has samples.
// Says on the standard error stream that a channel without a camera was
// started and no frame will arrive; both families say it this way, once a
// channel.
QVL_PLAT_CXX void SayNoCamera(const std::string& section, uint32_t channel);

class QVL_PLAT_CXX Camera {
public:
    // No camera: it sends nothing until it is configured.
    Camera() = default;
    explicit Camera(CameraConfig config) : config_(config), present_(true) { }

    bool Present() const { return present_; }
    const CameraConfig& Config() const { return config_; }
    // Makes the camera present with this configuration.
    void Configure(const CameraConfig& config);
    uint32_t BytesPerPixel() const;

    // The next frame (see above), in storage the camera keeps and reuses:
    // valid until the camera's next frame or configuration.
    const CameraFrame& NextFrame();
    // The same next frame as lines the camera keeps, without copying the
    // frame: valid until the camera's next frame or configuration.
    const FrameLines& NextLines();
    // Counts frames that nobody captures without producing their pixels.
    void SkipFrame() { ++next_; }
    void SkipFrames(uint64_t count) { next_ += static_cast<uint32_t>(count); }
    uint32_t FramesSent() const { return next_; }

    // The value of sample (x, y, c) of frame f, the counter's samples
    // included.
    static uint32_t PatternSample(const CameraConfig& config, uint32_t x, uint32_t y, uint32_t c, uint32_t frame);
    // The same without the counter: the pattern or scene alone.
    static uint32_t SceneSample(const CameraConfig& config, uint32_t x, uint32_t y, uint32_t c, uint32_t frame);

private:
    void BuildLines();
    uint32_t Period() const;

    CameraConfig config_;
    bool present_ = false;
    uint32_t next_ = 0;
    // Mono and RGB: the samples of a line of 2^bits + width pixels, every
    // line's source. Bayer: an even line, then an odd one.
    std::vector<uint8_t> line_;
    CameraFrame frame_; // the last frame sent by NextFrame
    FrameLines lines_;  // the last frame sent by NextLines
    // Copies of the first lines of the last frame, the ones that hold its counter.
    std::vector<uint8_t> head_;
    // A multi-tap camera's lines as sent, and the image pixel of each sent pixel.
    void SendTaps(FrameLines& f);
    // A camera of two vertical taps: its lines in the order sent.
    void SendVerticalTaps(FrameLines& f) const;
    std::vector<uint8_t> sent_;
    std::vector<uint32_t> tapOrder_;
};

// A periodic timer that keeps time on the platform clock: each tick is
// given the number of whole periods that passed since the periods already
// counted, so a tick that comes late (the machine fell behind, or a test
// moved the manual clock by several periods at once) counts every period
// it missed, and the catch-up ticks that follow count none. The tick runs
// on a thread of the clock's own, as a camera and its board channel run
// beside the others, only for a count of 1 or more; periods that pass
// while a tick runs come to the next one. Under the manual clock the
// timer waits for the tick it hands over, so a test that moves the clock
// finds the tick done.
class QVL_PLAT_CXX FrameClock {
public:
    FrameClock() = default;
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;
    ~FrameClock() { Stop(); }

    // (Re)starts ticking every periodMs from now; false when the timer
    // cannot be made.
    bool Start(uint32_t periodMs, std::function<void(uint64_t periods)> tick);
    // Stops ticking and waits for a tick that runs now; never call it from
    // the tick itself.
    void Stop();
    bool Ticking() const { return timer_ != nullptr; }

private:
    static void Timer(void* self, unsigned char);
    void Run();

    void* timer_ = nullptr;
    std::function<void(uint64_t)> tick_;
    uint32_t periodMs_ = 1;
    uint64_t countedMs_ = 0; // platform time up to which periods are counted
    std::thread thread_;     // runs the ticks
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t pending_ = 0; // periods handed over, not yet ticked
    uint64_t ticked_ = 0;  // hand-overs done, and made
    uint64_t handed_ = 0;
    bool stopping_ = false;
};

} // namespace qvl::sim
