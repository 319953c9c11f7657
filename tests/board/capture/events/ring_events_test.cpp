// Event words handed to the board's interrupt handler: buffer completions
// move the capture-buffer ring and count down to buffer-ready events; the
// word is split between the channels; automatic restarts come after the
// completions of the same word; records that fail their checks get nothing.
#include "events_fixture.h"

namespace {

constexpr u32 kReady = QVL_INTRPT_BUFFER_READY;

TEST_F(EventsBoard, EveryCompletionMovesTheRingAndOneInReadyCountIsDelivered)
{
    struct Case {
        u32 readyCount;
        u32 completions;
        u32 deliveries;
    } cases[] = {{1, 5, 5}, {3, 3, 1}, {3, 7, 2}, {2, 9, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "ready count " << k.readyCount);
        SetParam(0, QVL_BUFFER_READY_COUNT, k.readyCount);
        BuildRing(0);
        delivered[0].Reset();
        QvkBuffInfo* start = chan[0]->psQvkBufferStart;
        for (u32 i = 0; i < k.completions; ++i) {
            QvkBuffInfo* done = chan[0]->psQvkBufferFill;
            done->dwStepDone[3] = 1;
            done->fFlushed = 1;
            done->dwAddressMode = 0;
            done->dwPostState = QVK_POST_DONE;
            Handle(Word(0, kReady));
            EXPECT_EQ(done->dwPostState, QVK_POST_FILLED);
            EXPECT_EQ(done->dwStepDone[3], 0u);
            EXPECT_EQ(done->fFlushed, 0u);
            EXPECT_EQ(done->dwAddressMode, 1u); // the PCI Express board's
            EXPECT_EQ(Number(chan[0]->psQvkBufferFill), Number(done) % kRing + 1);
            EXPECT_EQ(chan[0]->psQvkBufferFill->fFieldOdd, done->fFieldOdd ^ 1u);
        }
        EXPECT_EQ(delivered[0].Events(), std::vector<u32>(k.deliveries, kReady));
        EXPECT_EQ(chan[0]->psQvkBufferNext, start); // the read pointer is the client's
    }
    EXPECT_EQ(delivered[1].count, 0u);
}

TEST_F(EventsBoard, ACompletionWithTheBuffersInvalidMovesAndDeliversNothingOfItsMask)
{
    BuildRing(0);
    chan[0]->fBuffersValid = 0;
    QvkBuffInfo* fill = chan[0]->psQvkBufferFill;
    u32 countdown = chan[0]->dwReadyCountdown;
    Handle(Word(0, kReady | QVL_INTRPT_END_OF_FRAME));
    EXPECT_EQ(chan[0]->psQvkBufferFill, fill);
    EXPECT_EQ(chan[0]->dwReadyCountdown, countdown);
    EXPECT_EQ(fill->dwPostState, QVK_POST_CREATED);
    Handle(Word(0, QVL_INTRPT_END_OF_FRAME)); // other events still pass
    EXPECT_EQ(delivered[0].Events(), std::vector<u32>{QVL_INTRPT_END_OF_FRAME});
}

TEST_F(EventsBoard, WithoutARingACompletionDeliversNothing)
{
    ASSERT_EQ(chan[0]->psQvkBufferFirst, nullptr);
    Handle(Word(0, kReady | QVL_INTRPT_START_OF_FRAME));
    EXPECT_EQ(delivered[0].count, 0u);
    Handle(Word(0, QVL_INTRPT_START_OF_FRAME));
    EXPECT_EQ(delivered[0].Events(), std::vector<u32>{QVL_INTRPT_START_OF_FRAME});
}

TEST_F(EventsBoard, ChannelOneReceivesItsHalfShiftedDown)
{
    BuildRing(1);
    QvkBuffInfo* fill = chan[1]->psQvkBufferFill;
    Handle(Word(1, kReady));
    EXPECT_EQ(delivered[1].Events(), std::vector<u32>{kReady});
    EXPECT_EQ(Number(chan[1]->psQvkBufferFill), Number(fill) + 1);
    EXPECT_EQ(delivered[0].count, 0u);
}

// The driver reports a lost-event overflow as a word of ones: both UART
// services and both restart tests run, and each channel gets every event
// of its half but the UART bit. Each ring moves one record only, however
// many completions were lost.
TEST_F(EventsBoard, AWordOfOnesReachesBothChannelsWithoutTheUartBits)
{
    BuildRing(0);
    BuildRing(1);
    Handle(0xFFFFFFFFu);
    for (u32 c = 0; c < 2; ++c) {
        EXPECT_EQ(delivered[c].Events(), std::vector<u32>{0xFFFFu & ~QVD_EVENT_UART_SERVICE}) << c;
        EXPECT_EQ(Number(chan[c]->psQvkBufferFill), 2u) << c;
    }
}

TEST_F(EventsBoard, RecordsThatFailTheirChecksGetNothing)
{
    BuildRing(0);
    QVD_InterruptHandler(device, Word(0, kReady), 0, nullptr);
    record->dwGuardEnd = 0;
    Handle(Word(0, kReady));
    record->dwGuardEnd = QVD_GUARD_END;
    record->dwGuardStart = QVD_GUARD_END;
    Handle(Word(0, kReady));
    record->dwGuardStart = QVD_GUARD_START;
    chan[1]->dwState = QVD_CHAN_FREE; // a channel that is not open
    Handle(Word(1, QVL_INTRPT_END_OF_FRAME));
    chan[1]->dwState = QVD_CHAN_ACQUISITION;
    QVD_ChannelEventHandler(nullptr, kReady);
    Handle(Word(0, QVD_EVENT_UART_SERVICE) | Word(1, 0x8000)); // nothing a channel processes
    EXPECT_EQ(delivered[0].count + delivered[1].count, 0u);
    EXPECT_EQ(chan[0]->psQvkBufferFill, chan[0]->psQvkBufferStart);
    Handle(Word(0, kReady));
    EXPECT_EQ(delivered[0].Events(), std::vector<u32>{kReady});
}

// A thread that holds the ring lock and runs the handler itself (a polling
// caller) does not wait for itself: the completion is not delivered.
TEST_F(EventsBoard, AHandlerOnTheThreadHoldingTheRingLockReturnsWithoutDelivering)
{
    BuildRing(0);
    ASSERT_EQ(QVK_MutexAcquire(chan[0]->psBuffMutex, 0, nullptr), QVL_OK);
    Handle(Word(0, kReady));
    ASSERT_EQ(QVK_MutexRelease(chan[0]->psBuffMutex, nullptr), QVL_OK);
    EXPECT_EQ(delivered[0].count, 0u);
    EXPECT_EQ(chan[0]->psQvkBufferFill, chan[0]->psQvkBufferStart);
    EXPECT_NE(LastError(0).find("QvkBuffer Mutex"), std::string::npos);
}

// A restart (QVL_ACQ_AUTO_RESTART) comes after the buffer completions of
// its word: the completion is delivered on its own first, the rest of the
// word after the restart. Words that restart nothing are delivered whole.
TEST_F(EventsBoard, CompletionsOfARestartingWordAreHandledBeforeTheRestart)
{
    struct Case {
        u32 restart;
        u32 events;
        std::vector<u32> expected;
    } cases[] = {
        {0xC0029F01u, kReady | QVL_INTRPT_FIFO_OVERFLOW, {kReady | QVL_INTRPT_FIFO_OVERFLOW}},
        {0xC0029F04u, kReady | QVL_INTRPT_FIFO_OVERFLOW, {kReady, QVL_INTRPT_FIFO_OVERFLOW}},
        {0xC0029F02u, kReady | QVL_INTRPT_FIFO_OVERFLOW, {kReady | QVL_INTRPT_FIFO_OVERFLOW}},
        {0xC0029F02u, kReady | QVD_EVENT_AUTO_RESTART, {kReady, QVD_EVENT_AUTO_RESTART}},
        {0xC0029F06u, kReady | QVD_EVENT_AUTO_RESTART, {kReady, QVD_EVENT_AUTO_RESTART}},
        {0xC0029F04u, QVL_INTRPT_FIFO_OVERFLOW, {QVL_INTRPT_FIFO_OVERFLOW}},
    };
    for (u32 c = 0; c < 2; ++c)
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "channel " << c << std::hex << " restart " << k.restart << " events " << k.events);
            SetParam(c, QVL_ACQ_AUTO_RESTART, k.restart);
            BuildRing(c);
            delivered[c].Reset();
            Handle(Word(c, k.events));
            EXPECT_EQ(delivered[c].Events(), k.expected);
            EXPECT_EQ(chan[c]->psQvkBufferStart->dwPostState, (k.events & kReady) ? QVK_POST_FILLED : QVK_POST_CREATED);
        }
}

