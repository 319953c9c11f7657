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

CameraFrame Camera::NextFrame()
{
    CameraFrame f;
    f.width = config_.width;
    f.height = config_.height;
    const uint32_t samples = config_.colour == CameraColour::Rgb ? 3 : 1;
    const uint32_t sampleBytes = config_.bits <= 8 ? 1 : 2;
    f.bytesPerPixel = samples * sampleBytes;
    f.counter = next_++;
    f.data.resize(size_t(f.width) * f.height * f.bytesPerPixel);
    uint8_t* out = f.data.data();
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x)
            for (uint32_t c = 0; c < samples; ++c) {
                uint32_t v = PatternSample(config_, x, y, c, f.counter);
                *out++ = static_cast<uint8_t>(v);
                if (sampleBytes == 2)
                    *out++ = static_cast<uint8_t>(v >> 8);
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
