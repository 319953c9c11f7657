// Helpers shared by the Win32 subset's tests.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform_clock.h"
#include "win32.h"

// Closes a handle when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = nullptr) : h_(h) {}
    ~ScopedHandle()
    {
        if (h_)
            CloseHandle(h_);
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

// Runs a wait on another thread; done() tells whether it has returned.
class BackgroundWait {
public:
    explicit BackgroundWait(std::function<DWORD()> wait)
        : thread_([this, wait] {
              result_ = wait();
              error_ = GetLastError();
              done_ = true;
          })
    {
    }
    ~BackgroundWait()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_; }
    DWORD result()
    {
        thread_.join();
        return result_;
    }
    DWORD error() const { return error_; }

private:
    std::atomic<DWORD> result_{0xDEADu};
    std::atomic<DWORD> error_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Thread body: takes the mutex passed as parameter and ends holding it.
inline DWORD WINAPI takeAndEnd(LPVOID mutex) { return WaitForSingleObject((HANDLE)mutex, 0); }
