// The frame path of the simulated board without copies: a camera's frame as
// the lines it keeps, the shaped stream as runs read straight into the
// destination, a DMA engine's own frame table, and frame clocks that tick on
// threads of their own.
#include "sim/camera.h"
#include "sim/dma_engine.h"
#include "sim/stream_shaper.h"
#include "platform_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace qvl::sim;

namespace {

using Bytes = std::vector<uint8_t>;

// Fields go in CameraConfig's order (width, height, bits, colour), and the colour defaults to
// mono, so the cases below read as width by height at a depth.
CameraConfig Cam(uint32_t width, uint32_t height, uint32_t bits, CameraColour colour = CameraColour::Mono)
{
    return {width, height, bits, colour};
}

// The frame of a CameraFrame-sized copy of the lines.
Bytes Joined(const FrameLines& f)
{
    // Concatenates each line's width times bytesPerPixel bytes in line order, giving the
    // contiguous layout that CameraFrame::data holds, so the two representations compare with one
    // EXPECT_EQ.
    Bytes out;
    // The width is widened before the multiply so the byte count is computed in size_t.
    const size_t lineBytes = size_t(f.width) * f.bytesPerPixel;
    for (uint32_t y = 0; y < f.height; ++y) out.insert(out.end(), f.lines[y], f.lines[y] + lineBytes);
    return out;
}

// Each configuration drives two cameras in lockstep, one read as a whole frame and one as kept
// lines, and needs the two outputs to agree byte for byte over five successive frames.
TEST(FrameLines, AreTheFramesTheCameraSendsWholeCounterIncluded)
{
    // Frames of fewer than four samples per line hold the counter over
    // several lines.
    const CameraConfig configs[] = {Cam(64, 5, 8),
                                    Cam(300, 3, 12),
                                    Cam(1, 6, 8),
                                    Cam(3, 2, 16),
                                    Cam(33, 4, 10, CameraColour::Bayer),
                                    Cam(5, 3, 8, CameraColour::Rgb),
                                    Cam(2, 1, 8)};
    for (const CameraConfig& config : configs) {
        SCOPED_TRACE(testing::Message() << config.width << "x" << config.height << ", " << config.bits << " bits");
        Camera whole(config), lines(config);
        for (uint32_t f = 0; f < 5; ++f) {
            // Both cameras skip the same count of frames, so the frame counter embedded in the
            // pixels is identical and large enough to spread across several lines of the narrow
            // configurations.
            whole.SkipFrames(0x01020300);
            lines.SkipFrames(0x01020300);
            const CameraFrame& frame = whole.NextFrame();
            const FrameLines& kept = lines.NextLines();
            EXPECT_EQ(kept.counter, frame.counter);
            EXPECT_EQ(kept.bytesPerPixel, frame.bytesPerPixel);
            EXPECT_EQ(Joined(kept), frame.data) << "frame " << frame.counter;
        }
    }
}

StreamRegisters Regs(uint32_t dataPath, uint32_t transferBytes, uint32_t control = 0, uint32_t roiStart = 0,
                     uint32_t roiSize = 0)
{
    // Designated initializers must follow StreamRegisters' declaration order, and members not
    // named here take their default values.
    return {.roiStart = roiStart,
            .roiSize = roiSize,
            .control = control,
            .dataPath = dataPath,
            .transferBytes = transferBytes};
}

// The stream read in pieces of `piece` bytes, and `extra` bytes past its end.
Bytes ReadInPieces(const ShapedStream& stream, size_t piece, size_t extra)
{
    // The 0xEE filler lets the comparison show whether the reader wrote the extra bytes past the
    // stream's end; the caller expects zeros there.
    Bytes out(stream.Size() + extra, 0xEE);
    ShapedStream::Reader reader(stream);
    // The last piece is clipped by min so no read runs past the buffer. For example, with 29 bytes
    // and pieces of 7, the reads are 7, 7, 7, 7 and 1 bytes.
    for (size_t at = 0; at < out.size(); at += piece) reader.Read(out.data() + at, std::min(piece, out.size() - at));
    return out;
}

TEST(ShapedStream, RunsReadInAnyPiecesAreTheShapedBytes)
{
    constexpr uint32_t kMono8 = 0x400, kMono12To16 = (3u << 3) | (1u << 16), kMono16 = (7u << 3) | (1u << 16);
    constexpr uint32_t kSwap16 = 0x1000000, kRgb8 = 0x1 | 0x100 | 0x400, kBayerSub = (1u << 18) | (1u << 26);
    struct Case {
        const char* name;
        CameraConfig camera;
        StreamRegisters regs;
    } cases[] = {
        {"mono 8, lines passed whole", Cam(40, 6, 8), Regs(kMono8, 0)},
        {"mono 8, lines padded to the transfer", Cam(37, 5, 8), Regs(kMono8, 8)},
        {"mono 8, a region", Cam(40, 9, 8), Regs(kMono8, 8, 0, 2 << 16 | 3, 4 << 16 | 21)},
        {"mono 8, every 2nd pixel and line", Cam(41, 9, 8), Regs(kMono8, 4, (1u << 16) | (1u << 24))},
        {"mono 16 into 16-bit words", Cam(30, 4, 16), Regs(kMono16, 8)},
        {"mono 12 into 16-bit words (masked)", Cam(30, 4, 12), Regs(kMono12To16, 8)},
        {"mono 12, bytes swapped", Cam(30, 4, 12), Regs(kMono12To16 | kSwap16, 8)},
        {"bayer 8 in pairs", Cam(36, 6, 8, CameraColour::Bayer), Regs(kMono8, 8, kBayerSub)},
        {"rgb 8", Cam(13, 3, 8, CameraColour::Rgb), Regs(kRgb8, 8)},
        {"raw bytes", Cam(13, 3, 10, CameraColour::Rgb), Regs(0, 0)},
        {"raw bytes, every 2nd pixel", Cam(13, 3, 8), Regs(0, 0, 1u << 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera whole(c.camera), lines(c.camera);
        whole.SkipFrames(77);
        lines.SkipFrames(77);
        // The reference is the shaping of a whole contiguous frame; the stream built from kept
        // lines must match it exactly.
        const Bytes expected = ShapeStream(whole.NextFrame(), c.regs);
        ASSERT_FALSE(expected.empty());
        ShapedStream stream;
        stream.Borrow(expected.data(), 5); // a stream reused: the last frame's runs go
        ShapeStream(lines.NextLines(), c.regs, stream);
        ASSERT_EQ(stream.Size(), expected.size());
        // The expected read is the shaped bytes followed by 9 zeros, because reading past the end
        // must zero the destination rather than leave it untouched.
        Bytes withZeros = expected;
        withZeros.resize(expected.size() + 9, 0);
        // Single bytes and 7-byte pieces cut across run boundaries, while 4096 and the full length
        // take many runs per call, so run bookkeeping is checked at every split.
        for (size_t piece : {size_t(1), size_t(7), size_t(4096), expected.size() + 9})
            EXPECT_EQ(ReadInPieces(stream, piece, 9), withZeros) << "pieces of " << piece;
        Bytes appended = {1, 2};
        // AppendTo must add after the existing contents; the two leading bytes are kept and
        // skipped when comparing.
        stream.AppendTo(appended);
        EXPECT_EQ(Bytes(appended.begin() + 2, appended.end()), expected);
    }
}

// A buffer of whole pages, locked for DMA while it lives.
class LockedPages {
public:
    LockedPages(PhysicalMemory& memory, uint32_t pages) : memory_(memory), bytes_(pages * kPageSize)
    {
        // The block is page-aligned and a whole number of pages long, so Physical(page) can index
        // pieces_ by page number.
        block_ = static_cast<uint8_t*>(std::aligned_alloc(kPageSize, bytes_));
        std::memset(block_, 0, bytes_);
        // Lock fills pieces_; Physical() assumes one piece per page in page order.
        EXPECT_TRUE(memory_.Lock(block_, bytes_, false, pieces_));
    }
    ~LockedPages()
    {
        // The block is unlocked before it is freed, so it is never freed while the memory still
        // counts it as locked.
        Unlock();
        std::free(block_);
    }
    void Unlock()
    {
        // locked_ makes Unlock idempotent, so an explicit Unlock followed by the destructor
        // unlocks only once.
        if (locked_) memory_.Unlock(block_, bytes_);
        locked_ = false;
    }
    uint64_t Physical(uint32_t page) const { return pieces_[page].address; }
    const uint8_t* Page(uint32_t page) const { return block_ + page * kPageSize; }

private:
    PhysicalMemory& memory_;
    size_t bytes_;
    uint8_t* block_ = nullptr;
    std::vector<PhysPiece> pieces_;
    bool locked_ = true;
};

TEST(DmaFrames, KeepTranslationsOnlyWhileNoFrameIsUnlocked)
{
    PhysicalMemory memory;
    DmaFrames frames(memory);
    std::vector<PhysicalMemory::HostPiece> pieces;
    auto buffer = std::make_unique<LockedPages>(memory, 2);
    // Ranges at the host's bytes of their frames.
    ASSERT_TRUE(frames.Resolve(buffer->Physical(0) + 4000, 96, pieces));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].host, buffer->Page(0) + 4000);
    EXPECT_EQ(pieces[0].length, 96u);
    ASSERT_TRUE(frames.Resolve(buffer->Physical(1), 104, pieces));
    EXPECT_EQ(pieces[0].host, buffer->Page(1));
    // A second range inside the page already resolved must resolve from what the engine kept, to
    // the matching host offset.
    ASSERT_TRUE(frames.Resolve(buffer->Physical(1) + 8, 8, pieces)) << "kept";
    EXPECT_EQ(pieces[0].host, buffer->Page(1) + 8);

    // Another buffer's unlock drops what the engine kept: the frames of the
    // unlocked one fault, once each write, at the address written.
    const uint64_t gone = buffer->Physical(1);
    // The second buffer is locked before the first is unlocked, so it exists when the engine's
    // kept translations are dropped and must still resolve afterwards.
    LockedPages other(memory, 1);
    buffer->Unlock();
    // The fault count is taken just before the failing Resolve, so exactly one new fault is
    // expected.
    const uint64_t faults = memory.FaultCount();
    EXPECT_FALSE(frames.Resolve(gone + 16, 8, pieces));
    EXPECT_EQ(memory.FaultCount(), faults + 1);
    EXPECT_EQ(memory.LastFaultAddress(), gone + 16);
    ASSERT_TRUE(frames.Resolve(other.Physical(0), 8, pieces)) << "a frame still locked is found again";
    EXPECT_EQ(pieces[0].host, other.Page(0));
}

TEST(DmaFrames, KeepAsManyFramesAsABufferHas)
{
    // More frames than the table first holds: it grows and keeps them all.
    PhysicalMemory memory;
    DmaFrames frames(memory);
    LockedPages buffer(memory, 5000);
    std::vector<PhysicalMemory::HostPiece> pieces;
    // The first pass pushes 5000 frames through the table and makes it grow; the second pass
    // checks that entries from before the growth still resolve to the right page.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t page = 0; page < 5000; ++page) {
            ASSERT_TRUE(frames.Resolve(buffer.Physical(page) + 100, 50, pieces)) << page;
            ASSERT_EQ(pieces[0].host, buffer.Page(page) + 100) << "page " << page << ", pass " << pass;
        }
    EXPECT_EQ(memory.FaultCount(), 0u);
}

