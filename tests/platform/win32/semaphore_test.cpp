// Semaphores: counts, the maximum, and bad parameters.
#include "win32_test_util.h"

namespace {

// Takes units with zero time-outs until none is left.
int drain(HANDLE s)
{
    // Each zero-time-out wait that succeeds takes one unit, so the result is the count the
    // semaphore held.
    int n = 0;
    while (WaitForSingleObject(s, 0) == WAIT_OBJECT_0) ++n;
    return n;
}

} // namespace

TEST(Semaphore, CreateRejectsBadCounts)
{
    struct Case {
        LONG initial, maximum;
    } const cases[] = {{0, 0}, {-1, 1}, {2, 1}, {0, -5}};
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr) << c.initial << "/" << c.maximum;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(Semaphore, WaitsTakeUnitsAndReleasesReportThePreviousCount)
{
    ScopedHandle s(CreateSemaphoreA(nullptr, 2, 5, nullptr));
    EXPECT_EQ(drain(s), 2);
    LONG previous = -1;
    // Once drained, the count is 0. Releasing 3 reports a previous count of 0, and releasing 1
    // more reports 3, leaving 4.
    EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 3);
    EXPECT_EQ(drain(s), 4);
}

TEST(Semaphore, ReleasePastTheMaximumFailsAndLeavesTheCount)
{
    ScopedHandle s(CreateSemaphoreA(nullptr, 1, 3, nullptr));
    SetLastError(0);
    // 1 + 3 = 4 exceeds the maximum of 3, so the release fails and the count stays 1. Then 2 more
    // fill it exactly to 3, and one more fails.
    EXPECT_FALSE(ReleaseSemaphore(s, 3, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_TRUE(ReleaseSemaphore(s, 2, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(drain(s), 3);
}

TEST(Semaphore, ReleaseOfNothingIsAnInvalidParameter)
{
    ScopedHandle s(CreateSemaphoreA(nullptr, 0, 3, nullptr));
    // A release of zero or of a negative count is refused and adds nothing.
    for (LONG n : {0, -1}) {
        SetLastError(0);
        EXPECT_FALSE(ReleaseSemaphore(s, n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(drain(s), 0);
}

TEST(Semaphore, AReleaseWakesABlockedWaiter)
{
    // Under the manual clock, the 100 ms time-out passes only if the clock is advanced, which this
    // test never does. AwaitSleepers makes sure the waiter is blocked before the release. The
    // waiter takes the released unit, so drain finds none left.
    QvlClockUseManual(0);
    ScopedHandle s(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    BackgroundWait w([&] { return WaitForSingleObject(s, 100); });
    QvlClockAwaitSleepers(1);
    ReleaseSemaphore(s, 1, nullptr);
    EXPECT_EQ(w.result(), WAIT_OBJECT_0);
    EXPECT_EQ(drain(s), 0);
    QvlClockUseReal();
}
