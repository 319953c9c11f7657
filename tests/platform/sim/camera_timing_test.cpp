// Cameras and flow control of the simulated first-family board, driven by
// register writes on the board model: free-running, triggered and stopped
// cameras, acquisition enable and abort, blocking mode with its FIFO and the
// buffer release strobe.
#include "sim/board_dma.h"
#include "sim/machine.h"

#include <gtest/gtest.h>
#include "platform_clock.h"

#include <cstdlib>
#include <cstring>

using namespace qvl::sim;
using Outcome = BoardDma::FrameOutcome;

namespace {

// A 64 x 4 one-byte mono frame is 256 bytes and fits one page per buffer.
constexpr uint32_t kWidth = 64, kHeight = 4, kFrameBytes = kWidth * kHeight;

// A looping ring of image buffers (one page each) with a hand-written
// 64-bit program per buffer: upper address bits, one transfer of the
// frame, a chain jump to the next buffer's program.
class HandRing {
public:
    HandRing(PhysicalMemory& memory, uint32_t count) : memory_(memory), count_(count)
    {
        // Allocates count image pages plus one page for all the programs, page-aligned. pieces is
        // indexed by page, which relies on Lock giving one piece per page.
        block_ = static_cast<uint8_t*>(std::aligned_alloc(kPageSize, (count + 1) * kPageSize));
        // Marks every byte, so a buffer the engine never wrote is recognisable.
        std::memset(block_, 0xEE, (count + 1) * kPageSize);
        std::vector<PhysPiece> pieces;
        EXPECT_TRUE(memory_.Lock(block_, (count + 1) * kPageSize, false, pieces));
        auto physical = [&](uint32_t page) { return pieces[page].address; };
        auto* program = reinterpret_cast<uint32_t*>(block_ + count * kPageSize);
        for (uint32_t i = 0; i < count; ++i) {
            // Six words, 24 bytes, per buffer's program, laid back to back in the last page.
            uint32_t* p = program + 6 * i;
            uint64_t image = physical(i);
            // The last buffer's jump wraps to program 0, closing the loop; e.g. with count 2,
            // buffer 0 jumps to start + 24 and buffer 1 to start.
            uint64_t next = physical(count) + 24 * ((i + 1) % count);
            p[0] = 0x01810000;
            // The 64-bit image address is split: the high half here, the low half in p[3].
            p[1] = static_cast<uint32_t>(image >> 32);
            p[2] = 0xF0010000 | kFrameBytes;
            p[3] = static_cast<uint32_t>(image);
            p[4] = 0xF0340000 | static_cast<uint32_t>(next >> 32);
            p[5] = static_cast<uint32_t>(next);
        }
        // The engine starts at buffer 0's program.
        start_ = physical(count);
    }
    ~HandRing()
    {
        // Unlocks before freeing. The ring must go before the machine's memory does, which
        // TearDown ensures.
        memory_.Unlock(block_, (count_ + 1) * kPageSize);
        std::free(block_);
    }
    uint64_t Start() const { return start_; }
    // The frame counter in the first bytes of buffer i (0xEEEEEEEE: unwritten).
    uint32_t Counter(uint32_t i) const
    {
        uint32_t counter = 0;
        // Reads the first four bytes in host order.
        std::memcpy(&counter, block_ + i * kPageSize, 4);
        return counter;
    }

private:
    PhysicalMemory& memory_;
    uint32_t count_;
    uint8_t* block_ = nullptr;
    uint64_t start_ = 0;
};

class CameraTiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A manual clock at 0: time moves only through QvlClockAdvance, so frame timing is exact.
        QvlClockUseManual(0);
        std::string error;
        // One board whose channel 0 camera matches kWidth and kHeight. Channel 1 gets no camera
        // keys, which AChannelWithoutACamera relies on.
        ASSERT_TRUE(Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n"
                         "camera0_width = 64\ncamera0_height = 4\n",
                         &error))
            << error;
        machine = Current();
        board = machine->Boards()[0]->Family1();
        dma = BoardDma::Of(*machine->Boards()[0]);
        ASSERT_NE(dma, nullptr);
        // A two-buffer ring in the machine's memory, used by Start(bool).
        ring = std::make_unique<HandRing>(machine->Memory(), 2);
    }
    void TearDown() override
    {
        // Releases the engine and the ring, which unlocks machine memory, before the machine; then
        // shuts down and restores the real clock.
        dma.reset();
        ring.reset();
        machine.reset();
        Shutdown();
        QvlClockUseReal();
    }
    // Every register access here is a 32-bit write.
    void Write(uint32_t offset, uint32_t value) { board->Write(offset, 4, value); }
    void SetTiming(qvl::sim::CameraTiming timing, double fps = 30)
    {
        // Keeps the rest of channel 0's camera config and changes only timing and rate.
        CameraConfig camera = dma->CameraOf(0).Config();
        camera.timing = timing;
        camera.framesPerSecond = fps;
        ASSERT_TRUE(dma->Configure(0, camera));
    }
    // Acquisition enabled and the engine started on the ring, as the
    // library's start does: image count, DMA control, acquisition enable.
    void Start(bool blocking) { Start(blocking, *ring, 2); }
    void Start(bool blocking, const HandRing& on, uint32_t images)
    {
        // The 64-bit program address goes in as two 32-bit halves.
        Write(BoardDma::kProgramLow, static_cast<uint32_t>(on.Start()));
        Write(BoardDma::kProgramHigh, static_cast<uint32_t>(on.Start() >> 32));
        Write(BoardDma::kImageCount, images);
        // The blocking bit is optional; the run bit starts the engine.
        Write(BoardDma::kControl, (blocking ? BoardDma::kBlockingBit : 0) | 0x10000 | BoardDma::kRunBit);
        Write(BoardDma::kAcqControl, BoardDma::kAcqEnableBit);
        ASSERT_TRUE(dma->Running(0));
    }
    void Release() { Write(BoardDma::kRelease, BoardDma::kReleaseBit); }
    // As the library's abort: run bit cleared, abort bits set.
    void Abort()
    {
        // The run bit is cleared before the abort bits are written, in the library's order.
        Write(BoardDma::kControl, 0);
        Write(BoardDma::kAbort, BoardDma::kAbortBits);
    }
    // Status bits of channel 0 seen since the last call (acknowledged).
    // Acknowledges every event of channel 0, the buffer completions the
    // board holds included, and returns them; completions counts them.
    uint32_t Status()
    {
        // The low 16 bits belong to channel 0; channel 1's events sit above them.
        uint32_t status = board->EventStatus() & 0xFFFF;
        Write(Family1Board::kIntAcknowledge, status);
        // The board holds several buffer completions, and one acknowledgement clears only one. The
        // loop clears the rest; e.g. ten held completions give completions = 10.
        completions = status & BoardDma::kBufferComplete ? 1 : 0;
        while (board->EventStatus() & BoardDma::kBufferComplete) {
            Write(Family1Board::kIntAcknowledge, BoardDma::kBufferComplete);
            ++completions;
        }
        return status;
    }
    uint32_t completions = 0;
    // Counts every frame the camera sent, captured or not.
    uint32_t Frames() { return dma->CameraOf(0).FramesSent(); }

    std::shared_ptr<Machine> machine;
    Family1Board* board = nullptr;
    std::shared_ptr<BoardDma> dma;
    std::unique_ptr<HandRing> ring;
};

