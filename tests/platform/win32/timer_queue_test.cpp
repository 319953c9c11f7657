// Timer queue: one-shot and periodic timers on the manual clock, the timer
// thread, and the three ways of deleting a timer.
#include <vector>

#include "win32_test_util.h"

namespace {

// What a timer's callback saw.
struct Record {
    std::atomic<int> calls{0};
    std::atomic<DWORD> threadId{0};
    std::atomic<bool> fired{false};
};

void CALLBACK count(PVOID p, BOOLEAN timerFired)
{
    auto* r = static_cast<Record*>(p);
    r->threadId = GetCurrentThreadId();
    r->fired = timerFired != 0;
    ++r->calls;
}

// A callback that announces itself, then holds until released.
struct Gate {
    ScopedHandle entered{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    ScopedHandle release{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
};

void CALLBACK holdAtGate(PVOID p, BOOLEAN)
{
    auto* g = static_cast<Gate*>(p);
    ++g->calls;
    SetEvent(g->entered);
    WaitForSingleObject(g->release, INFINITE);
    g->finished = true;
}

} // namespace

class TimerQueueTest : public ManualClockTest {
protected:
    HANDLE start(WAITORTIMERCALLBACK cb, PVOID p, DWORD due, DWORD period, ULONG flags = WT_EXECUTEINTIMERTHREAD)
    {
        HANDLE t = nullptr;
        EXPECT_TRUE(CreateTimerQueueTimer(&t, nullptr, cb, p, due, period, flags));
        return t;
    }
    // Starts a timer due now whose callback holds at the gate, and waits
    // until the callback is running.
    HANDLE startAtGate(Gate& g, DWORD period)
    {
        HANDLE t = start(holdAtGate, &g, 0, period);
        WaitForSingleObject(g.entered, INFINITE);
        return t;
    }
};

// Each case advances the clock in steps and checks the calls so far; the
// timer is deleted after the last step and must not fire again. A clock
// stepped 49 days on (as the tick count's wrap is tested) finds a periodic
// timer a billion periods behind: it fires for the last ones only, the step
// returns at once, and the timer keeps its phase.
TEST_F(TimerQueueTest, FiresAtItsDueTimesAndNeverAfterDelete)
{
    struct Step {
        DWORD advance;
        int calls;
    };
    constexpr DWORD k49Days = 49u * 24 * 3600 * 1000;
    constexpr int kCatchUp = 100; // the periods a timer that fell behind catches up at most
    struct Case {
        const char* name;
        DWORD due, period;
        ULONG flags;
        std::vector<Step> steps;
    } const cases[] = {
        {"one-shot", 100, 0, 0, {{99, 0}, {1, 1}, {10000, 1}}},
        {"periodic, missed periods all fire", 50, 100, 0, {{50, 1}, {99, 1}, {1, 2}, {1000, 12}}},
        {"periodic, 49 days on: the last periods fire, then on at the phase",
         5,
         10,
         0,
         {{k49Days + 3, kCatchUp}, {1, kCatchUp}, {1, kCatchUp + 1}, {10, kCatchUp + 2}}},
        {"due at once", 0, 0, 0, {{0, 1}, {100, 1}}},
        {"only once despite a period", 10, 10, WT_EXECUTEONLYONCE, {{100, 1}}},
    };
    for (const Case& c : cases) {
        Record r;
        HANDLE t = start(count, &r, c.due, c.period, c.flags);
        for (const Step& step : c.steps) {
            ASSERT_TRUE(finishesInTime([advance = step.advance] { QvlClockAdvance(advance); }))
                << c.name << " +" << step.advance;
            EXPECT_EQ(r.calls, step.calls) << c.name << " after +" << step.advance;
        }
        EXPECT_TRUE(r.fired) << c.name;
        EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, t, INVALID_HANDLE_VALUE)) << c.name;
        int const final = r.calls;
        QvlClockAdvance(1000);
        EXPECT_EQ(r.calls, final) << c.name;
    }
}

TEST_F(TimerQueueTest, CallbacksRunOnOneTimerThreadInDueOrder)
{
    std::vector<int> order;
    struct Step {
        std::vector<int>* order;
        int id;
    } steps[3] = {{&order, 1}, {&order, 2}, {&order, 3}};
    auto note = [](PVOID p, BOOLEAN) {
        auto* s = static_cast<Step*>(p);
        s->order->push_back(s->id);
    };
    Record a, b;
    HANDLE timers[] = {start(note, &steps[2], 30, 0), start(note, &steps[0], 10, 0), start(note, &steps[1], 20, 0),
                       start(count, &a, 5, 0), start(count, &b, 40, 0)};
    QvlClockAdvance(40);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.threadId, b.threadId);
    EXPECT_NE(a.threadId, GetCurrentThreadId());
    for (HANDLE t : timers) EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, t, INVALID_HANDLE_VALUE));
}

