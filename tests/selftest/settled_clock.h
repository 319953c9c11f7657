// The clock of the tests that wait for a camera's frames: while one of these
// lives, the platform clock is a manual clock that a helper thread moves on
// one step at a time, each step only once the machine has settled: every
// interrupt raised so far has been serviced, and every listener (the event
// thread of an open board) has its event request kept at the driver again,
// so it has handed every event it took to the library. A frame therefore
// reaches the library at the platform time the camera sends it, however slow
// or busy the machine: a wait on the platform clock that outlasts a step and
// the camera's frame period sees the frame, on any machine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "device_io.h"
#include "platform_clock.h"
#include "sim/machine.h"

namespace selftest {

class SettledClock {
public:
    // listeners: the event requests kept at the drivers when nothing is
    // delivered (one for each open board); stepMs: the step, at most the
    // camera's frame period.
    explicit SettledClock(size_t listeners, DWORD stepMs = 5)
        : machine_(qvl::sim::Current()), listeners_(listeners), stepMs_(stepMs)
    {
        QvlClockUseManual(QvlClockNowMs());
        // A wait for a lock lasts its real time as well: a holder the busy
        // machine set aside is not taken for a dead one.
        QvlClockSetPaced(TRUE);
        thread_ = std::thread([this] { Run(); });
    }
    ~SettledClock()
    {
        done_ = true;
        thread_.join();
        QvlClockSetPaced(FALSE);
        QvlClockUseReal();
    }
    SettledClock(const SettledClock&) = delete;
    SettledClock& operator=(const SettledClock&) = delete;

    // Steps taken without the machine settled (see kSettleLimit).
    unsigned Unsettled() const { return unsettled_.load(); }

private:
    // A settling that takes longer than this in real time is taken for one
    // that waits for the clock itself (a listener blocked behind a thread
    // that sleeps on the platform clock): the clock steps on all the same
    // and the step is counted.
    static constexpr std::chrono::seconds kSettleLimit{10};

    void Run()
    {
        while (!done_) {
            if (!Settle() && !done_) ++unsettled_;
            QvlClockAdvance(stepMs_);
            // Room for the threads the step woke, on a machine of few cores.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    bool Settle()
    {
        const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
        for (;;) {
            if (machine_) machine_->DrainInterrupts();
            if (qvl::dev::KeptRequestCount() >= listeners_) return true;
            if (done_ || std::chrono::steady_clock::now() >= limit) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    std::shared_ptr<qvl::sim::Machine> machine_;
    size_t listeners_;
    DWORD stepMs_;
    std::atomic<bool> done_{false};
    std::atomic<unsigned> unsettled_{0};
    std::thread thread_;
};

} // namespace selftest