constexpr uint32_t kFrameEvents = BoardDma::kStartOfFrame | BoardDma::kEndOfFrame;

TEST_F(CameraTiming, AFreeRunningCameraSendsAFrameEveryPeriodOfThePlatformClock)
{
    SetTiming(qvl::sim::CameraTiming::FreeRun, 100);
    Start(false);
    // 19 ticks of 5 ms reach 95 ms, which at a 10 ms period gives 9 frames.
    for (int step = 0; step < 19; ++step) QvlClockAdvance(5); // the clock's ticks come on time
    EXPECT_EQ(Frames(), 9u);
    QvlClockAdvance(5);
    EXPECT_EQ(Frames(), 10u) << "100 frames per second: one every 10 ms";
    // Ten frames alternate between two buffers, so the last two, 8 and 9, end in buffers 0 and 1.
    EXPECT_EQ(ring->Counter(0), 8u) << "frames go into the ring in order";
    EXPECT_EQ(ring->Counter(1), 9u);
    EXPECT_EQ(Status(), kFrameEvents | BoardDma::kBufferComplete);
    EXPECT_EQ(completions, 10u) << "every completed buffer is an event of its own";

    // Disables acquisition; the camera keeps counting frames.
    Write(BoardDma::kAcqControl, 0);
    // 50 ms more gives 5 more frames, 15 in all.
    QvlClockAdvance(50);
    EXPECT_EQ(Frames(), 15u) << "the camera runs on while nothing is captured";
    EXPECT_EQ(ring->Counter(1), 9u);
    EXPECT_EQ(Status(), 0u);

    // The default rate is passed but a manual camera ignores it.
    SetTiming(qvl::sim::CameraTiming::Manual);
    QvlClockAdvance(100);
    EXPECT_EQ(Frames(), 15u) << "a manual camera sends only pushed frames";
}

