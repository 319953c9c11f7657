// Events that reach the board library the way they do in use: raised by the
// simulated board (DMA completions, status bits) or injected by the DMA
// time-out timer, serviced by the driver and handed over by the device
// layer's event thread. The event thread waits for a held ring lock rather
// than dropping a completion.
#include "events_fixture.h"

namespace {

constexpr u32 kReady = QVL_INTRPT_BUFFER_READY;

// Each frame the camera sends completes the next buffer of the ring; its
// event moves the fill pointer and reaches the callback.
TEST_F(EventsBoard, DmaCompletionsOnTheBoardReachTheCallbackInRingOrder)
{
    EnableBoardEvents(kReady);
    BuildRing(0);
    RunEngine(0);
    constexpr u32 kFrames = 6;
    for (u32 f = 0; f < kFrames; ++f) {
        ASSERT_EQ(Dma().PushFrame(0), qvl::sim::BoardDma::FrameOutcome::Completed) << f;
        ASSERT_TRUE(delivered[0].AwaitCount(f + 1)) << "frame " << f;
    }
    EXPECT_EQ(delivered[0].Events(), std::vector<u32>(kFrames, kReady));
    EXPECT_EQ(Number(chan[0]->psQvkBufferFill), kFrames % kRing + 1);
    // Buffer k (1-based) last received frame k - 1 + kRing when that frame was sent.
    for (QvkBuffInfo* b = chan[0]->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) {
        u32 frame = Number(b) - 1;
        if (frame + kRing < kFrames) frame += kRing;
        u32 counter = 0;
        std::memcpy(&counter, reinterpret_cast<const void*>(b->psImage[0]->qwAddress), 4);
        EXPECT_EQ(counter, frame) << "buffer " << Number(b);
        EXPECT_EQ(b->dwPostState, QVK_POST_FILLED);
    }
    EXPECT_EQ(delivered[1].count, 0u);
}

TEST_F(EventsBoard, StatusBitsRaisedOnTheBoardReachTheirChannel)
{
    EnableBoardEvents(QVL_INTRPT_START_OF_FRAME | QVL_INTRPT_END_OF_FRAME);
    qvl::sim::Family1Board& board = *machine->Boards()[0]->Family1();
    board.RaiseEvents(Word(1, QVL_INTRPT_START_OF_FRAME));
    ASSERT_TRUE(delivered[1].AwaitCount(1));
    board.RaiseEvents(Word(0, QVL_INTRPT_END_OF_FRAME));
    ASSERT_TRUE(delivered[0].AwaitCount(1));
    EXPECT_EQ(delivered[1].Events(), std::vector<u32>{QVL_INTRPT_START_OF_FRAME});
    EXPECT_EQ(delivered[0].Events(), std::vector<u32>{QVL_INTRPT_END_OF_FRAME});
}

// A completion stops the DMA time-out; it runs again only while the DMA
// engine still runs, and fires as the channel's time-out event when no
// buffer completes within QVL_TIMEOUT_DMA.
TEST_F(EventsBoard, TheDmaTimeoutIsStoppedOnCompletionAndRearmedWhileTheEngineRuns)
{
    for (u32 c = 0; c < 2; ++c) {
        SCOPED_TRACE(::testing::Message() << "channel " << c);
        SetParam(c, QVL_INTRPT_SET, QVL_INTRPT_TIMEOUT);
        SetParam(c, QVL_TIMEOUT_DMA, 500);
        BuildRing(c);
        QvkTimerInfo* timer = chan[c]->psTimer[QVD_TIMER_DMA];
        auto startTimer = [&] {
            ASSERT_EQ(QVK_MutexAcquire(chan[c]->psBuffMutex, 0, nullptr), QVL_OK);
            EXPECT_EQ(QVD_DmaTimerStartLocked(chan[c]), QVL_OK);
            QVK_MutexRelease(chan[c]->psBuffMutex, nullptr);
            ASSERT_NE(timer->hTimer, nullptr);
        };

        startTimer(); // engine stopped: the completion leaves the timer stopped
        Handle(Word(c, kReady));
        EXPECT_EQ(timer->hTimer, nullptr);
        EXPECT_EQ(chan[c]->sSettings.adwReadBack[RB_ACQ_ENABLE] & 1u, 0u);

        RunEngine(c);
        startTimer();
        Handle(Word(c, kReady));
        EXPECT_NE(timer->hTimer, nullptr);
        EXPECT_EQ(chan[c]->sSettings.adwReadBack[RB_ACQ_ENABLE] & 1u, 1u);
        EXPECT_EQ(timer->dwPeriod, 500u);
        EXPECT_EQ(timer->dwValue, QVL_INTRPT_TIMEOUT << (16 * c));
        EXPECT_EQ(timer->dwDevice, device);
        ASSERT_EQ(delivered[c].count, 2u);

        QvlClockAdvance(499);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(delivered[c].count, 2u);
        QvlClockAdvance(1);
        ASSERT_TRUE(delivered[c].AwaitCount(3));
        EXPECT_EQ(delivered[c].Events().back(), QVL_INTRPT_TIMEOUT);

        ASSERT_EQ(QVK_MutexAcquire(chan[c]->psBuffMutex, 0, nullptr), QVL_OK);
        EXPECT_EQ(QVD_DmaTimerStopLocked(chan[c]), QVL_OK); // a fired timer keeps its handle until stopped
        EXPECT_EQ(QVD_DmaTimerStopLocked(chan[c]), QVL_OK); // and a stopped one is left alone
        QVK_MutexRelease(chan[c]->psBuffMutex, nullptr);
        EXPECT_EQ(timer->hTimer, nullptr);
    }
}

// While a client holds the ring lock (a buffer hand-out that post-processes
// a large image), the event thread waits for it, however long that takes:
// the completion is handled when the lock comes free, never dropped.
TEST_F(EventsBoard, TheEventThreadWaitsForAHeldRingLockInsteadOfDroppingTheCompletion)
{
    BuildRing(0);
    QvkBuffInfo* start = chan[0]->psQvkBufferFill;
    ASSERT_EQ(QVK_MutexAcquire(chan[0]->psBuffMutex, 0, nullptr), QVL_OK);
    u32 event[2] = {Word(0, kReady), 0};
    ASSERT_EQ(CDA_DeviceControl(device, CDA_CTRL_EVENT_PUT, event), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the event thread reaches the lock
    QvlClockAdvance(10000);                                     // far past any time limit
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delivered[0].count, 0u);
    ASSERT_EQ(QVK_MutexRelease(chan[0]->psBuffMutex, nullptr), QVL_OK);
    ASSERT_TRUE(delivered[0].AwaitCount(1));
    EXPECT_EQ(delivered[0].Events(), std::vector<u32>{kReady});
    EXPECT_EQ(Number(chan[0]->psQvkBufferFill), Number(start) + 1);
    EXPECT_EQ(start->dwPostState, QVK_POST_FILLED);
}

} // namespace
