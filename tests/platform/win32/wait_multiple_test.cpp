// WaitForMultipleObjects: any and all, atomic wait-all, abandoned indices,
// bad arguments and time-outs.
#include <vector>

#include "win32_test_util.h"

// Each test gets three fresh auto-reset events on the manual clock. SetUp starts the clock before
// creating the events, and TearDown closes the events before restoring the clock.
class WaitMultipleTest : public ManualClockTest {
protected:
    void SetUp() override
    {
        ManualClockTest::SetUp();
        for (HANDLE& e : events) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override
    {
        for (HANDLE e : events) CloseHandle(e);
        ManualClockTest::TearDown();
    }
    // Auto-reset, so a wait that succeeds takes the signal. Tests use this to check what a wait
    // consumed.
    HANDLE events[3] = {}; // auto-reset, unsignalled
};

TEST_F(WaitMultipleTest, BadArgumentsFail)
{
    ScopedHandle closed(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // Released from the ScopedHandle so that the handle is closed only once, here, leaving a stale
    // value.
    HANDLE stale = closed.release();
    CloseHandle(stale);
    // One entry more than MAXIMUM_WAIT_OBJECTS allows.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, events[0]);
    HANDLE withStale[2] = {events[0], stale};
    // The same handle twice is a case only for wait-all, hence all is TRUE.
    HANDLE twice[2] = {events[0], events[0]};
    struct Case {
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } const cases[] = {
        {0, events, FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {2, withStale, FALSE, ERROR_INVALID_HANDLE},
        {2, twice, TRUE, ERROR_INVALID_PARAMETER},
    };
    // Each case uses a zero time-out and must fail at once. The count is streamed to name the case
    // that failed.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.count;
        EXPECT_EQ(GetLastError(), c.error) << c.count;
    }
}

TEST_F(WaitMultipleTest, AnyReturnsTheLowestSignalledIndexAndTakesOnlyIt)
{
    SetEvent(events[1]);
    SetEvent(events[2]);
    // With events 1 and 2 signalled, the lowest index, 1, is returned and only it is consumed. The
    // next call returns 2, and a third times out.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(WaitMultipleTest, AllTakesNothingUntilEveryObjectIsSignalled)
{
    SetEvent(events[0]);
    SetEvent(events[2]);
    // events[1] is unsignalled, so wait-all fails without touching 0 or 2.
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_TIMEOUT);
    // The partial wait consumed nothing.
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);
    // Signals events[0] again, since the single wait just before consumed it.
    SetEvent(events[0]);

    BackgroundWait w([&] { return WaitForMultipleObjects(3, events, TRUE, 100); });
    // Ensures the wait-all is blocked before events[1] completes the set.
    QvlClockAwaitSleepers(1);
    SetEvent(events[1]);
    EXPECT_EQ(w.result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT); // all three consumed
}

TEST_F(WaitMultipleTest, AllCompetesFairlyWithASingleWaiter)
{
    // A waiter for one event must be able to take it while a wait-all on it
    // and an unsignalled semaphore is pending.
    ScopedHandle sem(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    // The semaphore starts at 0 and is never released, so this wait-all can never complete.
    HANDLE pair[2] = {events[0], sem};
    BackgroundWait all([&] { return WaitForMultipleObjects(2, pair, TRUE, 100); });
    QvlClockAwaitSleepers(1);
    SetEvent(events[0]);
    // The single waiter takes the event even though a wait-all on it is pending. The wait-all then
    // times out at its 100 ms deadline.
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);
    QvlClockAdvance(100);
    EXPECT_EQ(all.result(), WAIT_TIMEOUT);
}

TEST_F(WaitMultipleTest, TimesOutAtTheDeadline)
{
    for (BOOL all : {FALSE, TRUE}) {
        BackgroundWait w([&] { return WaitForMultipleObjects(3, events, all, 250); });
        QvlClockAwaitSleepers(1);
        // At 249 of 250 ms the wait is still pending, and the last millisecond ends it, for both
        // any and all.
        QvlClockAdvance(249);
        EXPECT_FALSE(w.done());
        QvlClockAdvance(1);
        EXPECT_EQ(w.result(), WAIT_TIMEOUT);
    }
}

TEST_F(WaitMultipleTest, AbandonedMutexReportsItsIndex)
{
    ScopedHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    // takeAndEnd ends while holding the mutex, so it is abandoned once the thread handle is
    // signalled.
    ScopedHandle t(CreateThread(nullptr, 0, takeAndEnd, m.get(), 0, nullptr));
    WaitForSingleObject(t, INFINITE);
    HANDLE set[3] = {events[0], events[1], m};
    // The abandoned mutex at index 2 is reported as WAIT_ABANDONED_0 + 2 and is now owned by this
    // thread, so ReleaseMutex succeeds.
    EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_ABANDONED_0 + 2);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(WaitMultipleTest, AllWithAnAbandonedMutexReportsItAndTakesEverything)
{
    ScopedHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    ScopedHandle t(CreateThread(nullptr, 0, takeAndEnd, m.get(), 0, nullptr));
    WaitForSingleObject(t, INFINITE);
    SetEvent(events[0]);
    HANDLE set[2] = {events[0], m};
    // Wait-all reports the abandoned index, 1, and still consumes events[0], as the check that
    // follows confirms.
    EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), WAIT_ABANDONED_0 + 1);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(WaitMultipleTest, ThreadHandlesAreSignalledWhenTheThreadEnds)
{
    ScopedHandle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The thread blocks on go, so its handle stays unsignalled until go is set.
    auto body = [](LPVOID e) -> DWORD { return WaitForSingleObject((HANDLE)e, INFINITE); };
    ScopedHandle t(CreateThread(nullptr, 0, body, go.get(), 0, nullptr));
    HANDLE set[2] = {events[0], t};
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
}