TEST_F(CameraTiming, ALateTickCountsTheMissedPeriodsAndTheFramesTheBoardCouldNotTakeAreLost)
{
    // 1000 frames per second into a ring of 16 without blocking; the clock
    // moves by 10 periods at once, then by 300, as when the machine falls
    // behind: the frames of the first 250 ms missed are taken late, the
    // rest overflow.
    HandRing sixteen(machine->Memory(), 16);
    SetTiming(qvl::sim::CameraTiming::FreeRun, 1000);
    Start(false, sixteen, 16);
    // Two 1 ms ticks send frames 0 and 1.
    QvlClockAdvance(1);
    QvlClockAdvance(1);
    EXPECT_EQ(Status(), kFrameEvents | BoardDma::kBufferComplete);
    // One late tick of 10 periods sends frames 2 to 11. A ring of 16 takes them all.
    QvlClockAdvance(10);
    EXPECT_EQ(Frames(), 12u) << "a frame every period";
    EXPECT_EQ(Status(), kFrameEvents | BoardDma::kBufferComplete) << "10 ms late: nothing lost";
    EXPECT_EQ(completions, 10u);
    EXPECT_EQ(sixteen.Counter(11), 11u);

    // 300 periods at once bring the total to 312 frames.
    QvlClockAdvance(300);
    EXPECT_EQ(Frames(), 312u) << "a frame every period, taken or not";
    EXPECT_EQ(Status(), kFrameEvents | BoardDma::kBufferComplete | BoardDma::kFifoOverflow);
    // Frames 12 to 261 are taken late, 262 to 310 are lost, then the
    // tick's own frame 311.
    EXPECT_EQ(sixteen.Counter(261 % 16), 261u);
    EXPECT_EQ(sixteen.Counter(262 % 16), 311u) << "a gap in the counters";
    // Buffer 7 still holds 247 from the late run, since 263 was lost and 247 mod 16 is 7.
    EXPECT_EQ(sixteen.Counter(263 % 16), 247u);
    // The next tick's frame, 312, follows 311 into the next buffer, 7.
    QvlClockAdvance(1);
    EXPECT_EQ(sixteen.Counter(263 % 16), 312u);
    EXPECT_EQ(Status(), kFrameEvents | BoardDma::kBufferComplete) << "on time again: nothing lost";
}

