// Acquisition on the simulated second-family board: a channel's engine runs
// a ring of DMA programs in physical memory, frames of the CoaXPress
// camera land there in order with one event per frame for the board's
// event FIFO, and frames stop when the links drop. Also the machine-file
// keys of CoaXPress cameras.
#include "family2_fixture.h"

#include <cstdlib>
#include <cstring>

namespace family2test {
namespace {

// A 64 by 4 frame of 8-bit samples is 256 bytes, which is the default transfer size of each Ring
// buffer.
constexpr uint32_t kWidth = 64, kHeight = 4;

// A ring of image buffers, one page each, with a 64-bit program per
// buffer: upper address bits, one transfer, a chain jump to the next
// buffer's program (or an end after the last with loop false).
class Ring {
public:
    // Allocates count image pages plus one program page, all page-aligned. pages[i] is then read
    // as the physical address of page i.
    Ring(PhysicalMemory& memory, uint32_t count, bool loop, uint32_t bytes = kWidth * kHeight)
        : memory_(memory), count_(count)
    {
        block_ = static_cast<uint8_t*>(std::aligned_alloc(kPageSize, (count + 1) * kPageSize));
        std::memset(block_, 0xEE, (count + 1) * kPageSize);
        std::vector<PhysPiece> pages;
        EXPECT_TRUE(memory_.Lock(block_, (count + 1) * kPageSize, false, pages));
        // Programs sit in the last page at 24 bytes (six words) each, so program i is at programs
        // + 24 * i.
        const uint64_t programs = pages[count].address;
        auto* word = reinterpret_cast<uint32_t*>(block_ + count * kPageSize);
        for (uint32_t i = 0; i < count; ++i, word += 6) {
            // The next address wraps around. With count 3, program 2 jumps back to program 0 at
            // programs + 0.
            const uint64_t image = pages[i].address, next = programs + 24 * ((i + 1) % count);
            // Only the last program of a non-looping ring ends the chain instead of jumping.
            const bool last = i + 1 == count && !loop;
            // The words come in pairs: the upper image address bits, the transfer of bytes to the
            // low image address, then the jump to next or the end.
            const uint32_t program[6] = {0x01810000,
                                         uint32_t(image >> 32),
                                         0xF0010000 | bytes,
                                         uint32_t(image),
                                         last ? 0xF0700000 : 0xF0340000 | uint32_t(next >> 32),
                                         last ? 0 : uint32_t(next)};
            std::memcpy(word, program, sizeof program);
        }
        // The engine starts at program 0, which fills buffer 0.
        start_ = programs;
    }
    ~Ring()
    {
        // Unlocks the same range that Lock was given, before freeing it.
        memory_.Unlock(block_, (count_ + 1) * kPageSize);
        std::free(block_);
    }
    uint64_t Start() const { return start_; }
    const uint8_t* Image(uint32_t i) const { return block_ + i * kPageSize; }
    // The frame counter in the first samples of buffer i (0xEEEEEEEE: unwritten).
    uint32_t Counter(uint32_t i) const
    {
        uint32_t counter = 0;
        // Copies the first four bytes in host byte order.
        std::memcpy(&counter, Image(i), 4);
        return counter;
    }

private:
    PhysicalMemory& memory_;
    uint32_t count_;
    uint8_t* block_ = nullptr;
    uint64_t start_ = 0;
};

// Adds a CoaXPress camera on channel 0 and collects the acquisition's events in a list, in place
// of the board's event FIFO.
class Family2Acquire : public Family2Machine {
protected:
    void BootCxp(const std::string& more = "")
    {
        BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_width = 64\n"
                  "camera0_height = 4\n" +
                  more);
        // Replaces the board's own sink, so events are appended here in arrival order. eventsLock
        // pairs this with TakeEvents.
        Acq().SetEventSink([this](uint32_t channel, uint32_t events) {
            std::lock_guard<std::mutex> hold(eventsLock);
            this->events.push_back({channel, events});
        });
    }
    void TearDown() override
    {
        if (board != nullptr) {
            Acq().Stop(); // no frame arrives while the rings go
            Acq().SetEventSink(nullptr);
        }
        // The rings go before the base TearDown resets the machine whose physical memory they
        // unlock.
        rings.clear();
        Family2Machine::TearDown();
    }
    Ring& MakeRing(uint32_t count, bool loop)
    {
        // The fixture owns each ring until TearDown, so the returned reference stays valid for the
        // whole test.
        rings.push_back(std::make_unique<Ring>(machine->Memory(), count, loop));
        return *rings.back();
    }
    // The engine started on the ring, as the library's start does.
    void Start(uint32_t channel, const Ring& ring)
    {
        // Each channel's registers sit 0x100 apart, so channel 1's start at 0x100.
        const uint32_t base = channel * 0x100;
        // The run bit is written last, after both halves of the program address.
        Write(base + Family2Acquisition::kProgramLow, uint32_t(ring.Start()));
        Write(base + Family2Acquisition::kProgramHigh, uint32_t(ring.Start() >> 32));
        Write(base + Family2Acquisition::kEngine, Family2Acquisition::kRunBit);
        ASSERT_TRUE(Acq().Running(channel));
    }
    std::vector<std::pair<uint32_t, uint32_t>> TakeEvents()
    {
        std::lock_guard<std::mutex> hold(eventsLock);
        // Hands over everything collected since the last call.
        return std::move(events);
    }

