// Mutexes: recursion, ownership, non-owner release and abandonment.
#include "win32_test_util.h"

namespace {

// A background wait for the mutex that releases it once taken.
std::function<DWORD()> takeAndRelease(HANDLE m, DWORD ms)
{
    return [m, ms] {
        DWORD r = WaitForSingleObject(m, ms);
        ReleaseMutex(m);
        return r;
    };
}

} // namespace

using MutexTest = ManualClockTest;

TEST_F(MutexTest, OwnerMayTakeItAgainAndReleasesAsOftenAsItTook)
{
    ScopedHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    for (int i = 0; i < 3; ++i) {
        std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); }).join();
        EXPECT_TRUE(ReleaseMutex(m));
    }
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        ReleaseMutex(m);
    }).join();
}

TEST_F(MutexTest, ReleaseByANonOwnerFailsAndLeavesTheOwnersCount)
{
    ScopedHandle m(CreateMutexA(nullptr, TRUE, nullptr));
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // count 2
    std::thread([&] {
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); }).join();
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(MutexTest, WaiterTimesOutWhileOwnedAndGetsItOnRelease)
{
    ScopedHandle m(CreateMutexA(nullptr, TRUE, nullptr));
    BackgroundWait late([&] { return WaitForSingleObject(m, 100); });
    QvlClockAwaitSleepers(1);
    QvlClockAdvance(100);
    EXPECT_EQ(late.result(), WAIT_TIMEOUT);

    BackgroundWait w(takeAndRelease(m, 100));
    QvlClockAwaitSleepers(1);
    ReleaseMutex(m);
    EXPECT_EQ(w.result(), WAIT_OBJECT_0);
}

// A paced clock runs ahead of the threads: a lock's waiter is not timed out
// by the clock alone while its holder is still within the real time-out.
TEST_F(MutexTest, UnderAPacedClockAWaitForALockLastsItsRealTimeToo)
{
    QvlClockSetPaced(TRUE);
    ScopedHandle m(CreateMutexA(nullptr, TRUE, nullptr));
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    BackgroundWait lock(takeAndRelease(m, 60000));
    BackgroundWait event([&] { return WaitForSingleObject(e, 100); });
    QvlClockAwaitSleepers(2);
    QvlClockAdvance(100000);
    EXPECT_EQ(event.result(), WAIT_TIMEOUT); // an event's wait keeps to the clock
    EXPECT_FALSE(lock.done());
    ReleaseMutex(m);
    EXPECT_EQ(lock.result(), WAIT_OBJECT_0);

    // Past both, the wait ends as usual.
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    auto const start = std::chrono::steady_clock::now();
    BackgroundWait late([&] { return WaitForSingleObject(m, 50); });
    QvlClockAwaitSleepers(1);
    QvlClockAdvance(50);
    EXPECT_EQ(late.result(), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    ReleaseMutex(m);
    QvlClockSetPaced(FALSE);
}

TEST_F(MutexTest, OwnerEndingAbandonsItAndTheNextWaitOwnsIt)
{
    ScopedHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    ScopedHandle t(CreateThread(nullptr, 0, takeAndEnd, m.get(), 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    ASSERT_EQ(code, WAIT_OBJECT_0); // the thread took the mutex and ended holding it

    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // abandoned only once
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(MutexTest, ABlockedWaiterIsWokenWithAbandoned)
{
    ScopedHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    ScopedHandle taken(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle end(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // A thread of the host (not CreateThread) holds the mutex and ends.
    std::thread owner([&] {
        WaitForSingleObject(m, 0);
        SetEvent(taken);
        WaitForSingleObject(end, INFINITE);
    });
    WaitForSingleObject(taken, INFINITE);
    BackgroundWait w(takeAndRelease(m, 1000));
    QvlClockAwaitSleepers(1);
    SetEvent(end);
    owner.join();
    EXPECT_EQ(w.result(), WAIT_ABANDONED);
}
