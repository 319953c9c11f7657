// Events: manual and auto reset, with time-outs on the manual clock.
#include "win32_test_util.h"

using EventTest = ManualClockTest;

TEST_F(EventTest, ManualResetStaysSignalledUntilReset)
{
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // A zero timeout only polls: the event starts unsignalled, so the wait times out at once.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // A second poll still succeeds because a satisfied wait does not reset a manual-reset event.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, ManualResetReleasesEveryWaiter)
{
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    BackgroundWait a([&] { return WaitForSingleObject(e, INFINITE); });
    BackgroundWait b([&] { return WaitForSingleObject(e, 500); });
    QvlClockAwaitSleepers(1);
    // The event stays signalled after the set, so a waiter that had not yet blocked also succeeds,
    // and b's 500 ms deadline cannot pass since the clock is never advanced.
    SetEvent(e);
    EXPECT_EQ(a.result(), WAIT_OBJECT_0);
    EXPECT_EQ(b.result(), WAIT_OBJECT_0);
}

TEST_F(EventTest, AutoResetReleasesOneWaiterPerSet)
{
    ScopedHandle e(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    // The event starts signalled, and this first poll consumes it, so the next poll times out.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

    BackgroundWait a([&] { return WaitForSingleObject(e, 100); });
    BackgroundWait b([&] { return WaitForSingleObject(e, 100); });
    QvlClockAwaitSleepers(2);
    SetEvent(e);
    // Exactly one waiter takes the set; the other times out at its deadline.
    while (!a.done() && !b.done()) std::this_thread::yield();
    QvlClockAdvance(100);
    DWORD ra = a.result(), rb = b.result();
    EXPECT_EQ((ra == WAIT_OBJECT_0) + (rb == WAIT_OBJECT_0), 1);
    EXPECT_EQ((ra == WAIT_TIMEOUT) + (rb == WAIT_TIMEOUT), 1);
    // The single set was consumed by one waiter, so the event is unsignalled again.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, TimedWaitExpiresOnlyAtItsDeadline)
{
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    BackgroundWait w([&] { return WaitForSingleObject(e, 100); });
    QvlClockAwaitSleepers(1);
    // At 99 ms the wait is one short of its deadline and must still be blocked; the next
    // millisecond ends it.
    QvlClockAdvance(99);
    EXPECT_FALSE(w.done());
    QvlClockAdvance(1);
    EXPECT_EQ(w.result(), WAIT_TIMEOUT);
}

TEST_F(EventTest, SetBeforeTheDeadlineEndsATimedWait)
{
    ScopedHandle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    BackgroundWait w([&] { return WaitForSingleObject(e, 100); });
    QvlClockAwaitSleepers(1);
    QvlClockAdvance(50);
    SetEvent(e);
    EXPECT_EQ(w.result(), WAIT_OBJECT_0);
    // The set was consumed by the waiter that it woke.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT); // consumed by the waiter
}

TEST_F(EventTest, InfiniteWaitIgnoresTheClock)
{
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    BackgroundWait w([&] { return WaitForSingleObject(e, INFINITE); });
    // Advancing the clock by almost 2^32 ms would expire any finite timeout, yet an INFINITE wait
    // stays blocked.
    QvlClockAdvance(0xFFFFFFF0u);
    EXPECT_FALSE(w.done());
    SetEvent(e);
    EXPECT_EQ(w.result(), WAIT_OBJECT_0);
}
