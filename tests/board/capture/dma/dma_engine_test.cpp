// The simulated DMA engine runs generated programs on the board: buffers
// receive exactly the camera frame's region, in ring order; completion
// raises the buffer-complete event; bad programs are machine faults.
#include "dma_fixture.h"

#include <atomic>

namespace {

using qvl::sim::BoardDma;

// Per-channel counters, indexed by channel, that the event handler increments and Await polls;
// they are atomic because the handler and the test thread both touch them, and SetUp zeroes them
// because globals outlive each test.
std::atomic<u32> g_completions[2];
std::atomic<u32> g_overflows[2];

// Channel 0's status bits sit in the low half of event0 and channel 1's sit 16 bits higher, so
// kBufferComplete << 16 counts a channel-1 completion; one event may set several bits and move
// more than one counter.
void CountCompletions(u32, u32 event0, u32, void*)
{
    for (u32 c = 0; c < 2; ++c) {
        if (event0 & (BoardDma::kBufferComplete << (16 * c))) ++g_completions[c];
        if (event0 & (BoardDma::kFifoOverflow << (16 * c))) ++g_overflows[c];
    }
}

// Waits (briefly) until the counter reaches n.
bool Await(const std::atomic<u32>& counter, u32 n)
{
    // Polls once a millisecond for at most 5000 rounds and then reports whether the count was
    // reached, so a missing event fails the caller's check instead of hanging the test.
    for (int i = 0; i < 5000 && counter < n; ++i) Sleep(1);
    return counter >= n;
}

// The fixture counts every completion and overflow event of both opened boards.
class DmaEngineOnBoard : public DmaMachine {
protected:
    void SetUp() override
    {
        DmaMachine::SetUp();
        // Zeroing comes before the handlers are installed, so an event cannot land in a counter
        // that is about to be cleared.
        for (auto& c : g_completions) c = 0;
        for (auto& c : g_overflows) c = 0;
        ASSERT_EQ(CDA_EventHandlerInstall(wide, &CountCompletions, nullptr), 0u);
        ASSERT_EQ(CDA_EventHandlerInstall(narrow, &CountCompletions, nullptr), 0u);
        // Interrupts of both channels on buffer completion.
        for (u32 slot : {wide, narrow}) {
            // Each channel's interrupt setting is flushed before SetUp returns, so no frame is
            // pushed before it is in place.
            Write(slot, 0x000, 0x80028002);
            ASSERT_EQ(CDA_RegFlush(slot), 0u);
        }
    }

    // The wide slot maps to machine board 0, and any other slot maps to board 1.
    BoardDma& Dma(u32 slot) { return *BoardDma::Of(*machine->Boards()[slot == wide ? 0 : 1]); }

    // An ASSERT inside a void helper only leaves the helper, and the calling test carries on.
    void Write(u32 slot, u32 offset, u32 value) { ASSERT_EQ(CDA_RegWrite(slot, CDA_OP_UI32, offset, value), 0u); }
    u32 Read(u32 slot, u32 offset)
    {
        u32 value = 0;
        // EXPECT is used because ASSERT cannot return a value here; a failed read yields 0.
        EXPECT_EQ(CDA_RegRead(slot, CDA_OP_UI32, offset, &value), 0u);
        return value;
    }

    // A ring of count library buffers of width x lines pixels, chained
    // from its first record.
    QvkBuffInfo* Ring(u32 slot, u32 count, u32 bits, u32 width, u32 lines, u32 loop)
    {
        Geometry g;
        g.bits = bits;
        // Buffer width is in bytes; for example, 120 pixels of 16 bits give 240.
        g.bufferX = width * bits / 8;
        g.bufferY = lines;
        g.roiW = g.segXLength = width;
        g.roiH = g.linesPerPass = lines;
        // Address mode 1, which gives 64-bit addresses with high-word steps, is used on the wide
        // board, and mode 0 on the narrow one.
        QvkBuffInfo* first = Generated(slot, g, slot == wide ? 1 : 0, count);
        QvkBuffInfo* start = nullptr;
        // With loop 1 the chain returns to its first buffer; with loop 0 the engine ends after the
        // last one, as EndStopsTheEngineAndLaterFramesAreLost shows.
        EXPECT_EQ(QVK_RiscCodeChain(slot, first, &start, 1, loop, info), QVL_OK);
        EXPECT_EQ(QVK_RiscCodeFlush(slot, first, info), QVL_OK);
        return first;
    }