TEST_F(CameraTiming, AChannelWithoutACameraSendsNothingAndItsStartSaysSoOnce)
{
    ASSERT_FALSE(dma->CameraOf(1).Present()) << "the machine file gives channel 1 no camera keys";
    // Captures stderr to check the missing-camera warning text.
    testing::internal::CaptureStderr();
    for (int start = 0; start < 2; ++start) {
        // Channel 1's registers lie one kChannelStride past channel 0's. Clearing then setting the
        // run bit makes each pass a fresh start.
        Write(BoardDma::kChannelStride + BoardDma::kControl, 0);
        Write(BoardDma::kChannelStride + BoardDma::kControl, BoardDma::kRunBit);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "simulated machine: [board0] channel 1 (B) has no camera: the machine file gives it no "
                    "camera1_ keys; acquisition starts, but no frame will arrive\n");
    Write(BoardDma::kChannelStride + BoardDma::kAcqControl, BoardDma::kAcqEnableBit);
    // No camera: no frame and no event in channel 1's half of the status.
    EXPECT_EQ(dma->PushFrame(1), Outcome::NoFrame);
    EXPECT_EQ(board->EventStatus() >> 16, 0u);
    EXPECT_TRUE(dma->Configure(1, CameraConfig{}));
    EXPECT_EQ(dma->PushFrame(1), Outcome::Fault) << "a configured camera sends (into no program here)";
}

TEST_F(CameraTiming, TriggersAndExposuresSendOneFrameEach)
{
    struct Case {
        const char* what;
        qvl::sim::CameraTiming timing;
        bool expose; // else an external trigger
        uint32_t frames;
        uint32_t status;
    } cases[] = {
        {"expose, triggered camera", qvl::sim::CameraTiming::Triggered, true, 1,
         kFrameEvents | BoardDma::kBufferComplete},
        {"trigger, triggered camera", qvl::sim::CameraTiming::Triggered, false, 1,
         kFrameEvents | BoardDma::kBufferComplete | BoardDma::kTriggerStart | BoardDma::kTriggerEnd},
        {"expose, free-running camera", qvl::sim::CameraTiming::FreeRun, true, 0, 0},
        {"trigger, manual camera", qvl::sim::CameraTiming::Manual, false, 0,
         BoardDma::kTriggerStart | BoardDma::kTriggerEnd},
    };
    // One start serves all cases in order, so Frames() accumulates across them.
    Start(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetTiming(c.timing, 1); // a free-running camera would wait a second
        uint32_t before = Frames();
        if (c.expose)
            Write(BoardDma::kExpose, BoardDma::kExposeBit);
        else
            dma->Trigger(0);
        EXPECT_EQ(Frames(), before + c.frames);
        EXPECT_EQ(Status(), c.status);
    }
    SetTiming(qvl::sim::CameraTiming::Triggered);
    // Before this write the first two cases had sent two frames; a write of 0 sends none.
    Write(BoardDma::kExpose, 0);
    EXPECT_EQ(Frames(), 2u) << "only the strobe bit exposes";
}

TEST_F(CameraTiming, AStoppedCameraSendsNothing)
{
    SetTiming(qvl::sim::CameraTiming::FreeRun, 100);
    Start(false);
    // Stops the camera, then lets 100 ms pass.
    dma->SetCameraStopped(0, true);
    QvlClockAdvance(100);
    EXPECT_EQ(dma->PushFrame(0), Outcome::NoFrame);
    EXPECT_EQ(Frames(), 0u);
    EXPECT_EQ(Status(), 0u);
    EXPECT_TRUE(dma->Running(0)) << "the engine waits for data";
    dma->SetCameraStopped(0, false);
    // After restarting, 10 ms gives one frame with counter 0, since no frame was counted while
    // stopped.
    QvlClockAdvance(10);
    EXPECT_EQ(Frames(), 1u);
    EXPECT_EQ(ring->Counter(0), 0u);
}