TEST(DmaFrames, AnEngineWritesThroughThemAndFaultsOnAnUnlockedFrame)
{
    PhysicalMemory memory;
    DmaEngine engine(memory);
    LockedPages program(memory, 1), image(memory, 1);
    // A 64-bit program: upper bits, 64 bytes into the image, end.
    uint32_t words[] = {
        0x01810000, uint32_t(image.Physical(0) >> 32), 0xF0010000 | 64, uint32_t(image.Physical(0)), 0xF0700000, 0};
    ASSERT_TRUE(memory.DmaWrite(program.Physical(0), words, sizeof words));
    // next carries over between runs, so frame 1 writes 64 to 127 and its byte 63 holds 64 plus
    // 63, which is 127.
    uint8_t next = 0;
    auto counting = [&](uint8_t* data, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) data[i] = next++;
    };
    for (int frame = 0; frame < 2; ++frame) {
        DmaEngine::Result r = engine.RunBuffer(program.Physical(0), true, counting);
        ASSERT_EQ(r.stop, DmaEngine::Stop::End) << r.fault;
        EXPECT_EQ(image.Page(0)[63], uint8_t(64 * frame + 63));
    }
    // Only the image page is unlocked; the program stays readable, so the run reaches the transfer
    // and stops with a fault whose text names the unlocked frame.
    image.Unlock();
    DmaEngine::Result r = engine.RunBuffer(program.Physical(0), true, counting);
    EXPECT_EQ(r.stop, DmaEngine::Stop::Fault);
    EXPECT_NE(r.fault.find("unlocked"), std::string::npos) << r.fault;
}

