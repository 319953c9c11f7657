// The framework's leaf lock: one thread inside at a time, however many wait.
#include "kmdf/src/leaf_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(LeafLockTest, LetsOneThreadInAtATime)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    qvl::kmdf::LeafLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long counter = 0; // the lock's to guard
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<qvl::kmdf::LeafLock> hold(lock);
                if (inside.fetch_add(1) != 0) ++overlaps;
                long seen = counter;
                // Now and then the holder gives the processor away, so that
                // the others find the lock held and wait.
                if (i % 64 == 0) std::this_thread::yield();
                counter = seen + 1;
                inside.fetch_sub(1);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0) << "a waiter came in while another thread held the lock";
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

} // namespace
