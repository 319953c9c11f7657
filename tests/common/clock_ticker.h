// Opening a board waits on the platform clock (its design load): while one
// of these lives, the platform clock is a manual clock that a helper thread
// moves on, so those waits pass at once; afterwards the real clock runs again,
// or the manual clock stands where the ticker left it.
//
// A ticker given a settling condition takes each step only once it holds
// (the machine's threads have done what the last step made due), so what a
// test waits for arrives at its platform time however busy the machine.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform_clock.h"

namespace qvltest {

class ClockTicker {
public:
    enum class Then { RealClock, StandingClock };
    using Settled = std::function<bool()>;

    explicit ClockTicker(ULONGLONG startMs = QvlClockNowMs(), Then then = Then::RealClock)
        : ClockTicker(nullptr, startMs, then)
    { }
    // settled: polled before each step until it holds; a step whose
    // settling outlasts kSettleLimit of real time is taken all the same (a
    // thread may wait for the clock itself) and counted.
    explicit ClockTicker(Settled settled, ULONGLONG startMs = QvlClockNowMs(), Then then = Then::RealClock)
        : then_(then), settled_(std::move(settled))
    {
        QvlClockUseManual(startMs);
        QvlClockSetPaced(TRUE);
        thread_ = std::thread([this] {
            // Fifty times the real pace: a wait of seconds passes in tens of
            // milliseconds. A wait for a lock lasts its real time as well
            // (a paced clock), so that a holder a busy machine set aside is
            // not taken for a dead one.
            while (!done_) {
                if (!Settle() && !done_) ++unsettled_;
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

    // Steps taken without the settling condition holding.
    unsigned Unsettled() const { return unsettled_.load(); }

private:
    static constexpr std::chrono::seconds kSettleLimit{10};

    bool Settle()
    {
        if (!settled_) return true;
        const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
        while (!settled_()) {
            if (done_ || std::chrono::steady_clock::now() >= limit) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

    Then then_;
    Settled settled_;
    std::atomic<bool> done_{false};
    std::atomic<unsigned> unsettled_{0};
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
