// Opening a board waits on the platform clock (its design load): while one
// of these lives, the platform clock is a manual clock that a helper thread
// moves on, so those waits pass at once; afterwards the real clock runs again,
// or the manual clock stands where the ticker left it.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform_clock.h"

namespace qvltest {

class ClockTicker {
public:
    enum class Then { RealClock, StandingClock };

    explicit ClockTicker(ULONGLONG startMs = QvlClockNowMs(), Then then = Then::RealClock) : then_(then)
    {
        QvlClockUseManual(startMs);
        QvlClockSetPaced(TRUE);
        thread_ = std::thread([this] {
            // Fifty times the real pace: a wait of seconds passes in tens of
            // milliseconds. A wait for a lock lasts its real time as well
            // (a paced clock), so that a holder a busy machine set aside is
            // not taken for a dead one.
            while (!done_) {
                QvlClockAdvance(5);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    ~ClockTicker()
    {
        done_ = true;
        thread_.join();
        QvlClockSetPaced(FALSE);
        if (then_ == Then::RealClock) QvlClockUseReal();
    }
    ClockTicker(const ClockTicker&) = delete;
    ClockTicker& operator=(const ClockTicker&) = delete;

private:
    Then then_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Runs fn under a ticking clock (the real clock runs again afterwards) and
// returns what fn returns.
template <typename Fn> auto WhileTicking(Fn fn)
{
    ClockTicker ticker;
    return fn();
}

} // namespace qvltest
