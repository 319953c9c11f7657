// Internal: the dispatcher behind every kernel object of the Win32 subset.
//
// One lock (the dispatcher lock) guards the state of every waitable object,
// every thread record, the manual clock and the timer queue, so that a wait
// on several objects can test and take them all atomically, as the kernel's
// dispatcher does. Each thread blocks on its own condition variable; an
// object whose state changes wakes the threads registered on it, and the
// clock wakes the threads whose time-out it may have reached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "win32.h"

namespace qvlplat {

class ThreadObject;

// The dispatcher lock. Never taken while a caller's callback runs.
std::mutex& dispatcherLock();
using DispatchGuard = std::unique_lock<std::mutex>;

// A thread blocked in the dispatcher. wake() is called under the
// dispatcher lock; notified stays set until the thread blocks again, so the
// manual clock can tell a thread that is still blocked from one that is
// about to run.
struct Waiter {
    std::condition_variable cv;
    bool notified = false;
    void wake()
    {
        notified = true;
        cv.notify_one();
    }
};

// Base of every object a handle can refer to. Waitable objects answer the
// wait queries under the dispatcher lock; others (device files, ...) leave
// them as they are.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;

    virtual bool waitable() const { return false; }
    // Would a wait by thread be satisfied now?
    virtual bool signalledFor(const ThreadObject&) const { return false; }
    // Takes the object for thread after signalledFor said yes (resets an
    // auto-reset event, takes a semaphore unit or mutex ownership). Returns
    // true when the thread took an abandoned mutex.
    virtual bool acquire(ThreadObject&) { return false; }
    // A lock: its holder lets it go when it has run its course.
    virtual bool isLock() const { return false; }
    // One handle to the object is being closed (the dispatcher lock is not
    // held). FALSE with the last error set fails CloseHandle.
    virtual BOOL closeHandle() { return TRUE; }

    // Waiter registration and wake-up, under the dispatcher lock.
    void addWaiter(Waiter* w);
    void removeWaiter(Waiter* w);
    void wakeWaiters();

private:
    std::vector<Waiter*> waiters_;
};

// Clock ------------------------------------------------------------------

// Platform time in nanoseconds since the clock's start (real or manual).
uint64_t clockNowNs();
constexpr uint64_t kNoDeadline = UINT64_MAX;
uint64_t deadlineAfterMs(DWORD milliseconds);
// Whether a helper paces the manual clock (QvlClockSetPaced).
bool clockPaced();

// Why a thread blocks: an ordinary wait (timed waits count as sleepers of
// the manual clock), or the timer thread waiting for its next due timer.
enum class BlockKind { Wait, TimerLoop };

// Blocks the calling thread on w until it is woken or, roughly, until the
// deadline (platform time) passes; the caller re-checks its condition and
// the time. lk holds the dispatcher lock. A real limit, when given, is a
// second deadline in real time that must pass as well.
using RealLimit = std::optional<std::chrono::steady_clock::time_point>;
void clockBlock(DispatchGuard& lk, Waiter& w, uint64_t deadlineNs, BlockKind kind, const RealLimit& real = {});

// Called (dispatcher lock held) by checkBlockingWait when a wait or a sleep
// may block, whether or not its time-out passes before it does: the kernel
// framework checks there that no thread blocks at an execution level that
// forbids it. Null: no check.
using BlockingWaitCheck = void (*)();
void setBlockingWaitCheck(BlockingWaitCheck check);
void checkBlockingWait();

// Timer-thread bookkeeping used by the manual clock to know when the timer
// queue has caught up with an advance (dispatcher lock held).
void clockTimerThreadCaughtUp(uint64_t nowNs);
void clockTimerThreadStarted(Waiter* timerWaiter);
bool clockOnTimerThread();
void clockMarkTimerThread();

// Waits ------------------------------------------------------------------

// The wait core: waits on objects (any or all) for milliseconds; returns a
// WAIT_* value and sets the last error on WAIT_FAILED.
DWORD waitForObjects(const std::vector<std::shared_ptr<Object>>& objects, bool waitAll, DWORD milliseconds);

} // namespace qvlplat
