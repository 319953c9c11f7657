// Opening a board waits on the platform clock (its design load): while one
// of these lives, the platform clock is a manual clock that a helper thread
// moves on, so those waits pass at once; then the real clock again.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform_clock.h"

namespace qvltest {

class ClockTicker {
public:
    ClockTicker()
    {
        QvlClockUseManual(QvlClockNowMs());
        thread_ = std::thread([this] {
            while (!done_) {
                QvlClockAdvance(50);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    ~ClockTicker()
    {
        done_ = true;
        thread_.join();
        QvlClockUseReal();
    }
    ClockTicker(const ClockTicker&) = delete;
    ClockTicker& operator=(const ClockTicker&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace qvltest
