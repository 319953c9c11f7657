// Sleep, timeGetTime, GetTickCount and the performance counter on the
// platform clock.
#include "win32_test_util.h"

using TimeTest = ManualClockTest;

TEST_F(TimeTest, TimeCallsFollowTheManualClock)
{
    DWORD const t0 = timeGetTime();
    LARGE_INTEGER c0, c1, f;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    ASSERT_TRUE(QueryPerformanceCounter(&c0));
    QvlClockAdvance(250);
    EXPECT_EQ(timeGetTime() - t0, 250u);
    EXPECT_EQ(GetTickCount(), timeGetTime());
    ASSERT_TRUE(QueryPerformanceCounter(&c1));
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, f.QuadPart / 4);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST_F(TimeTest, TimeGetTimeWrapsAt32Bits)
{
    QvlClockUseManual(0xFFFFFFFFull - 10);
    DWORD const before = timeGetTime();
    EXPECT_EQ(before, 0xFFFFFFF5u);
    QvlClockAdvance(20);
    EXPECT_EQ(timeGetTime(), 9u);
    EXPECT_EQ(timeGetTime() - before, 20u); // unsigned differences survive the wrap
    EXPECT_EQ(QvlClockNowMs(), 0xFFFFFFFFull + 10);
}

TEST_F(TimeTest, SleepEndsWhenTheClockReachesItsEnd)
{
    BackgroundWait w([] {
        Sleep(1000);
        return DWORD(0);
    });
    QvlClockAwaitSleepers(1);
    QvlClockAdvance(999);
    EXPECT_FALSE(w.done());
    QvlClockAdvance(1);
    EXPECT_EQ(w.result(), 0u);
    Sleep(0); // returns at once
}

TEST_F(TimeTest, WaitsNeverCrossACoarseClockStep)
{
    // A waiter whose deadline is passed by a big step times out on that step.
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    BackgroundWait w([&] { return WaitForSingleObject(e, 10); });
    QvlClockAwaitSleepers(1);
    QvlClockAdvance(100000);
    EXPECT_EQ(w.result(), WAIT_TIMEOUT);
}

TEST_F(TimeTest, StaggeredDeadlinesExpireOneByOne)
{
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    BackgroundWait first([&] { return WaitForSingleObject(e, 100); });
    BackgroundWait second([&] { return WaitForSingleObject(e, 300); });
    // Each clock step is bounded in real time: a wrong clock fails in seconds.
    ASSERT_TRUE(finishesInTime([] { QvlClockAwaitSleepers(2); }));
    ASSERT_TRUE(finishesInTime([] { QvlClockAdvance(100); }));
    ASSERT_EQ(first.result(), WAIT_TIMEOUT);
    ASSERT_TRUE(finishesInTime([] { QvlClockAwaitSleepers(1); })); // the second is blocked again, deadline unchanged
    ASSERT_TRUE(finishesInTime([] { QvlClockAdvance(199); }));
    EXPECT_FALSE(second.done());
    ASSERT_TRUE(finishesInTime([] { QvlClockAdvance(1); }));
    EXPECT_EQ(second.result(), WAIT_TIMEOUT);
}

TEST(TimeRealClock, SwitchingClocksNeverGoesBackwards)
{
    QvlClockUseManual(5000000);
    EXPECT_TRUE(QvlClockIsManual());
    QvlClockUseReal();
    EXPECT_FALSE(QvlClockIsManual());
    EXPECT_GE(QvlClockNowMs(), 5000000u);
    DWORD const a = timeGetTime();
    Sleep(2);
    EXPECT_GE(timeGetTime() - a, 2u);
}

TEST(TimeRealClock, TimedWaitExpires)
{
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(WaitForSingleObject(e, 5), WAIT_TIMEOUT);
}