    // A camera, a ring of count buffers of the region's size, started on
    // the channel.
    QvkBuffInfo* Capture(u32 slot, u32 channel, const qvl::sim::CameraConfig& camera, u32 count, u32 bits, u32 x, u32 y,
                         u32 width, u32 lines, u32 loop)
    {
        Dma(slot).CameraOf(channel).Configure(camera);
        QvkBuffInfo* first = Ring(slot, count, bits, width, lines, loop);
        Start(slot, channel, first, x, y, width, lines);
        return first;
    }

    // Region registers, program address, acquisition enable and run bit of
    // a channel.
    void Start(u32 slot, u32 channel, const QvkBuffInfo* start, u32 x, u32 y, u32 width, u32 lines, u32 controlBits = 0)
    {
        u32 base = channel * BoardDma::kChannelStride;
        Write(slot, base + BoardDma::kAcqControl, BoardDma::kAcqEnableBit);
        // The line goes in the high half and the pixel in the low half; the start (16, 5) becomes
        // 0x00050010.
        Write(slot, base + BoardDma::kRoiStart, y << 16 | x);
        Write(slot, base + BoardDma::kRoiSize, lines << 16 | width);
        // The program's physical address is split across two 32-bit registers.
        Write(slot, base + BoardDma::kProgramLow, static_cast<u32>(start->qwProgramStartPhys));
        Write(slot, base + BoardDma::kProgramHigh, static_cast<u32>(start->qwProgramStartPhys >> 32));
        // Bit 0 is the run bit, which the next line reads back.
        Write(slot, base + BoardDma::kControl, controlBits | 0x10001);
        EXPECT_EQ(Read(slot, base + BoardDma::kControl) & 1u, 1u);
    }

    // The camera sends a frame; a completed buffer's event reaches the
    // library before the next frame (status bits of buffers completed
    // before the interrupt is serviced would merge into one event).
    BoardDma::FrameOutcome Push(u32 slot, u32 channel)
    {
        // The count is taken before the push, so the wait and the equality check concern this
        // frame alone; a merged or doubled event would break the equality.
        u32 before = g_completions[channel];
        BoardDma::FrameOutcome outcome = Dma(slot).PushFrame(channel);
        if (outcome == BoardDma::FrameOutcome::Completed || outcome == BoardDma::FrameOutcome::Ended) {
            // Lost and Fault outcomes raise no completion, so they are returned without waiting.
            Await(g_completions[channel], before + 1);
            EXPECT_EQ(g_completions[channel].load(), before + 1);
        }
        return outcome;
    }