TEST_F(TimerQueueTest, BadArgumentsFail)
{
    Record r;
    HANDLE t = nullptr;
    struct Case {
        PHANDLE out;
        HANDLE queue;
        WAITORTIMERCALLBACK cb;
        DWORD error;
    } const cases[] = {
        {nullptr, nullptr, count, ERROR_INVALID_PARAMETER},
        {&t, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {&t, (HANDLE)0x1234, count, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CreateTimerQueueTimer(c.out, c.queue, c.cb, &r, 10, 0, 0));
        EXPECT_EQ(GetLastError(), c.error);
    }

    t = start(count, &r, 10, 0);
    EXPECT_FALSE(DeleteTimerQueueTimer((HANDLE)0x1234, t, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, t, (HANDLE)0x1234)); // not an event
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(t)); // a timer is not a kernel handle
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, t, nullptr));
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, t, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    QvlClockAdvance(10);
    EXPECT_EQ(r.calls, 0);
}

TEST_F(TimerQueueTest, BlockingDeleteWaitsForTheRunningCallback)
{
    Gate g;
    HANDLE t = startAtGate(g, 10);
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, t, INVALID_HANDLE_VALUE));
        EXPECT_TRUE(g.finished);
        deleted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let the delete reach its wait
    EXPECT_FALSE(deleted);
    SetEvent(g.release);
    deleter.join();
    QvlClockAdvance(100);
    EXPECT_EQ(g.calls, 1);
}

TEST_F(TimerQueueTest, NonBlockingDeleteReturnsAtOnceWhileTheCallbackRuns)
{
    Gate g;
    HANDLE t = startAtGate(g, 10);
    SetLastError(0);
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, t, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(g.finished);
    SetEvent(g.release);
    QvlClockAdvance(100); // returns once the callback has ended; no further calls
    EXPECT_EQ(g.calls, 1);
    EXPECT_TRUE(g.finished);
}

TEST_F(TimerQueueTest, CompletionEventIsSignalledWhenTheCallbackEnds)
{
    ScopedHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Gate g;
    HANDLE t = startAtGate(g, 0);
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, t, done));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
    SetEvent(g.release);
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(g.finished);

    // With no callback running the event is signalled at once.
    ScopedHandle idle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Record r;
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, start(count, &r, 100, 0), idle));
    EXPECT_EQ(WaitForSingleObject(idle, 0), WAIT_OBJECT_0);
}

TEST_F(TimerQueueTest, CallbackMayDeleteItsOwnTimer)
{
    struct Self {
        HANDLE timer = nullptr;
        std::atomic<int> calls{0};
        std::atomic<BOOL> deleted{FALSE};
    } self;
    auto cb = [](PVOID p, BOOLEAN) {
        auto* s = static_cast<Self*>(p);
        ++s->calls;
        s->deleted = DeleteTimerQueueTimer(nullptr, s->timer, INVALID_HANDLE_VALUE);
    };
    HANDLE t = nullptr;
    // The clock stands still until advanced, so the handle is stored first.
    ASSERT_TRUE(CreateTimerQueueTimer(&t, nullptr, cb, &self, 10, 10, 0));
    self.timer = t;
    QvlClockAdvance(100);
    EXPECT_EQ(self.calls, 1);
    EXPECT_TRUE(self.deleted);
}

TEST_F(TimerQueueTest, ACallbackBlockedInATimedWaitDoesNotHoldUpTheClock)
{
    ScopedHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    auto cb = [](PVOID p, BOOLEAN) {
        Sleep(50);
        SetEvent((HANDLE)p);
    };
    HANDLE t = start(cb, done.get(), 10, 0);
    // Each clock step and the wait are bounded in real time: a wrong clock
    // fails in seconds.
    ASSERT_TRUE(finishesInTime([] { QvlClockAdvance(10); })); // the callback now sleeps on the manual clock
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(finishesInTime([] { QvlClockAdvance(50); }));
    ASSERT_TRUE(signalledInTime(done));
    DeleteTimerQueueTimer(nullptr, t, INVALID_HANDLE_VALUE);
}

TEST(TimerQueueRealClock, OneShotFires)
{
    ScopedHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    auto cb = [](PVOID p, BOOLEAN) { SetEvent((HANDLE)p); };
    HANDLE t = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(&t, nullptr, cb, done.get(), 1, 0, 0));
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, t, INVALID_HANDLE_VALUE));
}
