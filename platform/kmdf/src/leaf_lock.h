// A framework leaf lock (a device's I/O lock): held for a few dozen
// instructions, never across driver code or a wait. Taking a free one is one
// atomic step and releasing it a plain store; a thread finding it held
// yields the processor until it is free, then tries to take it again.
#pragma once

#include <atomic>
#include <thread>

namespace qvl::kmdf {

class LeafLock {
public:
    void lock()
    {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

} // namespace qvl::kmdf
