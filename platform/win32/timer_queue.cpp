// The default timer queue: one timer thread runs every callback, in due
// order, on the platform clock.
#include <map>
#include <thread>

#include <sys/prctl.h>

#include "handle_table.h"
#include "sync_objects.h"

namespace qvlplat {
namespace {

struct Timer {
    WAITORTIMERCALLBACK callback;
    PVOID parameter;
    uint64_t dueNs;
    uint64_t periodNs;                       // 0: one-shot
    bool armed = true;                       // false once a one-shot has fired or the timer is deleted
    std::shared_ptr<EventObject> completion; // set when a deleted timer's callback ends
};

// All fields under the dispatcher lock.
struct TimerQueue {
    std::map<HANDLE, std::shared_ptr<Timer>> timers;
    std::shared_ptr<Timer> running; // the timer whose callback runs now
    std::condition_variable callbackDone;
    Waiter waiter; // the timer thread's
    bool threadStarted = false;
};

TimerQueue& queue()
{
    static TimerQueue* q = new TimerQueue;
    return *q;
}

std::shared_ptr<Timer> nextArmed(TimerQueue& q)
{
    std::shared_ptr<Timer> next;
    for (const auto& [handle, t] : q.timers) {
        if (t->armed && (!next || t->dueNs < next->dueNs)) next = t;
    }
    return next;
}

// A periodic timer fires once for each period that has passed, also when
// it fell behind (a busy machine, a clock stepped on by hand), but for the
// last kCatchUpPeriods of them at most: a clock that jumps days on meets a
// short burst, not one call for every period it missed.
constexpr uint64_t kCatchUpPeriods = 100;

// The due time after the one firing now, on the timer's phase.
void scheduleNext(Timer& t, uint64_t now)
{
    uint64_t const passed = (now - t.dueNs) / t.periodNs; // later due times already reached
    if (passed >= kCatchUpPeriods) t.dueNs += (passed - kCatchUpPeriods + 1) * t.periodNs;
    t.dueNs += t.periodNs;
}

// Runs one due timer's callback without the dispatcher lock.
void fire(DispatchGuard& lk, TimerQueue& q, const std::shared_ptr<Timer>& t, uint64_t now)
{
    q.running = t;
    if (t->periodNs != 0)
        scheduleNext(*t, now);
    else
        t->armed = false;
    lk.unlock();
    try {
        t->callback(t->parameter, TRUE);
    } catch (...) { }
    lk.lock();
    q.running.reset();
    if (t->completion) t->completion->set();
    q.callbackDone.notify_all();
}

[[noreturn]] void timerThread()
{
    clockMarkTimerThread();
    // Wake at the due time to the microsecond rather than the host's default
    // slack of 50: the simulated serial lines time characters by it.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    TimerQueue& q = queue();
    DispatchGuard lk(dispatcherLock());
    for (;;) {
        uint64_t const now = clockNowNs();
        std::shared_ptr<Timer> next = nextArmed(q);
        if (next && next->dueNs <= now) {
            fire(lk, q, next, now);
            continue;
        }
        clockTimerThreadCaughtUp(now);
        clockBlock(lk, q.waiter, next ? next->dueNs : kNoDeadline, BlockKind::TimerLoop);
    }
}

// Starts the timer thread on first use (dispatcher lock held).
void ensureTimerThread(TimerQueue& q)
{
    if (q.threadStarted) return;
    std::thread(timerThread).detach();
    q.threadStarted = true;
    clockTimerThreadStarted(&q.waiter);
}

// Completes the delete of a timer whose callback is running now.
BOOL deleteRunning(DispatchGuard& lk, TimerQueue& q, const std::shared_ptr<Timer>& t, HANDLE completionEvent,
                   std::shared_ptr<EventObject> event)
{
    if (completionEvent == INVALID_HANDLE_VALUE) {
        // The callback deleting its own timer must not wait for itself.
        if (!clockOnTimerThread()) q.callbackDone.wait(lk, [&] { return q.running != t; });
        return TRUE;
    }
    t->completion = std::move(event);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

} // namespace
} // namespace qvlplat

using namespace qvlplat;

namespace qvlplat {
namespace {

// Adds a timer of the default queue; due: kNoDeadline leaves it disarmed.
BOOL addTimer(PHANDLE timer, WAITORTIMERCALLBACK callback, PVOID parameter, uint64_t dueNs, uint64_t periodNs)
{
    if (timer == nullptr || callback == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        auto t = std::make_shared<Timer>();
        t->callback = callback;
        t->parameter = parameter;
        t->dueNs = dueNs;
        t->periodNs = periodNs;
        t->armed = dueNs != kNoDeadline;
        HANDLE h = handleNewValue();
        TimerQueue& q = queue();
        DispatchGuard lk(dispatcherLock());
        ensureTimerThread(q);
        q.timers.emplace(h, std::move(t));
        clockTimerThreadCaughtUp(0); // not caught up until it has seen the new timer
        q.waiter.wake();
        *timer = h;
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// The default queue's timer of a handle (dispatcher lock held), or the end
// with ERROR_INVALID_HANDLE set.
auto findTimer(TimerQueue& q, HANDLE timer)
{
    auto it = q.timers.find(timer);
    if (it == q.timers.end()) SetLastError(ERROR_INVALID_HANDLE);
    return it;
}

} // namespace
} // namespace qvlplat

QVL_PLAT_API BOOL CreateTimerQueueTimer(PHANDLE timer, HANDLE timerQueue, WAITORTIMERCALLBACK callback, PVOID parameter,
                                        DWORD dueTime, DWORD period, ULONG flags)
{
    if (timerQueue != nullptr) { // only the default queue exists
        SetLastError(timer == nullptr || callback == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return addTimer(timer, callback, parameter, deadlineAfterMs(dueTime),
                    (flags & WT_EXECUTEONLYONCE) ? 0 : (uint64_t)period * 1000000u);
}

QVL_PLAT_API BOOL QvlCreateFineTimer(PHANDLE timer, WAITORTIMERCALLBACK callback, PVOID parameter)
{
    return addTimer(timer, callback, parameter, kNoDeadline, 0);
}

QVL_PLAT_API BOOL QvlArmFineTimer(HANDLE timer, ULONGLONG dueNs)
{
    TimerQueue& q = queue();
    DispatchGuard lk(dispatcherLock());
    auto it = findTimer(q, timer);
    if (it == q.timers.end()) return FALSE;
    it->second->dueNs = dueNs;
    it->second->armed = true;
    clockTimerThreadCaughtUp(0); // not caught up until it has seen the new due time
    q.waiter.wake();
    return TRUE;
}

QVL_PLAT_API BOOL DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent)
{
    if (timerQueue != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return noThrow(FALSE, [&] {
        std::shared_ptr<EventObject> event;
        if (completionEvent != nullptr && completionEvent != INVALID_HANDLE_VALUE) {
            event = handleLookupAs<EventObject>(completionEvent);
            if (!event) return FALSE;
        }
        TimerQueue& q = queue();
        DispatchGuard lk(dispatcherLock());
        auto it = findTimer(q, timer);
        if (it == q.timers.end()) return FALSE;
        std::shared_ptr<Timer> t = std::move(it->second);
        q.timers.erase(it);
        t->armed = false;
        if (q.running == t) return deleteRunning(lk, q, t, completionEvent, std::move(event));
        if (event) event->set();
        return TRUE;
    });
}
