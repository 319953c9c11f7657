// Faults of the machine while a camera streams: an interrupt the machine
// loses, a register access that fails in the driver's interrupt routine or
// in the library's own register work. None may stall the stream silently:
// the frames go on reaching the client, or the client is told.
#include "e2e_fixture.h"

#include <chrono>
#include <thread>

namespace e2e {
namespace {

using qvl::sim::ArmFault;
using qvl::sim::Fault;

class Faults : public EndToEnd {
protected:
    // Opens and starts a stream with the DMA time-out on, and sends two
    // frames; returns when the callback is done with the second one, so
    // that the next register access is the one the next frame causes.
    void StartStreaming(Recorder& r)
    {
        r.afterBuffer = [](Recorder& self) { self.AddAction(QVL_OK); };
        ASSERT_NO_FATAL_FAILURE(OpenConfigured(scene, r));
        ASSERT_EQ(
            Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY | QVL_INTRPT_TIMEOUT),
            QVL_OK)
            << ErrorLog::All();
        ASSERT_EQ(Set(r.camera, QVL_TIMEOUT_DMA, kTimeoutMs), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(Stream(r, 2));
        ASSERT_TRUE(r.AwaitActions(2));
    }

    // Ends a table row's stream: the faults cleared, the camera closed, so
    // that the next row starts on a quiet board.
    void EndCase(Recorder& r)
    {
        qvl::sim::ClearFaults();
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
        QVL_Close(&r.camera);
        QVL_Destroy(&r.camera);
        cameras_.clear();
    }

    static constexpr u32 kTimeoutMs = 50;
    Scene scene;
};

// The frame whose interrupt was lost, or whose interrupt routine could not
// read or acknowledge the board's status, stays pending and keeps the line
// asserted: the line is serviced again at once, and the frame arrives with
// no later event, never twice.
TEST_F(Faults, AFrameWhoseInterruptFailedArrivesOnceAndTheStreamGoesOn)
{
    struct Case {
        const char* what;
        Fault fault;
        u32 nth;
    } cases[] = {
        {"interrupt dropped", Fault::Interrupt, 1},
        {"status read of the interrupt routine failed", Fault::RegisterAccess, 1},
        {"acknowledge of the interrupt routine failed", Fault::RegisterAccess, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder& r = NewRecorder();
        ASSERT_NO_FATAL_FAILURE(StartStreaming(r));
        ArmFault(c.fault, c.nth);
        Dma().PushFrame(0);
        EXPECT_TRUE(r.AwaitBuffers(3));
        ASSERT_TRUE(Stream(r, 3));
        ExpectEveryFrameOnceRoundTheRing(r, r.Buffers(), scene.ring);
        EXPECT_EQ(r.Buffers(), 6u);
        ASSERT_NO_FATAL_FAILURE(EndCase(r));
    }
}

// A triggered camera sends a frame only for an exposure, and a client such
// as grab asks for the next exposure only once a frame came: a frame whose
// interrupt was lost, or whose status the interrupt routine could not read
// or acknowledge, must arrive without any later event, and once.
TEST_F(Faults, ATriggeredCamerasFrameArrivesOnceWhateverHappenedToItsInterrupt)
{
    struct Case {
        const char* what;
        Fault fault;
        u32 nth;
    } cases[] = {
        {"interrupt dropped", Fault::Interrupt, 1},
        {"status read of the interrupt routine failed", Fault::RegisterAccess, 1},
        {"acknowledge of the interrupt routine failed", Fault::RegisterAccess, 2},
    };
    qvl::sim::InterruptLine& line = machine_->Boards()[0]->pci->Interrupt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder& r = NewRecorder();
        r.afterBuffer = [](Recorder& self) { self.AddAction(QVL_OK); };
        ASSERT_NO_FATAL_FAILURE(OpenConfigured(scene, r));
        qvl::sim::CameraConfig triggered = scene.camera;
        triggered.timing = qvl::sim::CameraTiming::Triggered;
        ASSERT_TRUE(Dma().Configure(0, triggered));
        r.firstFrame = Dma().CameraOf(0).FramesSent();
        ASSERT_EQ(Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY), QVL_OK)
            << ErrorLog::All();
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_EXPOSE, nullptr), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(r.AwaitActions(1)) << "the first frame, released";
        {
            // The exposure's frame waits on the board with its line asserted;
            // the fault strikes its service.
            InterruptsHeld held;
            ASSERT_EQ(QVL_Acquire(r.camera, QVL_EXPOSE, nullptr), QVL_OK) << ErrorLog::All();
            const auto until = std::chrono::steady_clock::now() + kEventWait;
            while (!line.Asserted() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(line.Asserted()) << "the exposure brought no frame";
            ArmFault(c.fault, c.nth);
        }
        EXPECT_TRUE(r.AwaitBuffers(2)) << "the frame stays on the board";
        machine_->DrainInterrupts();
        ASSERT_TRUE(r.AwaitActions(2));
        EXPECT_EQ(r.MasksWith(QVL_INTRPT_BUFFER_READY), 2u) << "the frame is delivered once";
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_EXPOSE, nullptr), QVL_OK) << ErrorLog::All();
        EXPECT_TRUE(r.AwaitBuffers(3)) << "the next exposure";
        EXPECT_EQ(Dma().CameraOf(0).FramesSent(), r.firstFrame + 3);
        ExpectEveryFrameOnceRoundTheRing(r, 3, scene.ring);
        ASSERT_NO_FATAL_FAILURE(EndCase(r));
    }
}

// A register access of the library that fails (here the release strobe of
// the buffer the callback gives back) is the client's failure status; the
// stream goes on.
TEST_F(Faults, AFailedReleaseIsReportedAndTheStreamGoesOn)
{
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(StartStreaming(r));
    r.beforeEvents = [](Recorder& self, u32 events) {
        if ((events & QVL_INTRPT_BUFFER_READY) && self.Buffers() == 2) ArmFault(Fault::RegisterAccess, 1);
    };
    ASSERT_TRUE(Stream(r, 4));
    std::vector<std::string> problems = r.Problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("QVL_BUFFER_RELEASE: ", 0), 0u) << problems[0];
    EXPECT_EQ(r.Buffers(), 6u);
}

} // namespace
} // namespace e2e
