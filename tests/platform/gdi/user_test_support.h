// Shared pieces of the window tests: a recording window class, a manual
// clock fixture, and a thread that owns windows and runs tasks on request.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uitest.h"
#include "uitest_windows.h"
#include "win32/platform_clock.h"
#include "winui.h"

namespace usertest {

// A message a recording window received.
struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    DWORD thread;
};

// The log of the recording class (one per process; tests clear it).
class Log {
public:
    static Log& get()
    {
        static Log log;
        return log;
    }
    void add(const Seen& s)
    {
        std::lock_guard<std::mutex> lk(lock_);
        seen_.push_back(s);
    }
    std::vector<Seen> take()
    {
        std::lock_guard<std::mutex> lk(lock_);
        std::vector<Seen> out;
        out.swap(seen_);
        return out;
    }
    // The messages of the given kinds, in order, as names.
    std::vector<std::string> names(const std::vector<UINT>& kinds)
    {
        std::vector<std::string> out;
        for (const Seen& s : take())
            for (UINT k : kinds)
                if (s.message == k) out.push_back(UiMessageName(k));
        return out;
    }

private:
    std::mutex lock_;
    std::vector<Seen> seen_;
};

// Records every message; WM_USER+1 answers wParam * 2; other messages go to
// DefWindowProcA.
inline LRESULT CALLBACK recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Log::get().add(Seen{hwnd, message, wParam, GetCurrentThreadId()});
    if (message == WM_USER + 1) return (LRESULT)(wParam * 2);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Registers a class of the given procedure (once per name).
inline void registerClass(const char* name, WNDPROC proc)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

inline const char* recordingClass()
{
    static const char* name = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = recordingProc;
        wc.lpszClassName = "UserTestRecorder";
        wc.cbWndExtra = 16;
        RegisterClassA(&wc);
        return "UserTestRecorder";
    }();
    return name;
}

inline HWND makeTop(const char* caption = "top", DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE)
{
    return CreateWindowExA(0, recordingClass(), caption, style, 10, 10, 200, 150, nullptr, nullptr, nullptr, nullptr);
}

inline HWND makeChild(HWND parent, int id, DWORD style = WS_CHILD | WS_VISIBLE)
{
    return CreateWindowExA(0, recordingClass(), "child", style, 5, 5, 50, 40, parent, (HMENU)(LONG_PTR)id, nullptr,
                           nullptr);
}

// Drains the calling thread's queue (dispatching) so a test starts clean.
inline void drain() { uitest::pump(); }

// Tests that run on the manual clock.
class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { QvlClockUseManual(1000); }
    void TearDown() override { QvlClockUseReal(); }
};

// A thread of its own that owns windows: runs tasks given to it, and
// between tasks neither pumps nor blocks in the layer, so what is posted to
// its windows stays queued until a task retrieves it.
class UiThread {
public:
    UiThread()
    {
        thread_ = std::thread([this] { loop(); });
        run([this] { id_ = GetCurrentThreadId(); });
    }
    ~UiThread() { stop(); }

    // Runs fn on the thread and waits for it.
    void run(std::function<void()> fn)
    {
        std::unique_lock<std::mutex> lk(lock_);
        task_ = std::move(fn);
        cv_.notify_all();
        cv_.wait(lk, [this] { return !task_; });
    }
    // Starts fn on the thread without waiting; finish() waits for it.
    void start(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lk(lock_);
        task_ = std::move(fn);
        cv_.notify_all();
    }
    void finish()
    {
        std::unique_lock<std::mutex> lk(lock_);
        cv_.wait(lk, [this] { return !task_; });
    }
    // Ends the thread: its windows die with it.
    void stop()
    {
        if (!thread_.joinable()) return;
        {
            std::unique_lock<std::mutex> lk(lock_);
            cv_.wait(lk, [this] { return !task_; });
            quit_ = true;
            cv_.notify_all();
        }
        thread_.join();
    }
    DWORD id() const { return id_; }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lk(lock_);
        for (;;) {
            cv_.wait(lk, [this] { return quit_ || task_; });
            if (quit_) return;
            auto fn = task_;
            lk.unlock();
            fn();
            lk.lock();
            task_ = nullptr;
            cv_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable cv_;
    std::function<void()> task_;
    bool quit_ = false;
    DWORD id_ = 0;
    std::thread thread_;
};

} // namespace usertest
