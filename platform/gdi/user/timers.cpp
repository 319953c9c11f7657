// Timers on the platform clock: WM_TIMER is synthesised by retrieval when
// a timer is due (paint and posted messages come first).
#include <algorithm>

#include "user_internal.h"
#include "win32/platform_clock.h"

namespace qvlui {

namespace {

// Shorter elapses, 0 included, are raised to this, so SetTimer with elapse 0 gets a period of 10
// ms.
constexpr UINT kMinimumElapse = 10;
constexpr UINT_PTR kFirstThreadTimerId = 0x7F00;

// The id handed to the next thread timer, one that has no window.
UINT_PTR g_nextThreadTimer = kFirstThreadTimerId; // g_idLock
std::mutex g_idLock;

UINT_PTR newThreadTimerId()
{
    std::lock_guard<std::mutex> lk(g_idLock);
    UINT_PTR const id = g_nextThreadTimer++;
    // Once the counter wraps past the largest UINT_PTR to 0, counting starts again at
    // kFirstThreadTimerId, so 0 is never handed out.
    if (g_nextThreadTimer == 0) g_nextThreadTimer = kFirstThreadTimerId;
    return id;
}

} // namespace

DWORD msUntilNextTimer(Queue& q, uint64_t nowMs)
{
    uint64_t next = UINT64_MAX;
    for (const Timer& t : q.timers) next = std::min(next, t.dueMs);
    if (next == UINT64_MAX) return INFINITE;
    if (next <= nowMs) return 0;
    // Clamped below INFINITE so that a distant deadline is still a finite wait; with a timer due
    // at 1500 and now at 1000 this gives 500.
    return (DWORD)std::min<uint64_t>(next - nowMs, INFINITE - 1);
}

bool timerProcKnown(HWND hwnd, UINT_PTR id, TIMERPROC proc)
{
    // Only the calling thread's queue is searched, and hwnd, id and proc must all match one timer.
    QueuePtr q = currentQueueIfAny();
    if (!q) return false;
    std::lock_guard<std::mutex> lk(q->lock);
    return std::any_of(q->timers.begin(), q->timers.end(),
                       [&](const Timer& t) { return t.hwnd == hwnd && t.id == id && t.proc == proc; });
}

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    // An armed fault answers with its forced value and sets no timer.
    if (int64_t forced; callFaulted("SetTimer", forced)) return (UINT_PTR)forced;
    QueuePtr q;
    if (hwnd != nullptr) {
        UserGuard ul(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (UINT_PTR)0);
        // Only the window's own thread may set its timers; the timer goes on that window's queue.
        if (!isOwnThreadLocked(w)) return fail(ERROR_ACCESS_DENIED, (UINT_PTR)0);
        q = w->queue;
    } else {
        q = currentQueue();
        if (!q) return fail(ERROR_NOT_ENOUGH_MEMORY, (UINT_PTR)0);
        // A thread timer ignores the id passed in and gets a fresh one.
        id = newThreadTimerId();
    }
    elapse = std::max(elapse, kMinimumElapse);
    uint64_t const due = QvlClockNowMs() + elapse;
    {
        std::lock_guard<std::mutex> lk(q->lock);
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        // A timer with the same hwnd and id is replaced, which restarts its due time.
        if (it != q->timers.end())
            *it = Timer{hwnd, id, elapse, due, proc};
        else
            q->timers.push_back(Timer{hwnd, id, elapse, due, proc});
    }
    wakeQueue(*q); // a waiting GetMessageA takes the new deadline
    // A window timer set with id 0 answers 1, because 0 is the failure result.
    return hwnd != nullptr && id == 0 ? 1 : id;
}

QVL_PLAT_API BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    // Only the calling thread's timers can be killed.
    QueuePtr q = currentQueueIfAny();
    if (!q) return fail(ERROR_TIMER_NOT_FOUND, FALSE);
    std::lock_guard<std::mutex> lk(q->lock);
    auto it =
        std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) return fail(ERROR_TIMER_NOT_FOUND, FALSE);
    q->timers.erase(it);
    return TRUE;
}
