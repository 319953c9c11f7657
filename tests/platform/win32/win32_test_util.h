// Helpers shared by the Win32 subset's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform_clock.h"
#include "win32.h"

// Closes a handle when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = nullptr) : h_(h) { }
    ~ScopedHandle()
    {
        if (h_) CloseHandle(h_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return h_; }
    operator HANDLE() const { return h_; }
    HANDLE release()
    {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }

private:
    HANDLE h_;
};

// Every test of this fixture runs on the manual clock, standing at 1000 ms.
class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { QvlClockUseManual(1000); }
    void TearDown() override { QvlClockUseReal(); }
};

// How long, in real time, a test waits for a step that should finish at
// once: a platform clock that does not move as it should then fails the
// test in seconds instead of hanging it. Real time, not the platform clock,
// since tests stop that clock.
constexpr std::chrono::milliseconds kRealTimeBound{5000};

// What a thread left behind by a test shares with it.
struct BackgroundState {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    DWORD result = 0xDEADu;
    DWORD error = 0;

    bool awaitDone(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [this] { return done; });
    }
};

// Runs a wait on another thread; done() tells whether it has returned.
// result() waits for it at most kRealTimeBound; a wait that never returns
// fails the test (its result reads 0xDEAD) and its thread is left behind.
class BackgroundWait {
public:
    explicit BackgroundWait(std::function<DWORD()> wait) : state_(std::make_shared<BackgroundState>())
    {
        thread_ = std::thread([state = state_, wait] {
            DWORD r = wait();
            DWORD e = GetLastError();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = r;
            state->error = e;
            state->done = true;
            state->changed.notify_all();
        });
    }
    ~BackgroundWait()
    {
        if (!thread_.joinable()) return;
        // After a failure a wait may never return: give it a moment only.
        auto bound = ::testing::Test::HasFailure() ? std::chrono::milliseconds(100) : kRealTimeBound;
        if (state_->awaitDone(bound))
            thread_.join();
        else
            thread_.detach();
    }
    bool done() const
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->done;
    }
    DWORD result()
    {
        if (!state_->awaitDone(kRealTimeBound))
            ADD_FAILURE() << "the wait did not return within " << kRealTimeBound.count() << " ms of real time";
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->result;
    }
    DWORD error() const
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->error;
    }

private:
    std::shared_ptr<BackgroundState> state_;
    std::thread thread_;
};

// Runs a step on a thread of its own and waits for it at most kRealTimeBound;
// false when it did not finish (its thread is then left behind). For the
// clock steps that block: ASSERT_TRUE(finishesInTime([] { QvlClockAwaitSleepers(2); })).
inline bool finishesInTime(std::function<void()> step)
{
    auto state = std::make_shared<BackgroundState>();
    std::thread([state, step] {
        step();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->changed.notify_all();
    }).detach();
    return state->awaitDone(kRealTimeBound);
}

// Whether the object is signalled within kRealTimeBound, asked without a
// time-out so that the platform clock plays no part.
inline bool signalledInTime(HANDLE h)
{
    auto end = std::chrono::steady_clock::now() + kRealTimeBound;
    do {
        if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Thread body: takes the mutex passed as parameter and ends holding it.
inline DWORD WINAPI takeAndEnd(LPVOID mutex) { return WaitForSingleObject((HANDLE)mutex, 0); }
