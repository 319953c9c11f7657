// Threads: suspended start, exit codes, priorities and TerminateThread.
#include "win32_test_util.h"

#include <sys/resource.h>

namespace {

// Shared between the test thread and probeBody: ran and id are atomic because the new thread
// writes them while the test reads them, and code is set before the thread starts and comes back
// as its exit code.
struct Probe {
    std::atomic<bool> ran{false};
    std::atomic<DWORD> id{0};
    DWORD code = 0;
};

// Records its own thread id before setting ran, so a test that sees ran true also sees the id,
// then returns probe->code (42 in the first test) for GetExitCodeThread to report.
DWORD WINAPI probeBody(LPVOID p)
{
    auto* probe = static_cast<Probe*>(p);
    probe->id = GetCurrentThreadId();
    probe->ran = true;
    return probe->code;
}

} // namespace

TEST(Threads, SuspendedThreadRunsOnlyAfterResume)
{
    Probe probe;
    probe.code = 42;
    DWORD id = 0;
    ScopedHandle t(CreateThread(nullptr, 0, probeBody, &probe, CREATE_SUSPENDED, &id));
    ASSERT_NE(t.get(), nullptr);
    EXPECT_NE(id, 0u);
    // A thread created with CREATE_SUSPENDED has not run: a zero time-out wait finds it
    // unsignalled and its exit code still reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_FALSE(probe.ran);

    // ResumeThread returns the suspend count it had before the call: 1 from CREATE_SUSPENDED,
    // which drops to 0 and lets the thread run. After the thread has ended, the call at the end
    // returns 0.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(probe.id, id);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(t), 0u);
}

TEST(Threads, CreateAndQueryRejectBadArguments)
{
    SetLastError(0);
    // A null start routine is refused before any thread is made.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    Probe probe;
    // A 64 KiB stack size is accepted and the thread starts at once, so the handle is valid for
    // the argument checks that follow.
    ScopedHandle t(CreateThread(nullptr, 64 * 1024, probeBody, &probe, 0, nullptr));
    EXPECT_FALSE(GetExitCodeThread(t, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD code = 0;
    // 0x42 is not a value any call here returned, so it is rejected as a handle.
    EXPECT_FALSE(GetExitCodeThread((HANDLE)0x42, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The thread writes into probe, so it must end before probe leaves scope.
    WaitForSingleObject(t, INFINITE);
}

TEST(Threads, PriorityIsStoredAndValidated)
{
    Probe probe;
    // Kept suspended so that every priority change lands on a thread that is alive and has not
    // run.
    ScopedHandle t(CreateThread(nullptr, 0, probeBody, &probe, CREATE_SUSPENDED, nullptr));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
    for (int p :
         {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_BELOW_NORMAL}) {
        EXPECT_TRUE(SetThreadPriority(t, p));
        EXPECT_EQ(GetThreadPriority(t), p);
    }
    // 3 and -3 lie outside the named levels, and 100 is far outside any level.
    for (int p : {3, -3, 100}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(t, p));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(GetThreadPriority((HANDLE)0x42), THREAD_PRIORITY_ERROR_RETURN);
    // Resumed and joined so probeBody finishes before probe is destroyed.
    ResumeThread(t);
    WaitForSingleObject(t, INFINITE);
}

// A lower priority reaches the host's scheduler (any process may lower its
// own threads), set before the thread runs or while it runs.
TEST(Threads, ALowerPriorityReachesTheHostScheduler)
{
    // The test expects THREAD_PRIORITY_LOWEST to read as base + 4 and IDLE as 19, the largest
    // niceness. A base above 15 would push base + 4 past 19. Example: base 0 gives 4 at start,
    // then 19.
    const int base = getpriority(PRIO_PROCESS, 0);
    if (base > 15) GTEST_SKIP() << "the process already runs at niceness " << base;
    struct Niceness {
        // Manual-reset and unsignalled, so the thread stays blocked between its two readings until
        // the test sets it.
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> started{false};
        std::atomic<int> atStart{0}, afterChange{0};
    } n;
    auto body = [](LPVOID p) -> DWORD {
        auto* n = static_cast<Niceness*>(p);
        n->atStart = getpriority(PRIO_PROCESS, 0);
        n->started = true;
        WaitForSingleObject(n->go, INFINITE);
        n->afterChange = getpriority(PRIO_PROCESS, 0);
        return 0;
    };
    ScopedHandle t(CreateThread(nullptr, 0, body, &n, CREATE_SUSPENDED, nullptr));
    ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_LOWEST));
    ResumeThread(t);
    while (!n.started) std::this_thread::yield();
    // Set while the thread is blocked on go, so afterChange shows a change made to a thread that
    // is already running.
    ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_IDLE));
    SetEvent(n.go);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(n.atStart, base + 4);
    EXPECT_EQ(n.afterChange, 19);
    CloseHandle(n.go);
}

