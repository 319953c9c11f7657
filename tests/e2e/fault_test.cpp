// Faults of the machine while a camera streams: an interrupt the machine
// loses, a register access that fails in the driver's interrupt routine or
// in the library's own register work. None may stall the stream silently:
// the frames go on reaching the client, or the client is told.
#include "e2e_fixture.h"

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
        ASSERT_EQ(Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY | QVL_INTRPT_TIMEOUT),
                  QVL_OK)
            << ErrorLog::All();
        ASSERT_EQ(Set(r.camera, QVL_TIMEOUT_DMA, kTimeoutMs), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(Stream(r, 2));
        ASSERT_TRUE(r.AwaitActions(2));
    }

    static constexpr u32 kTimeoutMs = 50;
    Scene scene;
};

// The frame whose interrupt was lost, or whose interrupt routine could not
// read the board's status, waits for the line's next service: the client
// hears of the wait through the DMA time-out, and the next frame brings
// both. A failed acknowledge is taken again at once, and never twice.
TEST_F(Faults, AFrameWhoseInterruptFailedArrivesOnceAndTheStreamGoesOn)
{
    struct Case {
        const char* what;
        Fault fault;
        u32 nth;
        bool waitsForTheNextFrame;
    } cases[] = {
        {"interrupt dropped", Fault::Interrupt, 1, true},
        {"status read of the interrupt routine failed", Fault::RegisterAccess, 1, true},
        {"acknowledge of the interrupt routine failed", Fault::RegisterAccess, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder& r = NewRecorder();
        ASSERT_NO_FATAL_FAILURE(StartStreaming(r));
        ArmFault(c.fault, c.nth);
        Dma().PushFrame(0);
        if (c.waitsForTheNextFrame) {
            // The failed service is over before the next frame comes: one
            // still waiting would take that frame's level with it.
            machine_->DrainInterrupts();
            EXPECT_TRUE(r.AwaitTimeoutAfterTheLastBuffer()) << "the client is told nothing came";
            EXPECT_EQ(r.Buffers(), 2u);
            Dma().PushFrame(0);
            EXPECT_TRUE(r.AwaitBuffers(4));
        } else {
            EXPECT_TRUE(r.AwaitBuffers(3));
        }
        ASSERT_TRUE(Stream(r, 3));
        ExpectEveryFrameOnceRoundTheRing(r, r.Buffers(), scene.ring);
        EXPECT_EQ(r.Buffers(), c.waitsForTheNextFrame ? 7u : 6u);
        qvl::sim::ClearFaults();
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
        QVL_Close(&r.camera);
        QVL_Destroy(&r.camera);
        cameras_.clear();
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
