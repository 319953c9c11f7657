// Acting as a person would: mouse and keys through the input router, then
// the window's thread settles.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "gdi/user/user_testapi.h"
#include "uitest_windows.h"

namespace uitest {

namespace {

// The virtual key and character of a character of typed text.
std::pair<UINT, char> keyOf(char c)
{
    switch (c) {
    case '\n':
        return {VK_RETURN, '\r'};
    case '\t':
        return {VK_TAB, '\t'};
    case '\b':
        return {VK_BACK, '\b'};
    case ' ':
        return {VK_SPACE, ' '};
    default:
        break;
    }
    if (isalnum((unsigned char)c)) return {(UINT)toupper((unsigned char)c), c};
    // Punctuation keys: codes outside the printable range, as on a keyboard.
    return {0xDE, c};
}

} // namespace

void settle(HWND hwnd)
{
    DWORD const thread = hwnd ? GetWindowThreadProcessId(hwnd, nullptr) : GetCurrentThreadId();
    if (thread == 0 || thread == GetCurrentThreadId())
        pump();
    else
        waitIdle(thread, 10000);
}

POINT centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

void mouseDown(POINT p) { QvlUiMouse(WM_LBUTTONDOWN, p.x, p.y); }
void mouseUp(POINT p) { QvlUiMouse(WM_LBUTTONUP, p.x, p.y); }
void mouseMove(POINT p) { QvlUiMouse(WM_MOUSEMOVE, p.x, p.y); }

// Each step settles before the next, as a person's hand is slower than the
// window: the down is handled (a capture taken) before the up is routed.
void clickAt(POINT p)
{
    HWND const under = WindowFromPoint(p);
    mouseMove(p);
    mouseDown(p);
    settle(under);
    mouseUp(p);
    settle(under);
}

void click(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    clickAt(centre(r));
}

void drag(POINT from, POINT to)
{
    HWND const under = WindowFromPoint(from);
    mouseMove(from);
    mouseDown(from);
    settle(under);
    mouseMove(to);
    settle(under);
    mouseUp(to);
    settle(under);
}

void key(UINT vk, unsigned modifiers, char character)
{
    HWND const target = GetActiveWindow();
    if (modifiers & kShift) QvlUiKey(VK_SHIFT, TRUE, 0);
    if (modifiers & kControl) QvlUiKey(VK_CONTROL, TRUE, 0);
    QvlUiKey(vk, TRUE, (UINT)(unsigned char)character);
    QvlUiKey(vk, FALSE, (UINT)(unsigned char)character);
    if (modifiers & kControl) QvlUiKey(VK_CONTROL, FALSE, 0);
    if (modifiers & kShift) QvlUiKey(VK_SHIFT, FALSE, 0);
    settle(target);
}

void typeKeys(const std::string& text)
{
    for (char c : text) {
        auto const [vk, character] = keyOf(c);
        key(vk, kNone, character);
    }
}

void type(HWND hwnd, const std::string& text)
{
    click(hwnd);
    typeKeys(text);
}

HWND focus(HWND hwnd)
{
    DWORD const thread = hwnd ? GetWindowThreadProcessId(hwnd, nullptr) : GetCurrentThreadId();
    return QvlUiFocusOf(thread);
}

bool runOn(HWND hwnd, std::function<void()> fn, DWORD timeoutMs)
{
    struct Job {
        std::function<void()> fn;
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    // The task holds its own reference: a time-out here never leaves it
    // pointing at a dead job.
    auto* ref = new std::shared_ptr<Job>(job);
    auto run = [](void* context) {
        std::unique_ptr<std::shared_ptr<Job>> j((std::shared_ptr<Job>*)context);
        (*j)->fn();
        std::lock_guard<std::mutex> lk((*j)->lock);
        (*j)->done = true;
        (*j)->cv.notify_all();
    };
    if (!QvlUiPostTask(hwnd, run, ref)) {
        delete ref;
        return false;
    }
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
        pump();
        return job->done;
    }
    std::unique_lock<std::mutex> lk(job->lock);
    return job->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return job->done; });
}

std::vector<HCURSOR> cursorHistory()
{
    std::vector<HCURSOR> out(QvlUiCursorHistory(nullptr, 0));
    out.resize(std::min(out.size(), QvlUiCursorHistory(out.data(), out.size())));
    return out;
}

void resetCursorHistory() { QvlUiCursorHistoryReset(); }

} // namespace uitest