TEST(Threads, CurrentThreadIdIsStableAndDistinct)
{
    // Repeated calls on one thread agree, and a std::thread that was not made by CreateThread
    // still gets an id of its own.
    DWORD const mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

// TerminateThread ends the thread as far as the rest of the process can see
// (handle signalled, exit code fixed, mutexes abandoned) and makes every wait
// of the thread fail from then on; its own code runs on until it returns.
TEST(Threads, TerminateEndsABlockedThreadSafely)
{
    // never is never set, so any wait on it can only end through termination. mutex is taken by
    // the thread so that terminating it abandons the mutex.
    struct Shared {
        HANDLE never, mutex;
        std::atomic<DWORD> waitResult{0}, waitError{0};
        std::atomic<DWORD> laterWait{0};
        std::atomic<bool> finished{false};
    } s;
    s.never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    s.mutex = CreateMutexA(nullptr, FALSE, nullptr);
    auto body = [](LPVOID p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        // The thread takes the mutex first, so it still owns it when it is terminated.
        WaitForSingleObject(s->mutex, INFINITE);
        // Blocks until TerminateThread aborts the wait, which is expected to fail with
        // ERROR_OPERATION_ABORTED.
        s->waitResult = WaitForSingleObject(s->never, INFINITE);
        s->waitError = GetLastError();
        s->laterWait = WaitForSingleObject(s->never, INFINITE);
        Sleep(INFINITE); // a terminated thread's sleep ends at once too
        s->finished = true;
        return 7;
    };
    // A raw handle, so the test can close it while the body's own code is still running.
    HANDLE t = CreateThread(nullptr, 0, body, &s, 0, nullptr);
    while (WaitForSingleObject(s.mutex, 0) != WAIT_TIMEOUT) ReleaseMutex(s.mutex); // until the thread holds it

    // The exit code 99 given here replaces the 7 the body later returns.
    EXPECT_TRUE(TerminateThread(t, 99));
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 99u);
    // The abandoned mutex now belongs to the test thread, which releases it at the end.
    EXPECT_EQ(WaitForSingleObject(s.mutex, 0), WAIT_ABANDONED);
    // Closing the handle does not stop the body. s stays alive because the test spins on finished
    // before leaving scope.
    EXPECT_TRUE(CloseHandle(t));

    while (!s.finished) std::this_thread::yield();
    EXPECT_EQ(s.waitResult, WAIT_FAILED);
    EXPECT_EQ(s.waitError, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(s.laterWait, WAIT_FAILED);
    ReleaseMutex(s.mutex);
    CloseHandle(s.mutex);
    CloseHandle(s.never);
}

TEST(Threads, TerminatedSuspendedThreadNeverRuns)
{
    Probe probe;
    ScopedHandle t(CreateThread(nullptr, 0, probeBody, &probe, CREATE_SUSPENDED, nullptr));
    // Ended while suspended: the exit code is fixed at 5, and a later ResumeThread does not start
    // the body.
    EXPECT_TRUE(TerminateThread(t, 5));
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 5u);
    ResumeThread(t);
    EXPECT_FALSE(probe.ran);
    // A second terminate on a thread that has ended returns true, but the exit code stays 5.
    EXPECT_TRUE(TerminateThread(t, 6)); // already ended: nothing changes
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 5u);
}

TEST(Threads, ClosingTheHandleOfARunningThreadLeavesItRunning)
{
    ScopedHandle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // pair lives on the test's stack. The thread reads h[1] before setting done, so the wait on
    // done also covers its last use of pair.
    HANDLE pair[2] = {go, done};
    auto body = [](LPVOID p) -> DWORD {
        auto* h = static_cast<HANDLE*>(p);
        WaitForSingleObject(h[0], INFINITE);
        SetEvent(h[1]);
        return 0;
    };
    HANDLE t = CreateThread(nullptr, 0, body, pair, 0, nullptr);
    // Closed while the thread is still blocked on go. Setting go afterwards must still reach it.
    EXPECT_TRUE(CloseHandle(t));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
}
