// The acquisition commands an application uses besides the start: buffer
// get and release, stop and abort (also from inside the event callback),
// the automatic restart after a FIFO overflow, DMA time-outs, and events
// taken through the event semaphore or by polling.
#include "e2e_fixture.h"

#include <algorithm>

namespace e2e {
namespace {

using qvl::sim::BoardDma;

class Control : public EndToEnd {
protected:
    // Waits for the event semaphore without blocking for ever; the mask, or
    // 0 when nothing came within the bound.
    static u32 AwaitSemaphore(hQvl camera)
    {
        auto until = std::chrono::steady_clock::now() + kEventWait;
        while (std::chrono::steady_clock::now() < until) {
            u32 mask = 0;
            if (QVL_Acquire(camera, QVL_CHECK_AND_RETURN, &mask) != QVL_OK) return 0;
            if (mask != 0) return mask;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    static tQvlBufferEntry GetBuffer(hQvl camera)
    {
        tQvlBufferEntry entry{};
        EXPECT_EQ(QVL_Acquire(camera, QVL_BUFFER_GET, &entry), QVL_OK) << ErrorLog::All();
        return entry;
    }
    static std::string Check(const Recorder& r, const tQvlBufferEntry& entry, u32 frame)
    {
        if (entry.pAddress == nullptr) return "no buffer";
        return FrameDifference(r.setup, static_cast<const uint8_t*>(entry.pAddress), r.stride, frame);
    }
};

TEST_F(Control, BufferGetReturnsTheSameBufferUntilItIsReleased)
{
    Scene s;
    s.ring = 3;
    Recorder& r = NewRecorder(); // its callback is not used: events go to the semaphore
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_START, nullptr), QVL_OK) << ErrorLog::All();
    for (u32 f = 0; f < 2 * s.ring; ++f) {
        Dma().PushFrame(0);
        ASSERT_NE(AwaitSemaphore(r.camera) & QVL_INTRPT_BUFFER_READY, 0u) << f << ErrorLog::All();
        tQvlBufferEntry first = GetBuffer(r.camera), second = GetBuffer(r.camera);
        EXPECT_EQ(first.pAddress, second.pAddress);
        EXPECT_EQ(Check(r, first, r.firstFrame + f), "");
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_RELEASE, nullptr), QVL_OK) << ErrorLog::All();
    }
}

TEST_F(Control, CheckAndReturnWithNothingPendingGivesZero)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_START, nullptr), QVL_OK) << ErrorLog::All();
    u32 mask = 0xDEAD;
    EXPECT_EQ(QVL_Acquire(r.camera, QVL_CHECK_AND_RETURN, &mask), QVL_OK);
    EXPECT_EQ(mask, 0u);
    Dma().PushFrame(0);
    EXPECT_EQ(AwaitSemaphore(r.camera), QVL_INTRPT_BUFFER_READY);
}

TEST_F(Control, WaitForEventReturnsTheEventsOfTheSemaphore)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_START, nullptr), QVL_OK) << ErrorLog::All();
    Dma().PushFrame(0); // the event is raised before the wait: the semaphore keeps it
    u32 mask = 0;
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_WAIT_FOR_EVENT, &mask), QVL_OK) << ErrorLog::All();
    EXPECT_EQ(mask, QVL_INTRPT_BUFFER_READY);
    EXPECT_EQ(Check(r, GetBuffer(r.camera), r.firstFrame), "");
}

TEST_F(Control, PollingTakesTheEventsFromTheBoardOnTheCallersThread)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Set(r.camera, QVL_INTRPT_CLR, QVL_INTRPT_GLOBAL_ENABLE), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_START, nullptr), QVL_OK) << ErrorLog::All();
    for (u32 f = 0; f < s.ring + 1; ++f) {
        Dma().PushFrame(0); // latched in the board's status until the poll takes it
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_WAIT_FOR_EVENT, nullptr), QVL_OK) << ErrorLog::All();
        EXPECT_EQ(Check(r, GetBuffer(r.camera), r.firstFrame + f), "") << f;
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_RELEASE, nullptr), QVL_OK) << ErrorLog::All();
    }
    // Nothing pending: a check returns at once.
    u32 untouched = 0xDEAD;
    EXPECT_EQ(QVL_Acquire(r.camera, QVL_CHECK_AND_RETURN, &untouched), QVL_OK);
    EXPECT_EQ(untouched, 0xDEADu); // polling does not write the argument
}

