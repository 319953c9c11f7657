// Camera pixel sources.
#include "camera.h"

#include "platform_clock.h"
#include "win32.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qvl::sim {

// A rate of zero or less counts as 1000 ms. The period is clamped to 1..kMaxPeriodMs, then
// rounded: 30 fps gives 33.3, which becomes 33, and 2000 fps gives 0.5, which is clamped to 1.
uint32_t CameraConfig::PeriodMs() const
{
    // Bounded before rounding: the period of a tiny rate is no integer.
    const double ms = framesPerSecond > 0 ? 1000.0 / framesPerSecond : 1000.0;
    return static_cast<uint32_t>(std::lround(std::clamp(ms, 1.0, double(kMaxPeriodMs))));
}

namespace {

// Bar colours from the left, as bits: red 4, green 2, blue 1.
constexpr uint8_t kBars[8] = {7, 6, 3, 2, 5, 4, 1, 0};

uint32_t SamplesPerPixel(const CameraConfig& config) { return config.colour == CameraColour::Rgb ? 3 : 1; }

// Depths up to 8 bits take one byte; anything deeper takes two.
uint32_t SampleBytes(const CameraConfig& config) { return config.bits <= 8 ? 1 : 2; }

// The low byte comes first; any bits above 16 are dropped.
void PutSample(uint8_t* at, uint32_t bytes, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    if (bytes == 2) at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

// In TestBox, pixels form groups of four. Group g lights bit bits-1-g in sample c when its member
// equals c, or in every sample when the member is 3. With 8 bits, x = 5 is group 1, member 1, so c
// = 1 gives 64.
uint32_t Camera::SceneSample(const CameraConfig& config, uint32_t x, uint32_t y, uint32_t c, uint32_t frame)
{
    if (config.scene == CameraScene::TestBox) {
        const uint32_t group = x / 4, member = x % 4;
        const bool lit = group < config.bits && (member == c || member == 3);
        return lit ? 1u << (config.bits - 1 - group) : 0;
    }
    // Mono and RGB form a ramp masked to the depth. For example, 8 bits, x = 10, y = 2, c = 0,
    // frame 1 gives 17.
    if (config.colour != CameraColour::Bayer) {
        uint32_t mask = config.bits >= 32 ? 0xFFFFFFFFu : (1u << config.bits) - 1;
        return (x + 3 * y + 5 * c + frame) & mask;
    }
    // Levels gives each Bayer site a fixed level. Bars split the width into eight; the last bar
    // takes any remainder, and a width under 8 puts every pixel in bar 7. The values 192 (on) and
    // 32 (off) are shifted up for deeper samples, so 12 bits gives 3072 and 512.
    const uint32_t site = (y & 1) == 0 ? (x & 1) : 1 + (x & 1); // 0 red, 1 green, 2 blue
    if (config.scene == CameraScene::Levels)
        return config.levels[site] & ((1u << std::clamp(config.bits, 8u, 16u)) - 1);
    const uint32_t barWidth = config.width / 8;
    const uint32_t bar = barWidth == 0 ? 7 : std::min(x / barWidth, 7u);
    const bool on = (kBars[bar] & (4u >> site)) != 0;
    return (on ? 192u : 32u) << (std::clamp(config.bits, 8u, 16u) - 8);
}

// The first four samples of a frame carry the frame counter, low byte first, except in TestBox.
// Frame 0x0102 gives 2, 1, 0, 0.
uint32_t Camera::PatternSample(const CameraConfig& config, uint32_t x, uint32_t y, uint32_t c, uint32_t frame)
{
    const uint64_t index = (uint64_t(y) * config.width + x) * SamplesPerPixel(config) + c;
    if (index < 4 && config.scene != CameraScene::TestBox) return (frame >> (8 * index)) & 0xFF;
    return SceneSample(config, x, y, c, frame);
}

// Clearing line_ and tapOrder_ makes the next frame rebuild them for the new settings.
void Camera::Configure(const CameraConfig& config)
{
    config_ = config;
    present_ = true;
    line_.clear();
    tapOrder_.clear();
}

uint32_t Camera::BytesPerPixel() const { return SamplesPerPixel(config_) * SampleBytes(config_); }

uint32_t Camera::Period() const
{
    // Samples keep at most 16 bits: deeper patterns repeat as 16-bit ones.
    return 1u << std::min(config_.bits, 16u);
}

// Samples are built for frame 0, and each frame's counter is stamped later. Mono at 8 bits and
// width 640 builds 256 + 640 = 896 pixels.
void Camera::BuildLines()
{
    // Mono and RGB: the pattern repeats every 2^bits pixels along a line,
    // and line y of frame f is line 0 of frame 0 moved on by 3y + f pixels,
    // so one line of a period plus a width holds every line of every frame.
    // Bayer: the scene has two lines, an even and an odd one.
    // TestBox: one still line.
    const bool bayer = config_.colour == CameraColour::Bayer;
    const bool still = config_.scene == CameraScene::TestBox;
    const uint32_t samples = SamplesPerPixel(config_);
    const uint32_t sampleBytes = SampleBytes(config_);
    const uint32_t pixels = bayer ? 2 * config_.width : still ? config_.width : Period() + config_.width;
    line_.resize(size_t(pixels) * samples * sampleBytes);
    uint8_t* out = line_.data();
    for (uint32_t i = 0; i < pixels; ++i)
        for (uint32_t c = 0; c < samples; ++c, out += sampleBytes) {
            // For Bayer, i runs over the width twice, giving the even line and then the odd line.
            const uint32_t x = bayer ? i % config_.width : i, y = bayer ? i / config_.width : 0;
            PutSample(out, sampleBytes, SceneSample(config_, x, y, c, 0));
        }
}

// The lines point into frame.data, so the frame must outlive the result.
FrameLines FrameLines::Of(const CameraFrame& frame)
{
    FrameLines f{frame.width, frame.height, frame.bytesPerPixel, frame.counter, {}};
    const size_t lineBytes = size_t(frame.width) * frame.bytesPerPixel;
    f.lines.resize(frame.height);
    for (uint32_t y = 0; y < frame.height; ++y) f.lines[y] = frame.data.data() + y * lineBytes;
    return f;
}

// The returned lines point into the camera's own buffers (line_, head_, sent_), which the next
// call reuses.
const FrameLines& Camera::NextLines()
{
    if (line_.empty()) BuildLines();
    FrameLines& f = lines_;
    f.width = config_.width;
    f.height = config_.height;
    f.bytesPerPixel = BytesPerPixel();
    f.counter = next_++;
    const size_t lineBytes = size_t(f.width) * f.bytesPerPixel;
    const uint32_t period = Period();
    const bool bayer = config_.colour == CameraColour::Bayer;
    const bool still = config_.scene == CameraScene::TestBox;
    f.lines.resize(f.height);
    for (uint32_t y = 0; y < f.height; ++y) {
        // Ramp line y of frame f starts 3y + f pixels into the period line, wrapped by the
        // power-of-two period. With 8 bits, y = 2, counter 5, it starts 11 pixels in; the extra
        // width of line_ keeps the line within it.
        const size_t from = still   ? 0
                            : bayer ? (y & 1) * lineBytes
                                    : size_t((3 * y + f.counter) & (period - 1)) * f.bytesPerPixel;
        f.lines[y] = line_.data() + from;
    }
    // The counter's samples go into copies of the lines that hold them.
    const uint32_t sampleBytes = SampleBytes(config_);
    // Only the lines that hold the counter's four samples are copied into head_, so the shared
    // line_ is never stamped. With 2 bytes per line and 1-byte samples, two lines are copied. The
    // counter is capped at the frame size.
    const size_t counterBytes = still ? 0 : std::min<size_t>(4 * sampleBytes, lineBytes * f.height);
    const uint32_t headLines = lineBytes == 0 ? 0 : uint32_t((counterBytes + lineBytes - 1) / lineBytes);
    head_.resize(headLines * lineBytes);
    for (uint32_t y = 0; y < headLines; ++y) {
        std::memcpy(head_.data() + y * lineBytes, f.lines[y], lineBytes);
        f.lines[y] = head_.data() + y * lineBytes;
    }
    // Only whole samples are written, each carrying counter byte k in its low byte.
    for (uint32_t k = 0; (k + 1) * sampleBytes <= counterBytes; ++k)
        PutSample(head_.data() + k * sampleBytes, sampleBytes, (f.counter >> (8 * k)) & 0xFF);
    // Taps reorder the pixels after stamping, so the counter samples move with their pixels.
    if (config_.taps > 1) SendTaps(f);
    if (config_.vtaps == 2) SendVerticalTaps(f);
    return f;
}

namespace {

// The image pixel that a multi-tap camera sends as sample s of a line.
uint32_t TapPixel(const CameraConfig& c, uint32_t width, uint32_t s)
{
    // A sample past taps × n (the remainder of an uneven width) stays in place. With width 8 and 2
    // taps, n is 4, and s = 3 gives i = 1, t = 1, so x = 5.
    const uint32_t taps = c.taps, n = width / taps, whole = taps * n, h = whole / 2;
    if (s >= whole) return s;
    const uint32_t i = s / taps, u = s % taps, t = c.tapsDescending ? taps - 1 - u : u;
    static constexpr uint32_t kOffset2[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}}; // half, place in the pair
    uint32_t x =
        c.tapLayout == CameraTapLayout::Offset2 && taps == 4 ? kOffset2[t][0] * h + 2 * i + kOffset2[t][1] : t * n + i;
    // Converging reverses the right half: with whole 8 and h 4, x = 5 becomes 6. Diverging
    // reverses the left half: x = 1 becomes 2.
    switch (c.tapDirection) {
    case CameraTapDirection::RightLeft:
        return whole - 1 - x;
    case CameraTapDirection::Converging:
        return x >= h ? h + whole - 1 - x : x;
    case CameraTapDirection::Diverging:
        return x < h ? h - 1 - x : x;
    default:
        return x;
    }
}

} // namespace

void Camera::SendVerticalTaps(FrameLines& f) const
{
    const std::vector<const uint8_t*> image = f.lines;
    const uint32_t m = f.height / 2;
    for (uint32_t s = 0; s < 2 * m; ++s) {
        const uint32_t i = s / 2, t = config_.vtapsDescending ? 1 - s % 2 : s % 2;
        uint32_t y = 2 * i + t;
        if (config_.vtapLayout == CameraVTapLayout::Halves) y = t == 0 ? i : m + i;
        if (config_.vtapLayout == CameraVTapLayout::BothEnds) y = t == 0 ? i : f.height - 1 - i;
        f.lines[s] = image[y];
    }
}

// The order is cached and rebuilt only when the width changes. Pixels are copied into sent_
// because the lines may share line_.
void Camera::SendTaps(FrameLines& f)
{
    if (tapOrder_.size() != f.width) {
        tapOrder_.resize(f.width);
        for (uint32_t s = 0; s < f.width; ++s) tapOrder_[s] = TapPixel(config_, f.width, s);
    }
    const size_t lineBytes = size_t(f.width) * f.bytesPerPixel;
    sent_.resize(lineBytes * f.height);
    for (uint32_t y = 0; y < f.height; ++y) {
        uint8_t* out = sent_.data() + y * lineBytes;
        for (uint32_t s = 0; s < f.width; ++s)
            std::memcpy(out + size_t(s) * f.bytesPerPixel, f.lines[y] + size_t(tapOrder_[s]) * f.bytesPerPixel,
                        f.bytesPerPixel);
        f.lines[y] = out;
    }
}

// Copies the lines into one contiguous buffer, which the next call reuses.
const CameraFrame& Camera::NextFrame()
{
    const FrameLines& lines = NextLines();
    CameraFrame& f = frame_;
    f.width = lines.width;
    f.height = lines.height;
    f.bytesPerPixel = lines.bytesPerPixel;
    f.counter = lines.counter;
    const size_t lineBytes = size_t(f.width) * f.bytesPerPixel;
    f.data.resize(lineBytes * f.height);
    for (uint32_t y = 0; y < f.height; ++y) std::memcpy(f.data.data() + y * lineBytes, lines.lines[y], lineBytes);
    return f;
}

// Any running clock is stopped first. The thread starts before the timer, so every hand-off has a
// consumer. If the timer cannot be created, Stop joins the thread.
bool FrameClock::Start(uint32_t periodMs, std::function<void(uint64_t)> tick)
{
    Stop();
    tick_ = std::move(tick);
    periodMs_ = std::max(periodMs, 1u);
    countedMs_ = QvlClockNowMs();
    pending_ = ticked_ = handed_ = 0;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, nullptr, &FrameClock::Timer, this, periodMs, periodMs, WT_EXECUTEDEFAULT)) {
        Stop();
        return false;
    }
    timer_ = timer;
    return true;
}

