// The automation pump: dispatches on the calling thread until its queue is
// idle, and waits for another thread's queue to become idle.
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "gdi/user/user_testapi.h"
#include "uitest_windows.h"

namespace uitest {

namespace {

// The number of most recently dispatched messages kept for the report when the step bound runs
// out.
constexpr size_t kRemembered = 16;

// Formats one line per message: handle, name ("" when unknown), number in hex, then both
// parameters.
std::string describe(const MSG& m)
{
    const char* name = UiMessageName(m.message);
    char line[128];
    snprintf(line, sizeof line, "%p %s(0x%04x) %#lx %#lx\n", m.hwnd, name ? name : "", m.message,
             (unsigned long)m.wParam, (unsigned long)m.lParam);
    return line;
}

} // namespace

// Each step dispatches one message, or finds the queue empty and checks for idle. An empty but
// busy step still uses up the bound. WM_QUIT is not dispatched and returns its code. Only a run
// that uses up the bound fills lastMessages, with up to 16 lines, oldest first.
PumpResult pump(size_t stepBound)
{
    PumpResult r;
    std::deque<std::string> last;
    MSG m;
    for (size_t step = 0; step < stepBound; ++step) {
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            r.idle = QvlUiQueueIdle(GetCurrentThreadId()) != FALSE;
            if (r.idle) return r;
            continue;
        }
        if (m.message == WM_QUIT) {
            r.quit = true;
            r.quitCode = (int)m.wParam;
            return r;
        }
        // A nonzero filter answer means the message was consumed. It still counts as dispatched
        // and is remembered.
        if (!CallMsgFilterA(&m, 0)) { // a modal window's keys, a class library's pre-translation
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        ++r.dispatched;
        last.push_back(describe(m));
        if (last.size() > kRemembered) last.pop_front();
    }
    for (const auto& line : last) r.lastMessages += line;
    return r;
}

bool idle(DWORD threadId) { return QvlUiQueueIdle(threadId) != FALSE; }

// Polls every millisecond until the queue is idle or the deadline passes. With a timeout of 0, an
// idle queue is still found by the first check.
bool waitIdle(DWORD threadId, DWORD timeoutMs)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!QvlUiQueueIdle(threadId)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace uitest
