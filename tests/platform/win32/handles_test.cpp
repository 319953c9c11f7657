// The handle table: closing, stale handles and handles of the wrong kind.
#include "win32_test_util.h"

TEST(Handles, CloseOfAnUnknownHandleFails)
{
    // None of these values came from the table: null, INVALID_HANDLE_VALUE and two arbitrary
    // numbers.
    for (HANDLE h : {(HANDLE) nullptr, INVALID_HANDLE_VALUE, (HANDLE)0x1234, (HANDLE)0x7FFFFFF0}) {
        // Clearing the error first shows that CloseHandle itself set ERROR_INVALID_HANDLE.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h)) << h;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
    }
}

TEST(Handles, SecondCloseFailsAndTheStaleHandleIsUnusable)
{
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    // The first close removed the entry, so a second close of the same value fails.
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A stale handle makes waits report WAIT_FAILED and setters report FALSE, each with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, NewHandlesNeverReuseAClosedValue)
{
    HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(first);
    for (int i = 0; i < 100; ++i) {
        ScopedHandle h(CreateSemaphoreA(nullptr, 0, 1, nullptr));
        // None of the 100 new handles equals the closed value, so a stale copy can never reach a
        // new object.
        EXPECT_NE(h.get(), first);
    }
}

TEST(Handles, CallsOnAHandleOfTheWrongKindFail)
{
    ScopedHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ScopedHandle sem(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseSemaphore(mutex, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // ResumeThread reports failure as (DWORD)-1 rather than FALSE.
    EXPECT_EQ(ResumeThread(sem), (DWORD)-1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, ClosingTheCurrentThreadPseudoHandleIsHarmless)
{
    // Closing the pseudo handle succeeds and leaves the current thread still usable through it.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

TEST(Handles, NamedObjectsOpenTheSameObject)
{
    ScopedHandle a(CreateEventA(nullptr, TRUE, FALSE, "qvl-test-event"));
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ScopedHandle b(CreateEventA(nullptr, TRUE, FALSE, "qvl-test-event"));
    ASSERT_NE(b.get(), nullptr);
    // A second create with the same name reports ERROR_ALREADY_EXISTS and returns a distinct
    // handle to the same object, so a set through a is seen through b.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(a.get(), b.get());
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);

    // The name belongs to an event: a mutex cannot take it.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "qvl-test-event"), nullptr);
    // The failed create reports ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, ANameIsFreeAgainOnceEveryHandleIsClosed)
{
    HANDLE a = CreateEventA(nullptr, TRUE, TRUE, "qvl-test-reuse");
    CloseHandle(a);
    // Closing the only handle frees the name; this new event starts unsignalled, so the
    // WAIT_TIMEOUT below shows it is not the old signalled object.
    ScopedHandle b(CreateEventA(nullptr, TRUE, FALSE, "qvl-test-reuse"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
}