// Transfers that fill host memory one after another reach the stream in
// one call; a transfer that goes back, or writes the program's next
// instruction, is written before what follows it.
TEST(DmaFrames, AnEngineWritesTransfersThatFollowInHostMemoryAtOnceAndInOrder)
{
    PhysicalMemory memory;
    DmaEngine engine(memory);
    LockedPages program(memory, 1), image(memory, 3);
    const uint32_t hi = uint32_t(image.Physical(0) >> 32);
    uint32_t words[] = {0x01810000,       hi,
                        0xF0011000,       uint32_t(image.Physical(0)),
                        0xF0011000,       uint32_t(image.Physical(1)),
                        0xF0011000,       uint32_t(image.Physical(2)),
                        0xF0010000 | 100, uint32_t(image.Physical(0)),
                        0xF0700000,       0};
    ASSERT_TRUE(memory.DmaWrite(program.Physical(0), words, sizeof words));
    uint32_t next = 0;
    std::vector<uint32_t> calls;
    auto counting = [&](uint8_t* data, uint32_t length) {
        calls.push_back(length);
        for (uint32_t i = 0; i < length; ++i) data[i] = uint8_t(next++);
    };
    DmaEngine::Result r = engine.RunBuffer(program.Physical(0), true, counting);
    ASSERT_EQ(r.stop, DmaEngine::Stop::End) << r.fault;
    EXPECT_EQ(r.bytes, 3 * kPageSize + 100);
    // The three page-sized transfers land on consecutive pages and merge into one callback of 3
    // times kPageSize bytes. The final 100-byte transfer goes back to page 0 and is delivered
    // separately.
    EXPECT_EQ(calls, (std::vector<uint32_t>{3 * kPageSize, 100}));
    // The second callback continues the count, so page 0's first byte is overwritten with the low
    // byte of 3 times kPageSize. Byte 100, outside the second transfer, keeps the value 100 from
    // the first callback.
    EXPECT_EQ(image.Page(0)[0], uint8_t(3 * kPageSize));
    EXPECT_EQ(image.Page(0)[100], 100);
    EXPECT_EQ(image.Page(2)[kPageSize - 1], uint8_t(3 * kPageSize - 1));

    // The first transfer writes an end over the instruction after it.
    uint32_t rewriting[] = {
        0x01810000,      uint32_t(program.Physical(0) >> 32), 0xF0010000 | 8, uint32_t(program.Physical(0) + 16),
        0xF0010000 | 64, uint32_t(image.Physical(0)),         0xF0700000,     0};
    ASSERT_TRUE(memory.DmaWrite(program.Physical(0), rewriting, sizeof rewriting));
    const uint32_t end[2] = {0xF0700000, 0};
    // The callback writes the end instruction into program offset 16, the instruction after the
    // first transfer. The engine must fetch that instruction after the write, so only 8 bytes run.
    r = engine.RunBuffer(program.Physical(0), true, [&](uint8_t* data, uint32_t length) {
        std::memcpy(data, end, std::min<size_t>(length, sizeof end));
    });
    ASSERT_EQ(r.stop, DmaEngine::Stop::End) << r.fault;
    EXPECT_EQ(r.bytes, 8u);
    EXPECT_EQ(image.Page(0)[0], uint8_t(3 * kPageSize)); // the image transfer never ran
}

TEST(FrameClock, EachClockTicksOnAThreadOfItsOwn)
{
    // Under the manual clock, ticks happen only when the test advances time, which keeps the
    // counts deterministic.
    QvlClockUseManual(0);
    std::mutex lock;
    std::set<std::thread::id> threads;
    uint64_t periods[2] = {0, 0};
    {
        FrameClock clocks[2];
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(clocks[i].Start(10, [&, i](uint64_t n) {
                std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
                periods[i] += n;
            }));
        QvlClockAdvance(10);
        // Advancing by 10 and then by 25 reaches 35, which is three whole periods of 10. The
        // second tick delivers the two periods it covers in one call with n equal to 2.
        QvlClockAdvance(25); // late: the missed period comes with the tick
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(periods[0], 3u) << "under the manual clock the ticks are done when the clock has moved";
        EXPECT_EQ(periods[1], 3u);
    }
    // The clocks leave scope before the real clock is restored and before the thread set is read.
    QvlClockUseReal();
    EXPECT_EQ(threads.size(), 2u);
    // Two distinct thread ids, neither of them the test's own, show that each clock ticked on its
    // own thread.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

} // namespace