    // Every sample of the buffer is the camera's sample of the region, of
    // the given frame; the first four bytes of a region at (0, 0) hold the
    // frame counter.
    static void ExpectFrame(const QvkBuffInfo* b, const qvl::sim::CameraConfig& camera, u32 x0, u32 y0, u32 frame)
    {
        const u8* image = reinterpret_cast<const u8*>(b->psImage[0]->qwAddress);
        // Samples deeper than 8 bits take two little-endian bytes, as a 12-bit camera does in a
        // 16-bit buffer.
        const u32 sampleBytes = camera.bits <= 8 ? 1 : 2;
        const u32 width = b->dwBufferXLength / sampleBytes;
        u32 wrong = 0;
        for (u32 y = 0; y < b->dwBufferYLength; ++y)
            for (u32 x = 0; x < width; ++x) {
                // At the origin, the first four bytes carry the frame counter instead of the
                // pattern; they are checked separately below.
                if (x0 == 0 && y0 == 0 && y == 0 && x * sampleBytes < 4) continue;
                // Lines are dwBufferXLength bytes apart, and x counts samples.
                const u8* at = image + y * b->dwBufferXLength + x * sampleBytes;
                u32 value = sampleBytes == 1 ? at[0] : u32(at[0] | at[1] << 8);
                wrong += value != qvl::sim::Camera::PatternSample(camera, x0 + x, y0 + y, 0, frame);
            }
        EXPECT_EQ(wrong, 0u) << "buffer " << b->qwBufferNumber << ", frame " << frame;
        if (x0 == 0 && y0 == 0) {
            u32 counter = 0;
            std::memcpy(&counter, image, 4);
            EXPECT_EQ(counter, frame);
        }
    }
};

// Three looping buffers and four frames: frames 0 to 2 fill buffers 0 to 2 and frame 3 wraps into
// buffer 0, hence the frames 3, 1, 2.
TEST_F(DmaEngineOnBoard, LoopingRingReceivesFramesInOrder)
{
    qvl::sim::CameraConfig camera{96, 20, 8, qvl::sim::CameraColour::Mono};
    QvkBuffInfo* first = Capture(wide, 0, camera, 3, 8, 0, 0, 64, 12, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Push(wide, 0), BoardDma::FrameOutcome::Completed);
    ExpectFrame(first, camera, 0, 0, 3);
    ExpectFrame(first->psBuffNext, camera, 0, 0, 1);
    ExpectFrame(first->psBuffNext->psBuffNext, camera, 0, 0, 2);
    EXPECT_TRUE(Dma(wide).Faults().empty());
    EXPECT_EQ(machine->Memory().FaultCount(), 0u);
}

// A 12-bit camera lands in 16-bit samples of a 120 x 30 region at (16, 5); channel 0's counter
// must stay zero.
TEST_F(DmaEngineOnBoard, RegionOfDeepFramesOnChannelBIn32BitMode)
{
    qvl::sim::CameraConfig camera{200, 40, 12, qvl::sim::CameraColour::Mono};
    QvkBuffInfo* first = Capture(narrow, 1, camera, 2, 16, 16, 5, 120, 30, 1);
    EXPECT_EQ(Push(narrow, 1), BoardDma::FrameOutcome::Completed);
    EXPECT_EQ(Push(narrow, 1), BoardDma::FrameOutcome::Completed);
    EXPECT_EQ(g_completions[0].load(), 0u);
    ExpectFrame(first, camera, 16, 5, 0);
    ExpectFrame(first->psBuffNext, camera, 16, 5, 1);
    EXPECT_TRUE(Dma(narrow).Faults().empty());
}

// With loop 0 and two buffers, the second frame fills the last buffer and ends the program, the
// run bit drops, and a third frame has nowhere to go.
TEST_F(DmaEngineOnBoard, EndStopsTheEngineAndLaterFramesAreLost)
{
    qvl::sim::CameraConfig camera{64, 8, 8, qvl::sim::CameraColour::Mono};
    QvkBuffInfo* first = Capture(wide, 0, camera, 2, 8, 0, 0, 64, 8, 0);
    EXPECT_EQ(Push(wide, 0), BoardDma::FrameOutcome::Completed);
    EXPECT_EQ(Push(wide, 0), BoardDma::FrameOutcome::Ended);
    EXPECT_EQ(Read(wide, BoardDma::kControl) & 1u, 0u);
    EXPECT_EQ(Push(wide, 0), BoardDma::FrameOutcome::Lost);
    ExpectFrame(first->psBuffNext, camera, 0, 0, 1);
}

TEST_F(DmaEngineOnBoard, StopAndAbortClearTheRunBit)
{
    QvkBuffInfo* first = Ring(wide, 1, 8, 64, 8, 1);
    Start(wide, 0, first, 0, 0, 64, 8);
    // After the stop, a pushed frame is lost.
    Write(wide, BoardDma::kControl, 0x10005); // stop
    EXPECT_EQ(Read(wide, BoardDma::kControl) & 1u, 0u);
    EXPECT_EQ(Dma(wide).PushFrame(0), BoardDma::FrameOutcome::Lost);
    // Control is cleared before the engine is restarted for the abort check.
    Write(wide, BoardDma::kControl, 0);
    Start(wide, 0, first, 0, 0, 64, 8);
    Write(wide, BoardDma::kAbort, 0x10003);
    EXPECT_FALSE(Dma(wide).Running(0));
}

TEST_F(DmaEngineOnBoard, ExposuresAndReleasesThroughTheDeviceLayerInBlockingMode)
{
    // A triggered camera on channel 1 of the PCI board; interrupts on
    // buffer completion and FIFO overflow.
    qvl::sim::CameraConfig camera{64, 8, 8, qvl::sim::CameraColour::Mono, qvl::sim::CameraTiming::Triggered};
    ASSERT_TRUE(Dma(narrow).Configure(1, camera));
    // This setting adds FIFO-overflow interrupts to buffer completion, as the fixture comment
    // says.
    Write(narrow, 0x000, 0x80068006);
    const u32 base = BoardDma::kChannelStride;
    Write(narrow, base + BoardDma::kImageCount, 2);
    QvkBuffInfo* first = Ring(narrow, 2, 8, 64, 8, 1);
    Start(narrow, 1, first, 0, 0, 64, 8, BoardDma::kBlockingBit);
    auto expose = [&] {
        Write(narrow, base + BoardDma::kExpose, BoardDma::kExposeBit);
        ASSERT_EQ(CDA_RegFlush(narrow), 0u);
    };
    // The exposures outnumber the two buffers by exactly the FIFO depth, so after the first
    // completion the FIFO is full.
    for (u32 i = 0; i < 2 + BoardDma::kFifoFrames; ++i) expose();
    ASSERT_TRUE(Await(g_completions[1], 1));
    EXPECT_EQ(Dma(narrow).FifoFrames(1), BoardDma::kFifoFrames);
    // One more exposure overflows the FIFO, yet FramesSent still counts it, giving 3 +
    // kFifoFrames.
    expose();
    ASSERT_TRUE(Await(g_overflows[1], 1)) << "the overflow reaches the library as an event";
    EXPECT_EQ(Dma(narrow).CameraOf(1).FramesSent(), 3 + BoardDma::kFifoFrames);

    // Each release raises one completion and drains one frame from the FIFO, until it is empty.
    for (u32 released = 1; released <= BoardDma::kFifoFrames; ++released) {
        u32 before = g_completions[1];
        Write(narrow, base + BoardDma::kRelease, BoardDma::kReleaseBit);
        ASSERT_EQ(CDA_RegFlush(narrow), 0u);
        ASSERT_TRUE(Await(g_completions[1], before + 1)) << "release " << released;
        EXPECT_EQ(Dma(narrow).FifoFrames(1), BoardDma::kFifoFrames - released);
    }
    ExpectFrame(first, camera, 0, 0, 4);
    ExpectFrame(first->psBuffNext, camera, 0, 0, 5);
    EXPECT_EQ(g_completions[0].load(), 0u);
    EXPECT_TRUE(Dma(narrow).Faults().empty());
}

// spoil damages a generated program before it starts, and fault is text expected in the engine's
// fault report.
struct FaultCase {
    const char* name;
    std::function<void(QvkBuffInfo*)> spoil;
    const char* fault;
};

TEST_F(DmaEngineOnBoard, BadProgramsAreMachineFaults)
{
    const FaultCase cases[] = {
        {"illegal opcode", [](QvkBuffInfo* b) { b->pProgramStart[2] = 0x12345678; }, "illegal opcode"},
        {"unlocked image memory", [this](QvkBuffInfo* b) { ASSERT_EQ(QVK_BufferUnlockAll(wide, b, nullptr), QVL_OK); },
         "write to an unlocked address"},
        {"transfer of 0 units", [](QvkBuffInfo* b) { b->pProgramStart[2] = RISC_TRANSFER; }, "illegal count"},
        {"program without an end",
         [](QvkBuffInfo* b) {
             // The end becomes a jump to a page that is not locked.
             b->pProgramLast[0] = RISC_PAGE_JUMP;
             // The end record becomes a jump whose target, 0x1000, is the unlocked page named
             // above.
             b->pProgramLast[1] = 0x1000;
         },
         "instruction fetch"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Image pages of their own: none shared with the program buffer.
        QvkBuffInfo* first = Ring(wide, 1, 8, 4096, 4, 0);
        c.spoil(first);
        Start(wide, 0, first, 0, 0, 4096, 4);
        // Faults accumulate across cases, so only the growth by one is checked.
        size_t before = Dma(wide).Faults().size();
        EXPECT_EQ(Dma(wide).PushFrame(0), BoardDma::FrameOutcome::Fault);
        auto faults = Dma(wide).Faults();
        ASSERT_EQ(faults.size(), before + 1);
        EXPECT_NE(faults.back().find(c.fault), std::string::npos) << faults.back();
        EXPECT_FALSE(Dma(wide).Running(0));
        // Control is cleared so the next case starts from a stopped channel.
        Write(wide, BoardDma::kControl, 0);
    }
}

TEST(CameraPattern, FramesCountAndCarryThePattern)
{
    // Three 10-bit samples of two bytes each give 6 bytes a pixel and 4 x 3 x 6 bytes a frame.
    qvl::sim::Camera camera({4, 3, 10, qvl::sim::CameraColour::Rgb});
    auto f0 = camera.NextFrame();
    auto f1 = camera.NextFrame();
    EXPECT_EQ(f0.bytesPerPixel, 6u);
    EXPECT_EQ(f1.counter, 1u);
    EXPECT_EQ(f1.data.size(), 4u * 3 * 6);
    u32 counter = 0;
    std::memcpy(&counter, f1.data.data(), 4);
    EXPECT_EQ(counter, 1u);
    // Bytes 4 and 5 hold the pixel's third sample, read little-endian; the expected value is 20
    // masked to 10 bits.
    const u8* p = f1.Pixel(3, 2);
    EXPECT_EQ(p[4] | p[5] << 8, (3 + 6 + 10 + 1) & 0x3FF);
    EXPECT_EQ(camera.FramesSent(), 2u);
}

} // namespace