    std::mutex eventsLock;
    std::vector<std::pair<uint32_t, uint32_t>> events;
    std::vector<std::unique_ptr<Ring>> rings;
};

using Outcome = Family2Acquisition::FrameOutcome;
using Events = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(Family2Acquire, FramesLandInTheRingInOrderWithOneEventEach)
{
    BootCxp();
    Ring& ring = MakeRing(3, true);
    Start(0, ring);
    for (uint32_t f = 0; f < 5; ++f) EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
    // Five frames on three buffers: buffer 0 takes frames 0 and 3, buffer 1 frames 1 and 4, and
    // buffer 2 frame 2. Sample (x, y) of frame f is (x + 3y + f) & 0xFF, except the first four
    // bytes, which hold the counter.
    EXPECT_EQ(ring.Counter(0), 3u);
    EXPECT_EQ(ring.Counter(1), 4u);
    EXPECT_EQ(ring.Counter(2), 2u);
    // The whole frame, as the camera sent it: mono 8-bit pattern after the counter.
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = (y == 0 ? 4 : 0); x < kWidth; ++x)
            ASSERT_EQ(ring.Image(2)[y * kWidth + x], (x + 3 * y + 2) & 0xFF) << x << "," << y;
    // Each of the five frames gives exactly one kBufferComplete on channel 0.
    EXPECT_EQ(TakeEvents(), Events(5, {0, Family2Acquisition::kBufferComplete}));
    EXPECT_TRUE(Acq().Faults().empty());
}

TEST_F(Family2Acquire, RegionShapesTheStream)
{
    BootCxp();
    Ring& ring = MakeRing(1, true);
    // The high half is the first line and the low half the first pixel.
    Write(Family2Acquisition::kRoiStart, 1 << 16 | 8); // from line 1, pixel 8
    Write(Family2Acquisition::kRoiSize, 2 << 16 | 16); // 2 lines of 16 pixels
    Start(0, ring);
    ASSERT_EQ(Acq().PushFrame(0), Outcome::Completed);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(ring.Image(0)[y * 16 + x], (x + 8) + 3 * (y + 1)) << x << "," << y;
    // The region is 2 * 16 = 32 bytes, so byte 32 is the first one past it within the 256-byte
    // transfer.
    EXPECT_EQ(ring.Image(0)[32], 0u) << "the rest of the transfer is zeros";
}

TEST_F(Family2Acquire, EndOfTheRingStopsTheEngineAndLaterFramesAreLost)
{
    BootCxp();
    // Two buffers with no loop, so program 1 ends the chain.
    Ring& ring = MakeRing(2, false);
    Start(0, ring);
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
    // The second frame fills the last buffer and stops the engine. It reports Ended but still
    // produces a completion event.
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Ended);
    EXPECT_FALSE(Acq().Running(0));
    EXPECT_EQ(Read(Family2Acquisition::kEngine) & Family2Acquisition::kRunBit, 0u) << "channel status: idle";
    // With the engine stopped, the third frame is Lost and reported as kFrameLost.
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Lost);
    EXPECT_EQ(TakeEvents(), (Events{{0, Family2Acquisition::kBufferComplete},
                                    {0, Family2Acquisition::kBufferComplete},
                                    {0, Family2Acquisition::kFrameLost}}));
    // Clears the engine register before Start writes the program address and run bit again.
    Write(Family2Acquisition::kEngine, 0);
    Start(0, ring);
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
    EXPECT_EQ(ring.Counter(0), 3u) << "frame 2 was lost";
}

