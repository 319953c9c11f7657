// Delivery of a channel's events: to its callback with the handle word and
// context, or through the event semaphore; merged channels pair their
// merge-enabled events and deliver them to the master only.
#include "events_fixture.h"

namespace {

constexpr u32 kReady = QVL_INTRPT_BUFFER_READY;

TEST_F(EventsBoard, TheCallbackGetsTheHandleWordAndTheEventContext)
{
    chan[1]->pvEventContext = nullptr;
    ASSERT_EQ(QVD_ParameterSet(handle[1], QVL_EVENT_CONTEXT, &delivered[1]), QVL_OK);
    ASSERT_EQ(QVD_SetHandle(handle[1], 0x00F00000u), QVL_OK);
    Handle(Word(1, QVL_INTRPT_START_OF_FRAME));
    ASSERT_EQ(delivered[1].count, 1u);
    EXPECT_EQ(delivered[1].calls[0].handle, handle[1] | 0x00F00000u);
    EXPECT_EQ(delivered[1].calls[0].context, &delivered[1]);
    EXPECT_EQ(delivered[1].calls[0].events, QVL_INTRPT_START_OF_FRAME);
}

// Without a callback the last mask waits in dwLastEvents; the semaphore
// (maximum count 1) lets one wait through and absorbs the second signal.
TEST_F(EventsBoard, WithoutACallbackTheSemaphoreKeepsOneSignalAndTheLastMask)
{
    chan[0]->pfnEventCallback = nullptr;
    const u32 before = chan[0]->psErrInfo->dwLastCode;
    Handle(Word(0, QVL_INTRPT_START_OF_FRAME));
    Handle(Word(0, QVL_INTRPT_END_OF_FRAME));
    EXPECT_EQ(chan[0]->dwLastEvents, QVL_INTRPT_END_OF_FRAME);
    EXPECT_EQ(chan[0]->psErrInfo->dwLastCode, before); // the absorbed signal is no error
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(chan[0]->psEventSem, 0, nullptr), QVL_OK);
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(chan[0]->psEventSem, 0, nullptr), QVL_ERR_TIMEOUT);
    EXPECT_EQ(delivered[0].count, 0u);
}

class MergedChannels : public EventsBoard {
protected:
    void SetUp() override
    {
        EventsBoard::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        u32 master = handle[0];
        ASSERT_EQ(QVD_ParameterSet(handle[1], QVL_MERGE_MASTER, &master), QVL_OK);
        ASSERT_EQ(chan[0]->psSlave, chan[1]);
        ASSERT_EQ(chan[1]->psMaster, chan[0]);
        BuildRing(0);
        BuildRing(1);
    }
    static constexpr u32 kReadyCounter = 9; // merge counter of 0x2
};

// Three completions on the master's channel and two on the slave's make two
// pairs: the master's callback gets two buffer-ready events and no channel
// gets one of its own; the odd completion waits in the master's counter.
TEST_F(MergedChannels, PairsOfCompletionsReachTheMasterOnly)
{
    for (u32 c : {0u, 0u, 1u, 0u, 1u}) Handle(Word(c, kReady));
    EXPECT_EQ(delivered[0].Events(), (std::vector<u32>{kReady, kReady}));
    EXPECT_EQ(delivered[1].count, 0u);
    EXPECT_EQ(chan[0]->dwMergeCount[kReadyCounter], 1u);
    EXPECT_EQ(chan[1]->dwMergeCount[kReadyCounter], 0u);
    EXPECT_EQ(Number(chan[0]->psQvkBufferFill), 4u);
    EXPECT_EQ(Number(chan[1]->psQvkBufferFill), 3u);
}

// Only the master's merge mask counts; bits outside it, and FIFO overflow
// always, go to the channel that saw them.
TEST_F(MergedChannels, UnmergedBitsAndFifoOverflowStayWithTheirChannel)
{
    SetParam(0, QVL_MERGE_INTRPT_SET, QVL_INTRPT_FIFO_OVERFLOW | QVL_INTRPT_END_OF_FRAME);
    SetParam(1, QVL_MERGE_INTRPT_SET, QVL_INTRPT_START_OF_FRAME);
    Handle(Word(1, QVL_INTRPT_FIFO_OVERFLOW | QVL_INTRPT_START_OF_FRAME | QVL_INTRPT_END_OF_FRAME));
    EXPECT_EQ(delivered[1].Events(), (std::vector<u32>{QVL_INTRPT_FIFO_OVERFLOW | QVL_INTRPT_START_OF_FRAME}));
    Handle(Word(0, QVL_INTRPT_END_OF_FRAME));
    EXPECT_EQ(delivered[0].Events(), std::vector<u32>{QVL_INTRPT_END_OF_FRAME});
}

TEST_F(MergedChannels, MergeCountingWithoutASlaveLeavesTheEventsAlone)
{
    u32 merged = 7, events = kReady | QVL_INTRPT_END_OF_FRAME;
    EXPECT_EQ(QVD_MergeEventCount(chan[1], chan[1], &merged, &events), QVL_OK);
    EXPECT_EQ(merged, 0u);
    EXPECT_EQ(events, kReady | QVL_INTRPT_END_OF_FRAME);
    EXPECT_EQ(QVD_MergeEventCount(chan[0], chan[0], nullptr, &events), QVL_ERR_INTERNAL);
}

} // namespace