TEST_F(CameraTiming, FramesAreCapturedOnlyWhileAcquisitionIsEnabledAndGoNowhereWithoutTheEngine)
{
    // With acquisition disabled the frame is counted but not captured, and no event is raised.
    EXPECT_EQ(dma->PushFrame(0), Outcome::Lost) << "acquisition not enabled";
    EXPECT_EQ(Status(), 0u);
    Write(BoardDma::kAcqControl, BoardDma::kAcqEnableBit);
    // Enabled but with no engine running: frame events plus kFrameLost.
    EXPECT_EQ(dma->PushFrame(0), Outcome::Lost) << "the engine is not running";
    EXPECT_EQ(Status(), kFrameEvents | BoardDma::kFrameLost);
    Start(false);
    EXPECT_EQ(dma->PushFrame(0), Outcome::Completed);
    // The two lost frames took counters 0 and 1, so the first captured frame carries 2.
    EXPECT_EQ(ring->Counter(0), 2u) << "frames not captured still count";
    Write(BoardDma::kAbort, 0x2);
    EXPECT_TRUE(dma->Running(0)) << "bit 1 alone, as a later write of the register has it, aborts nothing";
    Write(BoardDma::kAbort, BoardDma::kAbortBits);
    EXPECT_FALSE(dma->Running(0));
    EXPECT_EQ(dma->PushFrame(0), Outcome::Lost);
}

TEST_F(CameraTiming, TheAcquisitionControlRegisterReadsTheAcquisitionState)
{
    // The register reads back acquisition state, not the bits written to it.
    auto state = [&] { return board->Read(BoardDma::kAcqControl, 4); };
    EXPECT_EQ(state(), 0u);
    Start(false);
    EXPECT_EQ(state(), BoardDma::kAcquiring);
    SetTiming(qvl::sim::CameraTiming::Triggered);
    // Switching a running channel's camera to triggered changes the state it reports.
    EXPECT_EQ(state(), BoardDma::kWaitingForTrigger);
    Write(BoardDma::kAcqControl, 0);
    EXPECT_EQ(state(), 0u) << "acquisition disabled";
    Write(BoardDma::kAcqControl, BoardDma::kAcqEnableBit);
    // Re-enables first, so the state below reads 0 because of the abort alone.
    Abort();
    EXPECT_EQ(state(), 0u) << "the engine stopped";
}

TEST_F(CameraTiming, WithoutBlockingTheEngineOverwritesUnreleasedBuffers)
{
    Start(false);
    // Seven frames alternate between the buffers: 0, 2, 4, 6 into buffer 0 and 1, 3, 5 into buffer
    // 1.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(dma->PushFrame(0), Outcome::Completed);
    EXPECT_EQ(ring->Counter(0), 6u);
    EXPECT_EQ(ring->Counter(1), 5u);
    EXPECT_EQ(Status() & BoardDma::kFifoOverflow, 0u);
    EXPECT_EQ(dma->FifoFrames(0), 0u);
}

