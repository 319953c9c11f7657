// Events: the client's callback, handle and context, and an abort from
// inside the callback.
#include <atomic>
#include <thread>

#include "corelib_fixture.h"

namespace {

// Record of the last callback. It is global because the callbacks are plain functions with no way
// to capture.
struct Seen {
    std::atomic<int> calls{0};
    hQvl handle = 0;
    u32 events = 0;
    void* context = nullptr;
    std::thread::id thread;
    // 0xFFFF marks an abort that never happened, since only Aborting overwrites it.
    eStat abortStatus = 0xFFFF;
};

Seen seen;

// Stores every argument before bumping calls, so once calls has moved the other fields describe
// that call.
void Recording(hQvl handle, u32 events, void* context)
{
    seen.handle = handle;
    seen.events = events;
    seen.context = context;
    seen.thread = std::this_thread::get_id();
    ++seen.calls;
}

void Aborting(hQvl handle, u32 events, void* context)
{
    Recording(handle, events, context);
    // Aborts only on a FIFO overflow, from inside the callback, and keeps the status for the test.
    if (events & QVL_INTRPT_FIFO_OVERFLOW) seen.abortStatus = QVL_Acquire(handle, QVL_ABORT, nullptr);
}

} // namespace

// Resets the global record before each test, so counts do not carry over between tests.
class CallbackTest : public CoreLibTest {
protected:
    void SetUp() override
    {
        CoreLibTest::SetUp();
        seen.calls = 0;
        seen.handle = 0;
        seen.events = 0;
        seen.context = nullptr;
        seen.abortStatus = 0xFFFF;
    }
    // Only its address matters: the test checks that the same pointer comes back.
    int owner = 0; // stands for the client's object given as the event context
};

TEST_F(CallbackTest, EventsReachTheClientWithItsHandleAndContext)
{
    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    ASSERT_EQ(QVL_ParameterSet(h, QVL_EVENT_CONTEXT, &owner), QVL_OK);
    void* context = nullptr;
    ASSERT_EQ(QVL_ParameterGet(h, QVL_EVENT_CONTEXT, &context), QVL_OK);
    EXPECT_EQ(context, &owner);
    // Registers the callback without starting acquisition.
    ASSERT_EQ(QVL_Acquire(h, QVL_REGISTER_CALLBACK, reinterpret_cast<void*>(&Recording)), QVL_OK);

    first->fireEvent(QVL_INTRPT_BUFFER_READY);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.handle, h); // the core's handle, not the board library's
    EXPECT_EQ(seen.events, QVL_INTRPT_BUFFER_READY);
    EXPECT_EQ(seen.context, &owner);
    // The event is delivered on a thread other than the test's.
    EXPECT_NE(seen.thread, std::this_thread::get_id());

    // A later start with another callback replaces it; a null callback stops delivery.
    ASSERT_EQ(QVL_Acquire(h, QVL_START, reinterpret_cast<void*>(&Aborting)), QVL_OK);
    // The start was passed on to the first family's library.
    EXPECT_EQ(LastCall(first).a, QVL_START);
    ASSERT_EQ(QVL_Acquire(h, QVL_REGISTER_CALLBACK, nullptr), QVL_OK);
    // The null callback reaches the board library as a null pointer.
    EXPECT_EQ(LastCall(first).pointer, nullptr);
    first->fireEvent(QVL_INTRPT_BUFFER_READY);
    // Still 1: the event fired after the null callback was not delivered.
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(CallbackTest, AbortFromInsideTheCallbackIsAccepted)
{
    // kTeakType opens a board of the second family.
    hQvl h = Open(kTeakType);
    ASSERT_EQ(QVL_ParameterSet(h, QVL_EVENT_CONTEXT, &owner), QVL_OK);
    ASSERT_EQ(QVL_Acquire(h, QVL_START, reinterpret_cast<void*>(&Aborting)), QVL_OK);
    second->fireEvent(QVL_INTRPT_FIFO_OVERFLOW);
    EXPECT_EQ(seen.calls, 1);
    // The abort issued from the callback's own thread returned QVL_OK.
    EXPECT_EQ(seen.abortStatus, QVL_OK);
    TestBoardCall abort = LastCall(second);
    EXPECT_STREQ(abort.op, "Acquire");
    EXPECT_EQ(abort.a, QVL_ABORT);
    // Acquisition can be restarted after the in-callback abort.
    ASSERT_EQ(QVL_Acquire(h, QVL_RESTART, reinterpret_cast<void*>(&Aborting)), QVL_OK);
    EXPECT_EQ(LastCall(second).a, QVL_RESTART);
}

TEST_F(CallbackTest, ACallbackWithoutAContextStillReachesTheClient)
{
    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    ASSERT_EQ(QVL_Acquire(h, QVL_START, reinterpret_cast<void*>(&Recording)), QVL_OK);
    first->fireEvent(QVL_INTRPT_END_OF_FRAME);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.handle, h);
    // With no context ever set, the callback receives null.
    EXPECT_EQ(seen.context, nullptr);
}

TEST_F(CallbackTest, AChannelThatCannotBeReleasedKeepsItsCameraForLateEvents)
{
    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    ASSERT_EQ(QVL_Acquire(h, QVL_START, reinterpret_cast<void*>(&Recording)), QVL_OK);
    first->setReleaseStatus(QVL_ERR_HARDWARE_PROBLEM);
    hQvl dead = h;
    // Release fails, and Destroy returns the board's status.
    EXPECT_EQ(QVL_Destroy(&dead), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_EQ(dead, 0u); // the handle is gone all the same
    u32 value = 0;
    // The handle is invalid after the failed Destroy.
    EXPECT_EQ(QVL_ParameterGet(h, QVL_ROI_XLENGTH, &value), QVL_ERR_BAD_CAMERA_HANDLE);
    // The board library still holds the camera as its event context.
    first->fireEvent(QVL_INTRPT_BUFFER_READY);
    // The late event is still counted, so the callback was delivered after the handle was
    // destroyed.
    EXPECT_EQ(seen.calls, 1);
}
