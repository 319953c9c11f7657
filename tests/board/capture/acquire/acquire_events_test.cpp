// Waiting for and polling events: the semaphore forms, and the polling
// forms that read the board's event status, run the event handling on the
// caller's thread and acknowledge what they found.
#include "acquire_fixture.h"

namespace {

class Events : public AcquireBoard {
protected:
    // Polling: the event mask without the global enable, applied.
    void UsePolling() { ASSERT_EQ(SetValue(QVL_INTRPT_CLR | QVL_PARAM_APPLY, QVL_INTRPT_GLOBAL_ENABLE), QVL_OK); }
};

TEST_F(Events, SemaphoreCheckWithNothingPendingWritesZero)
{
    u32 events = 0xFFFFFFFF;
    ASSERT_EQ(Acquire(QVL_CHECK_AND_RETURN, &events), QVL_OK);
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(Acquire(QVL_CHECK_AND_RETURN, nullptr), QVL_ERR_BAD_PARAMETER);
    EXPECT_TRUE(Reported("QVL_CHECK_AND_RETURN : Invalid pointer for returning semaphore status"));
}

TEST_F(Events, SemaphoreFormsReturnTheLastDeliveredEvents)
{
    chan->dwLastEvents = QVL_INTRPT_BUFFER_READY;
    ASSERT_EQ(QVK_SemaphoreSignal(chan->psEventSem, 1, nullptr), QVL_OK);
    u32 events = 0;
    ASSERT_EQ(Acquire(QVL_CHECK_AND_RETURN, &events), QVL_OK);
    EXPECT_EQ(events, QVL_INTRPT_BUFFER_READY);
    // One signal lets one wait through.
    ASSERT_EQ(Acquire(QVL_CHECK_AND_RETURN, &events), QVL_OK);
    EXPECT_EQ(events, 0u);
    chan->dwLastEvents = QVL_INTRPT_FIFO_OVERFLOW;
    ASSERT_EQ(QVK_SemaphoreSignal(chan->psEventSem, 1, nullptr), QVL_OK);
    events = 0;
    ASSERT_EQ(Acquire(QVL_WAIT_FOR_EVENT, &events), QVL_OK);
    EXPECT_EQ(events, QVL_INTRPT_FIFO_OVERFLOW);
    ASSERT_EQ(QVK_SemaphoreSignal(chan->psEventSem, 1, nullptr), QVL_OK);
    EXPECT_EQ(Acquire(QVL_WAIT_FOR_EVENT, nullptr), QVL_OK); // the mask may be left out
}

TEST_F(Events, CallbacksAreStoredByStartAndRegistration)
{
    auto first = [](hQvl, u32, void*) {};
    auto second = [](hQvl, u32, void*) {};
    tQvlEventCallback a = first, b = second;
    EXPECT_EQ(Acquire(QVL_REGISTER_CALLBACK, reinterpret_cast<void*>(a)), QVL_OK);
    EXPECT_EQ(chan->pfnEventCallback, a);
    BuildRing({});
    ASSERT_EQ(Acquire(QVL_START, reinterpret_cast<void*>(b)), QVL_OK);
    EXPECT_EQ(chan->pfnEventCallback, b);
    EXPECT_EQ(Acquire(QVL_REGISTER_CALLBACK, nullptr), QVL_OK);
    EXPECT_EQ(chan->pfnEventCallback, nullptr);
}

TEST_F(Events, PollingCheckWithNothingPendingLeavesTheArgument)
{
    UsePolling();
    EXPECT_EQ(chan->psQvdBoard->sReg[BR_EVENT_ENABLE] & 0x8000u, 0u); // no interrupts for channel A
    u32 events = 0x1234;
    regs->ClearWrites();
    ASSERT_EQ(Acquire(QVL_CHECK_AND_RETURN, &events), QVL_OK) << LastError();
    EXPECT_EQ(events, 0x1234u);
    EXPECT_TRUE(ValuesWritten(0x004).empty());
}

TEST_F(Events, PollingPicksUpAndAcknowledgesPendingEvents)
{
    UsePolling();
    struct Case {
        const char* name;
        eAcq command;
    };
    const Case cases[] = {{"check", QVL_CHECK_AND_RETURN}, {"wait", QVL_WAIT_FOR_EVENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A buffer completion of channel A, and a channel B event that is
        // not this channel's.
        board->RaiseEvents(QVL_INTRPT_BUFFER_READY | (QVL_INTRPT_BUFFER_READY << 16));
        regs->ClearWrites();
        u32 events = 0x1234;
        ASSERT_EQ(Acquire(c.command, &events), QVL_OK) << LastError();
        EXPECT_EQ(events, 0x1234u);
        EXPECT_EQ(ValuesWritten(0x004), std::vector<u32>{QVL_INTRPT_BUFFER_READY});
        EXPECT_EQ(Read(0x004) & 0xFFFFu, 0u);
        EXPECT_EQ(Read(0x004) >> 16, QVL_INTRPT_BUFFER_READY);
        board->Write(0x004, 4, 0xFFFFFFFF);
    }
}

} // namespace