TEST_F(Family2Acquire, FramesStopWhileTheLinksAreDownAndShowAsGaps)
{
    // The camera streams on links 0 and 1.
    BootCxp("camera0_links = 0, 1\n");
    Ring& ring = MakeRing(4, true);
    Start(0, ring);
    // Tells the camera to stream on two connections at kCxpRate3.
    ASSERT_EQ(WriteConnectionConfig(2, kCxpRate3), 0u);
    // Frame 0 fills buffer 0.
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
    // Link 1, one of the two the camera streams on, runs at a fixed rate
    // the camera does not have.
    Write(DiscoveryControl(1), 3);
    Write(SerDes(1), kCxpRate6);
    // Frames 1 and 2 are lost with no event, and the ring does not advance.
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Lost);
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Lost);
    Write(SerDes(1), kCxpRate3);
    // Frame 3 fills buffer 1, so its counter reads 3.
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
    // A camera that streams on one connection does not need link 1.
    ASSERT_EQ(WriteConnectionConfig(1, kCxpRate3), 0u);
    Write(SerDes(1), kCxpRate6);
    // Frame 4 fills buffer 2 even though link 1 still runs at kCxpRate6.
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
    EXPECT_EQ(ring.Counter(0), 0u);
    EXPECT_EQ(ring.Counter(1), 3u);
    EXPECT_EQ(ring.Counter(2), 4u);
    EXPECT_EQ(TakeEvents().size(), 3u) << "frames lost on the cable never reach the board";
}

TEST_F(Family2Acquire, FreeRunningCameraFillsTheRingOnThePlatformClock)
{
    // At 100 frames per second, one frame arrives every 10 ms of the manual clock.
    BootCxp("camera0_fps = 100\n");
    Ring& ring = MakeRing(8, true);
    Start(0, ring);
    // Twenty steps of 10 ms give frames 0 to 19.
    for (int i = 0; i < 20; ++i) QvlClockAdvance(10);
    const Events seen = TakeEvents();
    EXPECT_EQ(seen, Events(20, {0, Family2Acquisition::kBufferComplete}));
    // With eight buffers, buffer i holds frame 16 + i for i below 4 (its third pass) and 8 + i
    // otherwise. For example, buffer 5 holds frame 13.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ring.Counter(i), i < 4 ? 16 + i : 8 + i) << i;
}

TEST_F(Family2Acquire, ChannelsRunSideBySideAndAProgramFaultStopsOnlyItsChannel)
{
    // Puts a second camera with the same geometry on channel 1.
    BootCxp("camera1_width = 64\ncamera1_height = 4\n");
    Ring& a = MakeRing(2, true);
    Ring& b = MakeRing(2, true);
    Start(0, a);
    Start(1, b);
    EXPECT_EQ(Acq().PushFrame(1), Outcome::Completed);
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
    EXPECT_EQ(Acq().PushFrame(1), Outcome::Completed);
    // Each channel counts its own camera's frames: b received frames 0 and 1, while a received
    // only frame 0.
    EXPECT_EQ(b.Counter(1), 1u);
    EXPECT_EQ(a.Counter(0), 0u);
    EXPECT_EQ(TakeEvents(), (Events{{1, 2}, {0, 2}, {1, 2}}));
    // Channel B's engine started at an address nobody locked.
    Write(0x100 + Family2Acquisition::kEngine, 0);
    Write(0x100 + Family2Acquisition::kProgramLow, 0x1000);
    Write(0x100 + Family2Acquisition::kProgramHigh, 0);
    Write(0x100 + Family2Acquisition::kEngine, 1);
    // Fetching a program from the unlocked address 0x1000 gives Fault, stops channel 1 and records
    // one fault.
    EXPECT_EQ(Acq().PushFrame(1), Outcome::Fault);
    EXPECT_FALSE(Acq().Running(1));
    EXPECT_EQ(Acq().Faults().size(), 1u);
    // Channel 0 keeps running.
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
}

TEST_F(Family2Acquire, AChannelWithoutACameraSaysSoAtItsFirstStartAsTheFirstFamilyDoes)
{
    BootCxp();
    ASSERT_FALSE(Acq().CameraOf(1).Present()) << "the machine file gives channel 1 no camera keys";
    Ring& ring = MakeRing(2, true);
    // Captures stderr across both starts of channel 1 and the start of channel 0.
    testing::internal::CaptureStderr();
    for (int start = 0; start < 2; ++start) {
        // The engine is cleared before each Start. The expected output holds one message, so only
        // the first start warns.
        Write(0x100 + Family2Acquisition::kEngine, 0);
        Start(1, ring);
    }
    // A fresh ring, kept alive by the fixture like the others.
    Start(0, MakeRing(2, true)); // a channel with its camera says nothing
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "simulated machine: [board0] channel 1 (B) has no camera: the machine file gives it no "
                    "camera1_ keys; acquisition starts, but no frame will arrive\n");
    // Channel 1 runs, but no camera sends to it.
    EXPECT_EQ(Acq().PushFrame(1), Outcome::NoFrame);
}

