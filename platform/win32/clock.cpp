// The platform clock, real or manual, and the blocking primitive of the
// dispatcher that honours it.
#include <atomic>
#include <chrono>

#include "dispatcher.h"
#include "platform_clock.h"

namespace qvlplat {
namespace {

using Steady = std::chrono::steady_clock;

struct Sleeper {
    Waiter* waiter;
    uint64_t deadlineNs;
    bool counted; // an ordinary wait, not the timer thread's
};

// Fields marked (D) are guarded by the dispatcher lock.
struct ClockState {
    Steady::time_point const origin = Steady::now();
    std::atomic<bool> manual{false};
    std::atomic<bool> paced{false};
    std::atomic<uint64_t> manualNs{0};
    std::atomic<int64_t> realOffsetNs{0};  // platform time = offset + steady elapsed
    std::vector<Sleeper> sleepers;         // (D) threads blocked with a deadline
    std::condition_variable observer;      // (D) sleeper count or timer progress changed
    Waiter* timerWaiter = nullptr;         // (D) the timer thread, once it runs
    uint64_t timerCaughtUpNs = 0;          // (D) the timer queue has run all due by then
    Waiter* timerCallbackWaiter = nullptr; // (D) a timer callback blocked in a wait
};

ClockState& clockState()
{
    static ClockState* c = new ClockState;
    return *c;
}

thread_local bool t_onTimerThread = false;

int64_t steadyElapsedNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - clockState().origin).count();
}

Steady::time_point steadyFor(uint64_t platformNs)
{
    int64_t sinceOrigin = (int64_t)platformNs - clockState().realOffsetNs.load();
    if (sinceOrigin < 0) sinceOrigin = 0;
    return clockState().origin + std::chrono::nanoseconds(sinceOrigin);
}

// Wakes every thread whose deadline may have been reached, and the timer
// thread so that it reports its progress.
void wakeSleepers()
{
    for (const Sleeper& s : clockState().sleepers) s.waiter->wake();
    if (clockState().timerWaiter) clockState().timerWaiter->wake();
}

// Threads still blocked before their deadline (not those already woken).
int countedSleepers()
{
    uint64_t const now = clockNowNs();
    int n = 0;
    for (const Sleeper& s : clockState().sleepers) n += s.counted && !s.waiter->notified && s.deadlineNs > now ? 1 : 0;
    return n;
}

void removeSleeper(Waiter* w)
{
    auto& list = clockState().sleepers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->waiter == w) {
            list.erase(it);
            return;
        }
    }
}

} // namespace

uint64_t clockNowNs()
{
    ClockState& c = clockState();
    if (c.manual.load()) return c.manualNs.load();
    return (uint64_t)(c.realOffsetNs.load() + steadyElapsedNs());
}

bool clockPaced() { return clockState().manual.load() && clockState().paced.load(); }

uint64_t deadlineAfterMs(DWORD milliseconds)
{
    if (milliseconds == INFINITE) return kNoDeadline;
    return clockNowNs() + (uint64_t)milliseconds * 1000000u;
}

namespace {
std::atomic<BlockingWaitCheck> g_blockingWaitCheck{nullptr};
}

void setBlockingWaitCheck(BlockingWaitCheck check) { g_blockingWaitCheck.store(check); }

void checkBlockingWait()
{
    if (BlockingWaitCheck check = g_blockingWaitCheck.load()) check();
}

void clockBlock(DispatchGuard& lk, Waiter& w, uint64_t deadlineNs, BlockKind kind, const RealLimit& real)
{
    ClockState& c = clockState();
    bool const callbackWait = kind == BlockKind::Wait && t_onTimerThread;
    if (callbackWait) c.timerCallbackWaiter = &w;
    w.notified = false;
    if (deadlineNs != kNoDeadline) c.sleepers.push_back({&w, deadlineNs, kind == BlockKind::Wait});
    c.observer.notify_all();
    // A real limit counts once the platform deadline has passed: the wait
    // ends when both have.
    if (deadlineNs != kNoDeadline && !c.manual.load())
        w.cv.wait_until(lk, real ? std::max(*real, steadyFor(deadlineNs)) : steadyFor(deadlineNs));
    else if (real && deadlineNs != kNoDeadline && clockNowNs() >= deadlineNs)
        w.cv.wait_until(lk, *real);
    else
        w.cv.wait(lk);
    if (deadlineNs != kNoDeadline) removeSleeper(&w);
    if (callbackWait) c.timerCallbackWaiter = nullptr;
}

void clockTimerThreadStarted(Waiter* w) { clockState().timerWaiter = w; }

void clockTimerThreadCaughtUp(uint64_t nowNs)
{
    clockState().timerCaughtUpNs = nowNs;
    clockState().observer.notify_all();
}

bool clockOnTimerThread() { return t_onTimerThread; }

void clockMarkTimerThread() { t_onTimerThread = true; }

} // namespace qvlplat

using namespace qvlplat;

QVL_PLAT_API void QvlClockUseManual(ULONGLONG startMs)
{
    DispatchGuard lk(dispatcherLock());
    clockState().manualNs = startMs * 1000000u;
    clockState().manual = true;
    clockState().timerCaughtUpNs = 0;
    wakeSleepers();
}

QVL_PLAT_API void QvlClockUseReal(void)
{
    DispatchGuard lk(dispatcherLock());
    ClockState& c = clockState();
    if (!c.manual) return;
    int64_t const offset = (int64_t)c.manualNs.load() - steadyElapsedNs();
    if (offset > c.realOffsetNs.load()) c.realOffsetNs = offset;
    c.manual = false;
    c.paced = false;
    wakeSleepers();
}

QVL_PLAT_API void QvlClockSetPaced(BOOL paced) { clockState().paced = paced != FALSE; }

QVL_PLAT_API BOOL QvlClockIsManual(void) { return clockState().manual.load() ? TRUE : FALSE; }

QVL_PLAT_API void QvlClockAdvance(DWORD milliseconds)
{
    DispatchGuard lk(dispatcherLock());
    ClockState& c = clockState();
    if (!c.manual) return;
    c.manualNs += (uint64_t)milliseconds * 1000000u;
    wakeSleepers();
    if (t_onTimerThread) return;
    c.observer.wait(lk, [&c] {
        return !c.manual || !c.timerWaiter || c.timerCaughtUpNs >= c.manualNs.load() ||
               (c.timerCallbackWaiter && !c.timerCallbackWaiter->notified);
    });
}

QVL_PLAT_API ULONGLONG QvlClockNowMs(void) { return clockNowNs() / 1000000u; }

QVL_PLAT_API ULONGLONG QvlClockNowNs(void) { return clockNowNs(); }

QVL_PLAT_API void QvlClockAwaitSleepers(DWORD count)
{
    DispatchGuard lk(dispatcherLock());
    clockState().observer.wait(lk, [count] { return countedSleepers() >= (int)count; });
}