TEST_F(CameraTiming, BlockingModeHoldsFramesOverflowsAndRecoversAfterReleases)
{
    Start(true);
    // The first two frames take both buffers of the ring.
    EXPECT_EQ(dma->PushFrame(0), Outcome::Completed);
    EXPECT_EQ(dma->PushFrame(0), Outcome::Completed);
    // With both buffers unreleased, the next kFifoFrames frames wait in the FIFO.
    for (size_t i = 0; i < BoardDma::kFifoFrames; ++i)
        EXPECT_EQ(dma->PushFrame(0), Outcome::Queued) << "no buffer released: frame " << 2 + i << " waits";
    EXPECT_EQ(Status(), kFrameEvents | BoardDma::kBufferComplete);
    // The fill is in bytes: frames times 256.
    EXPECT_EQ(board->Read(BoardDma::kFifoFill, 4), BoardDma::kFifoFrames * kFrameBytes) << "the FIFO's fill";
    // One more frame finds the FIFO full.
    EXPECT_EQ(dma->PushFrame(0), Outcome::Overflow);
    EXPECT_EQ(Status(), kFrameEvents | BoardDma::kFifoOverflow);
    EXPECT_EQ(ring->Counter(0), 0u) << "unreleased buffers are not written";
    EXPECT_EQ(ring->Counter(1), 1u);

    // Each release gives its buffer to the oldest waiting frame and raises a completion.
    Release();
    EXPECT_EQ(ring->Counter(0), 2u) << "a release lets the oldest held frame in";
    EXPECT_EQ(dma->FifoFrames(0), BoardDma::kFifoFrames - 1);
    EXPECT_EQ(board->Read(BoardDma::kFifoFill, 4), (BoardDma::kFifoFrames - 1) * kFrameBytes);
    EXPECT_EQ(Status(), BoardDma::kBufferComplete);
    // Frame 6 overflowed, so the FIFO held frames 2 to 5. The remaining releases deliver 3, 4 and
    // 5, and the last release finds the FIFO empty, so its buffer stays free.
    for (int i = 0; i < 4; ++i) Release();
    EXPECT_EQ(dma->FifoFrames(0), 0u);
    EXPECT_EQ(ring->Counter(0), 4u);
    EXPECT_EQ(ring->Counter(1), 5u) << "frame 6 overflowed";
    EXPECT_EQ(dma->PushFrame(0), Outcome::Completed) << "one buffer is still released";
    EXPECT_EQ(ring->Counter(0), 7u);
    EXPECT_EQ(dma->PushFrame(0), Outcome::Queued);

    Abort();
    EXPECT_EQ(dma->FifoFrames(0), 0u) << "an abort empties the FIFO";
    // A new start after the abort treats both buffers as free again.
    Start(true);
    EXPECT_EQ(dma->PushFrame(0), Outcome::Completed) << "a new start frees the whole ring";
    EXPECT_EQ(dma->PushFrame(0), Outcome::Completed);
    // Two completions released; the extra releases give no more credit, so exactly two frames
    // complete before one queues.
    for (int i = 0; i < 5; ++i) Release(); // more releases than images do not make room for more
    EXPECT_EQ(dma->PushFrame(0), Outcome::Completed);
    EXPECT_EQ(dma->PushFrame(0), Outcome::Completed);
    EXPECT_EQ(dma->PushFrame(0), Outcome::Queued);
}

TEST_F(CameraTiming, AHostThatReleasesInBurstsLosesNoFrameOfAFreeRunningCamera)
{
    // 1000 frames per second into a ring of 4 in blocking mode; the host
    // takes and releases what is ready every 5 ms, so frames wait in the
    // FIFO between its visits but never overflow it.
    HandRing four(machine->Memory(), 4);
    SetTiming(qvl::sim::CameraTiming::FreeRun, 1000);
    Start(true, four, 4);
    // expected is the next counter the host awaits; next is the buffer it should appear in.
    uint32_t expected = 0, next = 0, overflows = 0;
    for (int ms = 1; ms <= 3000; ++ms) {
        QvlClockAdvance(1);
        // Status is read every millisecond and also acknowledges the events.
        overflows += (Status() & BoardDma::kFifoOverflow) != 0;
        if (ms % 5 != 0) continue;
        // Takes buffers in ring order while each holds the awaited counter, releasing each one. It
        // stops at the first buffer not yet rewritten.
        while (four.Counter(next) == expected) {
            ++expected;
            next = (next + 1) % 4;
            Release();
        }
    }
    EXPECT_EQ(overflows, 0u);
    EXPECT_EQ(Frames(), 3000u);
    // At the end up to four ring buffers and kFifoFrames waiting frames may still be untaken.
    EXPECT_GE(expected, 3000u - 4 - BoardDma::kFifoFrames) << "every frame taken in order, none lost or doubled";
}

} // namespace
