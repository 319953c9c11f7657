// Camera pixel sources.
#include "camera.h"

#include "win32.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvl::sim {

uint32_t CameraConfig::PeriodMs() const
{
    double ms = framesPerSecond > 0 ? 1000.0 / framesPerSecond : 1000.0;
    return static_cast<uint32_t>(std::clamp(std::lround(ms), 1L, 1000000L));
}

uint32_t Camera::PatternSample(const CameraConfig& config, uint32_t x, uint32_t y, uint32_t c, uint32_t frame)
{
    uint32_t mask = config.bits >= 32 ? 0xFFFFFFFFu : (1u << config.bits) - 1;
    return (x + 3 * y + 5 * c + frame) & mask;
}

void Camera::Configure(const CameraConfig& config)
{
    config_ = config;
    line_.clear();
}

uint32_t Camera::BytesPerPixel() const
{
    return (config_.colour == CameraColour::Rgb ? 3 : 1) * (config_.bits <= 8 ? 1 : 2);
}

uint32_t Camera::Period() const
{
    // Samples keep at most 16 bits: deeper patterns repeat as 16-bit ones.
    return 1u << std::min(config_.bits, 16u);
}

void Camera::BuildLine()
{
    // The pattern repeats every 2^bits pixels along a line, and line y of
    // frame f is line 0 of frame 0 moved on by 3y + f pixels: one line of
    // a period plus a width holds every line of every frame.
    const uint32_t samples = config_.colour == CameraColour::Rgb ? 3 : 1;
    const uint32_t sampleBytes = config_.bits <= 8 ? 1 : 2;
    const uint32_t pixels = Period() + config_.width;
    line_.resize(size_t(pixels) * samples * sampleBytes);
    uint8_t* out = line_.data();
    for (uint32_t x = 0; x < pixels; ++x)
        for (uint32_t c = 0; c < samples; ++c) {
            uint32_t v = PatternSample(config_, x, 0, c, 0);
            *out++ = static_cast<uint8_t>(v);
            if (sampleBytes == 2)
                *out++ = static_cast<uint8_t>(v >> 8);
        }
}

CameraFrame Camera::NextFrame()
{
    if (line_.empty())
        BuildLine();
    CameraFrame f;
    f.width = config_.width;
    f.height = config_.height;
    f.bytesPerPixel = BytesPerPixel();
    f.counter = next_++;
    const size_t lineBytes = size_t(f.width) * f.bytesPerPixel;
    const uint32_t period = Period();
    f.data.resize(lineBytes * f.height);
    for (uint32_t y = 0; y < f.height; ++y) {
        uint32_t shift = (3 * y + f.counter) & (period - 1);
        std::memcpy(f.data.data() + y * lineBytes, line_.data() + size_t(shift) * f.bytesPerPixel, lineBytes);
    }
    std::memcpy(f.data.data(), &f.counter, std::min<size_t>(sizeof f.counter, f.data.size()));
    return f;
}

bool FrameClock::Start(uint32_t periodMs, std::function<void()> tick)
{
    Stop();
    tick_ = std::move(tick);
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, nullptr, &FrameClock::Tick, this, periodMs, periodMs, WT_EXECUTEDEFAULT))
        return false;
    timer_ = timer;
    return true;
}

void FrameClock::Stop()
{
    if (timer_ == nullptr)
        return;
    DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
    timer_ = nullptr;
}

void FrameClock::Tick(void* self, unsigned char)
{
    auto* clock = static_cast<FrameClock*>(self);
    if (clock->tick_)
        clock->tick_();
}

} // namespace qvl::sim