TEST_F(Family2Acquire, FramesPutTheirEnabledEventsIntoTheBoardsFifo)
{
    // The board's own sink, as the acquisition driver meets it.
    BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_width = 64\ncamera0_height = 4\n"
              "camera1_width = 64\ncamera1_height = 4\n");
    Ring& a = MakeRing(2, false);
    Ring& b = MakeRing(2, true);
    // The count register's low 16 bits give the number of entries, and each read of the FIFO
    // register pops one.
    auto entries = [&] {
        std::vector<uint32_t> out;
        for (uint32_t n = Read(Family2Events::kCountRegister) & 0xFFFF; n != 0; --n)
            out.push_back(Read(Family2Events::kFifoRegister));
        return out;
    };
    Start(0, a);
    Start(1, b);
    // Writing the FIFO register sets the event enables, one 16-bit half per channel as on the
    // first family.
    Write(Family2Events::kFifoRegister, 0x00028002); // channel A enabled; B's half lacks bit 15
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Completed);
    EXPECT_EQ(Acq().PushFrame(1), Outcome::Completed);
    // An Ended frame still puts a completion, which is the second 0x2.
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Ended);
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Lost); // frame lost: not enabled
    EXPECT_EQ(entries(), (std::vector<uint32_t>{0x2, 0x2}));
    // B's half 0x800A holds bit 15, completions (bit 1) and lost frames (bit 3). A's half, 0x8000,
    // enables nothing.
    Write(Family2Events::kFifoRegister, 0x800A8000); // B: completions and lost frames; A: none
    EXPECT_EQ(Acq().PushFrame(1), Outcome::Completed);
    EXPECT_EQ(Acq().PushFrame(0), Outcome::Lost);
    // Only B's completion shows, in the high half; A's lost frame is not enabled.
    EXPECT_EQ(entries(), (std::vector<uint32_t>{0x20000}));
    // b's second frame, counter 1, landed in buffer 1.
    EXPECT_EQ(b.Counter(1), 1u);
}

TEST(Family2MachineFile, CoaXPressCameraKeysAreCheckedWithTheirLines)
{
    struct Case {
        const char* keys;
        const char* error; // part of the message; null: accepted
    } cases[] = {
        {"model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 2, 0\ncamera0_rate = cxp6\n"
         "camera0_power = own\n",
         nullptr},
        {"model = TW-KST-ELM-2PE8\n", "line 3: unknown second-family model"},
        {"model = TW-KST-SPRUCE-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 1\n",
         "line 5: camera0_links lists the board's links"},
        {"camera0_interface = coaxpress\ncamera0_links = 0, 0\n", "line 4: camera0_links"},
        {"camera0_interface = coaxpress\ncamera0_links = 4\n", "line 4: camera0_links"},
        {"camera0_interface = coaxpress\ncamera0_rate = cxp4\n", "line 4: camera0_rate must be one of"},
        {"camera0_interface = coaxpress\ncamera0_power = battery\n", "line 4: camera0_power must be one of"},
        {"camera0_interface = gige\n", "line 3: camera0_interface must be one of"},
        {"camera1_interface = coaxpress\n", "line 3: a coaxpress camera goes on channel 0"},
        {"model = TW-KST-OAK-2PE8\ncamera0_interface = coaxpress\n", "line 4: a coaxpress camera goes on channel 0"},
        {"camera0_rate = cxp3\n", "line 3: camera0_rate is for a camera whose camera0_interface is coaxpress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::vector<BoardConfig> boards;
        std::string error;
        const bool ok = ParseMachine(std::string("[board0]\nfamily = 2\n") + c.keys, boards, error);
        if (c.error == nullptr) {
            ASSERT_TRUE(ok) << error;
            // In the accepted case, links keep their listed order 2, 0, cxp6 maps to kCxpRate6,
            // and power own leaves the links unpowered.
            ASSERT_TRUE(boards[0].cxpCamera.has_value());
            EXPECT_EQ(boards[0].cxpCamera->links, (std::vector<unsigned>{2, 0}));
            EXPECT_EQ(boards[0].cxpCamera->rate, kCxpRate6);
            EXPECT_FALSE(boards[0].cxpCamera->linkPowered);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // The first family has no CoaXPress cameras.
    std::vector<BoardConfig> boards;
    std::string error;
    // The same interface key on a first-family model is refused.
    EXPECT_FALSE(ParseMachine("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_interface = coaxpress\n", boards, error));
    EXPECT_NE(error.find("second-family board"), std::string::npos) << error;
}

} // namespace
} // namespace family2test