void FrameClock::Stop()
{
    // Passing INVALID_HANDLE_VALUE makes the delete wait for a running timer callback to finish.
    if (timer_ != nullptr) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
    timer_ = nullptr;
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// All pending periods go to one tick, which runs without the lock so Timer can add periods
// meanwhile. ticked_ records which hand-off has been served.
void FrameClock::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || pending_ != 0; });
        if (stopping_) return;
        const uint64_t periods = pending_, handed = handed_;
        pending_ = 0;
        hold.unlock();
        if (tick_) tick_(periods);
        hold.lock();
        ticked_ = handed;
        changed_.notify_all();
    }
}

void FrameClock::Timer(void* self, unsigned char)
{
    // Only the timer thread runs this, one call at a time.
    auto* clock = static_cast<FrameClock*>(self);
    const uint64_t now = QvlClockNowMs();
    if (now < clock->countedMs_) {
        clock->countedMs_ = now; // the clock was set back: count from here
        return;
    }
    // Only whole periods count, and the remainder carries forward. With a 33 ms period and 70 ms
    // elapsed, 2 periods are counted and 4 ms carry over.
    const uint64_t periods = (now - clock->countedMs_) / clock->periodMs_;
    clock->countedMs_ += periods * clock->periodMs_;
    if (periods == 0) return;
    std::unique_lock<std::mutex> hold(clock->lock_);
    clock->pending_ += periods;
    const uint64_t handed = ++clock->handed_;
    clock->changed_.notify_all();
    // Under a manual clock, the timer waits until the tick it handed has finished, so ticks are
    // served in step with the clock.
    if (QvlClockIsManual()) clock->changed_.wait(hold, [&] { return clock->stopping_ || clock->ticked_ >= handed; });
}

// Channel 0 is named A and channel 1 B.
void SayNoCamera(const std::string& section, uint32_t channel)
{
    std::fprintf(stderr,
                 "simulated machine: [%s] channel %u (%c) has no camera: the machine file gives it no camera%u_ "
                 "keys; acquisition starts, but no frame will arrive\n",
                 section.c_str(), channel, channel == 0 ? 'A' : 'B', channel);
}

} // namespace qvl::sim