TEST_F(Control, StopAndAbortEndTheCapture)
{
    for (eAcq command : {QVL_STOP, QVL_ABORT}) {
        SCOPED_TRACE(command == QVL_STOP ? "stop" : "abort");
        Scene s;
        Recorder& r = NewRecorder();
        ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(Stream(r, 2));
        ASSERT_EQ(QVL_Acquire(r.camera, command, nullptr), QVL_OK) << ErrorLog::All();
        EXPECT_FALSE(Dma().Running(0));
        EXPECT_EQ(Dma().PushFrame(0), BoardDma::FrameOutcome::Lost);
        EXPECT_EQ(Get(r.camera, QVL_STATUS), 0xC0025F01u);
        // A new start captures again, from the start of the ring.
        {
            std::lock_guard<std::mutex> hold(r.lock);
            r.firstFrame += 1;
        }
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(Stream(r, 2));
        EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
        std::lock_guard<std::mutex> hold(r.lock);
        EXPECT_EQ(r.addresses[2], r.addresses[0]);
        ASSERT_EQ(QVL_Close(&cameras_.back()), QVL_OK);
        ASSERT_EQ(QVL_Destroy(&cameras_.back()), QVL_OK);
    }
}

TEST_F(Control, ClosingAfterAnAcquisitionReportsNothing)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, 2));
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    ErrorLog::Clear();
    EXPECT_EQ(QVL_Close(&cameras_.back()), QVL_OK);
    EXPECT_EQ(ErrorLog::All(), "");
}

TEST_F(Control, AbortFromInsideTheCallback)
{
    Scene s;
    Recorder& r = NewRecorder();
    r.afterBuffer = [](Recorder& self) {
        if (self.Buffers() == 3) self.AddAction(QVL_Acquire(self.camera, QVL_ABORT, nullptr));
    };
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, 3));
    ASSERT_TRUE(r.AwaitActions(1));
    EXPECT_EQ(r.actions[0], QVL_OK) << ErrorLog::All();
    EXPECT_EQ(Dma().PushFrame(0), BoardDma::FrameOutcome::Lost);
    EXPECT_EQ(r.Buffers(), 3u);
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

TEST_F(Control, DmaTimeOutIsDeliveredWhenTheCameraSendsNothing)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_TIMEOUT), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Set(r.camera, QVL_TIMEOUT_DMA, 20), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, 2)); // frames re-arm the timer
    EXPECT_TRUE(r.AwaitEvent(QVL_INTRPT_TIMEOUT)) << ErrorLog::All();
    // After an abort the timer is gone: no time-out arrives for many periods.
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // an event already on its way lands
    size_t seen = 0;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        seen = r.masks.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> hold(r.lock);
    EXPECT_EQ(r.masks.size(), seen);
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
}

TEST_F(Control, AutomaticRestartAfterFifoOverflow)
{
    Scene s;
    s.ring = 2;
    Recorder& r = NewRecorder();
    r.takeBuffers = false; // the client falls behind: nothing is released
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Set(r.camera, QVL_ACQ_BLOCKING, QVL_ENABLE), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Set(r.camera, QVL_ACQ_AUTO_RESTART, kAutoRestartOnOverflow), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_FIFO_OVERFLOW), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    // Two frames fill the ring, the board's FIFO holds a few more, and the
    // frames after those have nowhere to go.
    BoardDma::FrameOutcome outcome = BoardDma::FrameOutcome::Completed;
    for (u32 f = 0; f < 64 && outcome != BoardDma::FrameOutcome::Overflow; ++f) outcome = Dma().PushFrame(0);
    ASSERT_EQ(outcome, BoardDma::FrameOutcome::Overflow) << "no buffer released, yet the board never overflowed";
    ASSERT_TRUE(r.AwaitEvent(QVL_INTRPT_FIFO_OVERFLOW)) << ErrorLog::All();
    // The library restarted the channel: once the client keeps up, frames
    // flow again, newer ones each time and each whole.
    r.followCounter = true;
    r.takeBuffers = true;
    ASSERT_TRUE(Stream(r, 3 * s.ring)) << ErrorLog::All();
    EXPECT_TRUE(Dma().Running(0));
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