// The restart goes to the channel's own camera handle even when a client
// has ORed bits into the channel's handle word, and it finds the ring in
// step: the completion of the ending run was counted before the restart
// pointed both ring pointers at the start record again.
TEST_F(EventsBoard, ARestartUsesTheStoredHandleAndLeavesTheRingAtItsStart)
{
    if (QVD_Acquire(handle[0], QVL_REGISTER_CALLBACK, reinterpret_cast<void*>(&Deliveries::Callback)) ==
        QVL_ERR_NOT_IMPLEMENTED) {
        GTEST_SKIP() << "acquisition control is not built in this tree";
    }
    SetParam(0, QVL_ACQ_AUTO_RESTART, 0xC0029F04u);
    BuildRing(0);
    ASSERT_EQ(QVD_SetHandle(handle[0], 0xFF000000u), QVL_OK);
    Handle(Word(0, kReady));
    Handle(Word(0, kReady | QVL_INTRPT_FIFO_OVERFLOW));
    QvdChan* ch = chan[0];
    EXPECT_EQ(ch->psQvkBufferFill, ch->psQvkBufferStart);
    EXPECT_EQ(ch->psQvkBufferNext, ch->psQvkBufferStart);
    EXPECT_EQ(ch->fBuffersValid, 1u);
    EXPECT_EQ(delivered[0].Events(), (std::vector<u32>{kReady, kReady, QVL_INTRPT_FIFO_OVERFLOW}));
    const u32 restarted = ch->hQvl.load();
    EXPECT_EQ(restarted & 0xFF000000u, 0xFF000000u);
    for (const auto& call : delivered[0].calls) EXPECT_EQ(call.handle, restarted);
}

} // namespace