// A busy machine: the board has seen every frame up to the overflow before
// the first of its events is serviced, and the event thread is slow to get
// to the restart. No buffer completion of the run that overflowed may reach
// the restarted ring: the client would take a buffer the board has not
// filled.
TEST_F(Control, AutomaticRestartAfterFifoOverflowOnABusyMachine)
{
    Scene s;
    s.ring = 2;
    Recorder& r = NewRecorder();
    r.takeBuffers = false;
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Set(r.camera, QVL_ACQ_BLOCKING, QVL_ENABLE), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Set(r.camera, QVL_ACQ_AUTO_RESTART, kAutoRestartOnOverflow), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_FIFO_OVERFLOW), QVL_OK) << ErrorLog::All();
    // Before the event thread goes on from a completion, the interrupt
    // routine has taken every event the board shows.
    r.beforeEvents = [this](Recorder&, u32 events) {
        if (events & QVL_INTRPT_BUFFER_READY) machine_->DrainInterrupts();
    };
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    BoardDma::FrameOutcome outcome = BoardDma::FrameOutcome::Completed;
    {
        InterruptsHeld held;
        for (u32 f = 0; f < 64 && outcome != BoardDma::FrameOutcome::Overflow; ++f) outcome = Dma().PushFrame(0);
    }
    ASSERT_EQ(outcome, BoardDma::FrameOutcome::Overflow);
    ASSERT_TRUE(r.AwaitEvent(QVL_INTRPT_FIFO_OVERFLOW)) << ErrorLog::All();
    // A test event follows whatever the board reported before it.
    ASSERT_EQ(Set(r.camera, QVL_INTRPT_SET | QVL_PARAM_APPLY, QVL_INTRPT_TEST), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(r.AwaitEvent(QVL_INTRPT_TEST)) << ErrorLog::All();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        auto overflow =
            std::find_if(r.masks.begin(), r.masks.end(), [](u32 m) { return (m & QVL_INTRPT_FIFO_OVERFLOW) != 0; });
        for (auto m = overflow; m != r.masks.end(); ++m)
            EXPECT_EQ(*m & QVL_INTRPT_BUFFER_READY, 0u) << "a completion of the old run after the restart";
        // From here on every frame is delivered, the one just sent.
        r.firstFrame = Dma().CameraOf(0).FramesSent();
        r.buffers = 0;
    }
    r.takeBuffers = true;
    ASSERT_TRUE(Stream(r, 3 * s.ring)) << ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

// The application closes the camera while its callback, behind on an
// overflowing board, still holds a buffer: the close waits for the callback,
// whose buffer stays whole and whose release is taken.
TEST_F(Control, ClosingWhileTheCallbackHoldsABufferWaitsForIt)
{
    Scene s;
    s.ring = 2;
    Recorder& r = NewRecorder();
    r.release = false; // the callback below gives the buffer back itself
    std::atomic<bool> holding{false};
    r.afterBuffer = [&holding](Recorder& self) {
        if (self.Buffers() != 1) return;
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the close goes on meanwhile
        void* address = nullptr;
        {
            std::lock_guard<std::mutex> hold(self.lock);
            address = self.addresses.back();
        }
        std::string whole =
            FrameDifference(self.setup, static_cast<const uint8_t*>(address), self.stride, self.firstFrame);
        self.AddAction(QVL_Acquire(self.camera, QVL_BUFFER_RELEASE, nullptr));
        if (!whole.empty()) {
            std::lock_guard<std::mutex> hold(self.lock);
            self.problems.push_back("after the close began: " + whole);
        }
    };
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Set(r.camera, QVL_ACQ_BLOCKING, QVL_ENABLE), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_FIFO_OVERFLOW), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    BoardDma::FrameOutcome outcome = BoardDma::FrameOutcome::Completed;
    for (u32 f = 0; f < 64 && outcome != BoardDma::FrameOutcome::Overflow; ++f) outcome = Dma().PushFrame(0);
    ASSERT_EQ(outcome, BoardDma::FrameOutcome::Overflow);
    auto until = std::chrono::steady_clock::now() + kEventWait;
    while (!holding && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(holding) << ErrorLog::All();
    EXPECT_EQ(QVL_Close(&cameras_.back()), QVL_OK);
    ASSERT_TRUE(r.AwaitActions(1));
    // The close had begun: the channel no longer takes calls, and says so
    // as for a handle that names no open channel, without a report.
    EXPECT_EQ(r.actions[0], QVL_ERR_INTERNAL) << ErrorLog::All();
    EXPECT_EQ(ErrorLog::All(), "");
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

TEST_F(Control, ClosingWhileTheBoardOverflowsAndRestartsIsSafe)
{
    // The event thread restarts the channel on every overflow while the
    // application closes it: the close must win, and nothing the close
    // frees may be touched afterwards (the sanitizer builds show it).
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Scene s;
        s.ring = 2;
        Recorder& r = NewRecorder();
        r.takeBuffers = false;
        r.followCounter = true;
        ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
        ASSERT_EQ(Set(r.camera, QVL_ACQ_BLOCKING, QVL_ENABLE), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(Set(r.camera, QVL_ACQ_AUTO_RESTART, kAutoRestartOnOverflow), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_FIFO_OVERFLOW), QVL_OK) << ErrorLog::All();
        qvl::sim::CameraConfig running = s.camera;
        running.timing = qvl::sim::CameraTiming::FreeRun;
        running.framesPerSecond = 1000;
        ASSERT_TRUE(Dma().Configure(0, running));
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(r.AwaitEvent(QVL_INTRPT_FIFO_OVERFLOW)) << ErrorLog::All();
        EXPECT_EQ(QVL_Close(&cameras_.back()), QVL_OK);
        EXPECT_FALSE(Dma().Running(0)); // no restart came after the close
        qvl::sim::CameraConfig still = s.camera;
        ASSERT_TRUE(Dma().Configure(0, still));
        EXPECT_TRUE(Dma().Faults().empty()) << Dma().Faults().front();
    }
}

} // namespace
} // namespace e2e
