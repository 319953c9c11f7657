// DMA programs: generated programs decoded into the bytes they write,
// compared with what the geometry asks for; program structure; chaining.
#include "case_names.h"
#include "dma_fixture.h"

namespace {

struct ProgramCase {
    const char* name;
    Geometry g;
    bool wideMode;
    bool callerMemory;
    size_t callerOffset; // caller memory starts this far into a page
    // Image line of region line k (lines of region = count).
    std::function<u32(const Geometry&, u32)> lineOf;
    u32 lines;
};

u32 TopDown(const Geometry& g, u32 k) { return g.roiY + g.segFirstLine + k; }
u32 BottomUp(const Geometry& g, u32 k) { return g.roiY + g.segFirstLine - k; }

// Builds a single-pass geometry whose one segment spans the whole region: linesPerPass is roiH and
// segXLength is roiW, and every field not set here keeps Geometry's default for the cases below to
// override.
Geometry Region(u32 bits, u32 xLength, u32 yLength, u32 roiX, u32 roiY, u32 roiW, u32 roiH)
{
    Geometry g;
    g.bits = bits;
    g.bufferX = xLength;
    g.bufferY = yLength;
    g.roiX = roiX;
    g.roiY = roiY;
    g.roiW = roiW;
    g.roiH = roiH;
    g.linesPerPass = roiH;
    g.segXLength = roiW;
    return g;
}

// Builds the table anew on each call; tests and the name generator index it by GetParam(), so it
// must come out in the same order every time.
std::vector<ProgramCase> Cases()
{
    std::vector<ProgramCase> cases;
    // lineOf defaults to TopDown, so only cases whose lines do not run straight down pass their
    // own mapping.
    auto add = [&](const char* name, Geometry g, bool wideMode, bool caller, size_t offset, u32 lines,
                   std::function<u32(const Geometry&, u32)> lineOf = TopDown) {
        cases.push_back({name, g, wideMode, caller, offset, lineOf, lines});
    };
    // Each geometry in this loop appears twice, first with the 64-bit address mode, then with the
    // 32-bit one.
    for (bool w : {true, false}) {
        // bufferX counts bytes, so an 8-bit line of 640 pixels is a 640-byte buffer line.
        add("whole 8-bit frame", Region(8, 640, 48, 0, 0, 640, 48), w, false, 0, 48);
        add("region of 16-bit frame", Region(16, 2048, 40, 24, 5, 512, 30), w, false, 0, 30);
        add("24-bit region", Region(24, 1944, 20, 8, 2, 640, 10), w, false, 0, 10);
        // 2048 pixels of 4 bytes are 8192 bytes, so every line spans two 4 KiB pages.
        add("32-bit lines over many pages", Region(32, 8192, 24, 0, 0, 2048, 24), w, false, 0, 24);
        // 640 pixels of 12 bits pack into 640 * 12 / 8 = 960 bytes, the whole buffer line.
        add("12-bit packed", Region(12, 960, 16, 0, 1, 640, 12), w, false, 0, 12);
        // 640 pixels of 6 bytes fill a 3840-byte line.
        add("48-bit", Region(48, 3840, 8, 0, 0, 640, 8), w, false, 0, 8);
        add("caller memory mid-page", Region(8, 1000, 64, 0, 0, 1000, 64), w, true, 1512, 64);
        add("caller memory", Region(16, 4000, 30, 40, 3, 1000, 20), w, true, 0, 20);
        // The region is walked from its last line upwards: the first segment line is 31 and the
        // step is -1.
        Geometry up = Region(8, 640, 32, 0, 0, 640, 32);
        up.segFirstLine = 31;
        up.lineStep = -1;
        add("bottom-up", up, w, false, 0, 32, BottomUp);
        // The 1024-pixel region is split over two sub-buffers, each 512 pixels wide, with buffer
        // lines of 512 bytes.
        Geometry taps = Region(8, 512, 16, 0, 0, 1024, 16);
        taps.subBuffers = 2;
        taps.segXLength = 512;
        add("two sub-buffers", taps, w, false, 0, 16);
        Geometry fields = Region(8, 640, 32, 0, 0, 640, 32);
        fields.passes = 2;
        fields.passOffset[0] = fields.passOffset[1] = 1;
        fields.linesPerPass = 16;
        fields.lineStep = 2;
        add("two interlaced passes", fields, w, false, 0, 32,
            [](const Geometry&, u32 k) { return k < 16 ? 2 * k : 2 * (k - 16) + 1; });
    }
    // Many short lines: the program is longer than one page of the
    // program buffer.
    add("program over several pages", Region(8, 4096, 2048, 0, 0, 64, 2048), true, false, 0, 2048);
    // The same 2048 lines of 64 bytes in 32-bit mode; these two cases sit outside the loop, so
    // each mode appears once.
    add("program over several pages, 32-bit", Region(8, 4096, 2048, 0, 0, 64, 2048), false, false, 0, 2048);
    return cases;
}

// Parameterised by an index into Cases() rather than by the case itself.
class ProgramTable : public DmaMachine, public ::testing::WithParamInterface<size_t> { };

TEST_P(ProgramTable, WritesExactlyTheRegion)
{
    const ProgramCase c = Cases()[GetParam()];
    SCOPED_TRACE(std::string(c.name) + (c.wideMode ? " (64-bit)" : " (32-bit)"));
    // The fixture's wide and narrow slots are used in the matching address mode; Chain takes 1 for
    // the 64-bit mode and 0 for the 32-bit one.
    u32 slot = c.wideMode ? wide : narrow;
    QvkBuffInfo* b = Chain(slot, 1, c.g, c.wideMode ? 1 : 0);
    // The caller's memory replaces the image address before BufferInit, so that the descriptors
    // are built over it; it is sized as bufferX * bufferY bytes.
    if (c.callerMemory) {
        size_t bytes = size_t(c.g.bufferX) * c.g.bufferY;
        b->psImage[0]->qwAddress = reinterpret_cast<uintptr_t>(CallerMemory(bytes, c.callerOffset));
    }
    // BufferInit must run before RiscCodeGenerate, which reads what init set up.
    ASSERT_EQ(QVK_BufferInit(slot, b, info), QVL_OK) << LastError();
    ASSERT_EQ(QVK_RiscCodeGenerate(slot, b, info), QVL_OK) << LastError();
    // Compares every byte the decoded program writes with the spans the geometry asks for, over
    // linesPerPass * passes lines: 16 * 2 = 32 for the interlaced case.
    EXPECT_EQ(Written(b), Expected(
                              b, [&](u32 k) { return c.lineOf(c.g, k); }, c.g.linesPerPass * c.g.passes));
    // A single record that is not chained ends with an end instruction.
    EXPECT_EQ(b->pProgramLast[0], RISC_END);
}

TEST_P(ProgramTable, HasTheInstructionFormsOfItsMode)
{
    const ProgramCase c = Cases()[GetParam()];
    u32 slot = c.wideMode ? wide : narrow;
    QvkBuffInfo* b = Chain(slot, 1, c.g, c.wideMode ? 1 : 0);
    ASSERT_EQ(QVK_BufferInit(slot, b, info), QVL_OK);
    ASSERT_EQ(QVK_RiscCodeGenerate(slot, b, info), QVL_OK) << LastError();
    std::vector<qvl::sim::DmaStep> steps;
    // Decoding must reach an end instruction without a fault for the structure checks below to
    // mean anything.
    ASSERT_EQ(List(b, steps).stop, qvl::sim::DmaEngine::Stop::End);
    ASSERT_FALSE(steps.empty());
    // The program starts on a 32-byte boundary.
    EXPECT_EQ(steps.front().pc % 32, 0u);
    // Only the 64-bit mode opens with the first address-high instruction.
    EXPECT_EQ(steps.front().opcode == RISC_ADDR_HIGH_FIRST, c.wideMode);
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        u32 op = s.opcode & RISC_OPCODE_MASK;
        if (op == RISC_TRANSFER) {
            // The low 16 bits of a transfer hold its byte count, from 1 to 4096.
            u32 n = s.opcode & 0xFFFF;
            EXPECT_TRUE(n >= 1 && n <= 4096);
            // 4088 is 4096 minus one 8-byte slot; that last slot of each program page is kept for
            // the page jump.
            EXPECT_NE(s.pc % 4096, 4088u) << "a transfer in a page's last slot";
            if (c.wideMode) {
                // A 64-bit transfer stays inside one 4 KiB page: one starting at page offset 4000
                // may carry at most 96 bytes.
                EXPECT_LE(s.operand % 4096 + n, 4096u) << "crosses a 4 KiB boundary";
            }
        }
        // A page jump sits in the page's last slot and the next decoded instruction starts the
        // following page.
        if (op == RISC_PAGE_JUMP) {
            EXPECT_EQ(s.pc % 4096, 4088u);
            ASSERT_LT(i + 1, steps.size());
            EXPECT_EQ(steps[i + 1].pc % 4096, 0u);
        }
        // The 32-bit mode never emits an address-high instruction.
        if (!c.wideMode) {
            EXPECT_NE(op, RISC_ADDR_HIGH & RISC_OPCODE_MASK);
        }
    }
}

// Calls Cases() for every name, so names and tests agree only while the table's order stays fixed.
INSTANTIATE_TEST_SUITE_P(Geometries, ProgramTable, ::testing::Range<size_t>(0, Cases().size()), [](const auto& info) {
    const ProgramCase c = Cases()[info.param];
    return casenames::Identifier(c.name) + (c.wideMode ? "_64bit" : "_32bit");
});

using DmaProgram = DmaMachine;

TEST_F(DmaProgram, ProgramOverPagesHasPageJumps)
{
    // 2048 lines of 64 bytes give at least 2048 transfers, which need several program pages.
    auto steps = Listing(Generated(wide, Region(8, 4096, 2048, 0, 0, 64, 2048), 1));
    size_t jumps = std::count_if(steps.begin(), steps.end(),
                                 [](auto& s) { return (s.opcode & RISC_OPCODE_MASK) == RISC_PAGE_JUMP; });
    // Three jumps mean the program spans at least four pages.
    EXPECT_GE(jumps, 3u);
}

// Caller memory known only by a physical list, in a list the caller owns,
// with one entry of 4096 bytes that starts mid-page over two contiguous
// frames. The program follows the list exactly, and splits that piece at
// the 4 KiB boundary.
TEST_F(DmaProgram, CallerPhysicalListIsFollowed)
{
    // Sixteen pages of caller memory.
    const u32 bytes = 16 * 4096;
    u8* memory = static_cast<u8*>(CallerMemory(bytes));
    std::vector<qvl::sim::PhysPiece> pieces;
    ASSERT_TRUE(machine->Memory().Lock(memory, bytes, false, pieces));
    // Finds the first pair of pieces whose frames are physically adjacent; pair + 1 reaches the
    // size when there is none.
    size_t pair = 0;
    while (pair + 1 < pieces.size() && pieces[pair + 1].address != pieces[pair].address + 4096) ++pair;
    // The test needs one entry that crosses a real 4 KiB boundary, so it is skipped when no two
    // frames are adjacent.
    if (pair + 1 == pieces.size()) GTEST_SKIP() << "no two contiguous frames";
    std::vector<CdaSgEntry> entries;
    // The adjacent pair becomes three entries: 2048 bytes, then 4096 bytes from mid-frame across
    // the boundary, then the last 2048 bytes of the second frame, 8192 bytes in all, the same as
    // the two frames.
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == pair) {
            entries.push_back({pieces[i].address, 2048});
            entries.push_back({pieces[i].address + 2048, 4096});
        } else if (i == pair + 1) {
            entries.push_back({pieces[i].address + 2048, 2048});
        } else {
            entries.push_back({pieces[i].address, pieces[i].length});
        }
    }
    // The list is a header followed by 16 bytes per entry.
    std::vector<u8> listBytes(CDA_SG_HEADER_BYTES + 16 * entries.size());
    auto* list = reinterpret_cast<CdaSgList*>(listBytes.data());
    list->qwListSize = listBytes.size();
    list->qwNumEntries = entries.size();
    std::memcpy(list->asEntry, entries.data(), 16 * entries.size());
    // The entry points to the caller's list; its second field stays null.
    tQvlBufferEntry entry{list, nullptr};

    // A single line as long as the whole memory, in the 64-bit mode.
    QvkBuffInfo* b = Chain(wide, 1, Region(8, bytes, 1, 0, 0, bytes, 1), 1);
    // The record takes its pages from the caller's physical list instead of a virtual address.
    b->fPhysical = 1;
    b->psUserEntry[0] = &entry;
    ASSERT_EQ(QVK_BufferInit(wide, b, info), QVL_OK) << LastError();
    // Descriptors from a physical list report a page size of 1.
    EXPECT_EQ(b->psImage[0]->dwPageSize, 1u);
    ASSERT_EQ(QVK_RiscCodeGenerate(wide, b, info), QVL_OK) << LastError();
    // The program writes the whole memory as one contiguous span.
    EXPECT_EQ(Written(b), (std::vector<Span>{{reinterpret_cast<uintptr_t>(memory), bytes}}));
    std::vector<qvl::sim::DmaStep> steps;
    List(b, steps);
    // Returns the byte count of the first transfer aimed at the low 32 bits of the given address,
    // or 0 when there is none.
    auto transferAt = [&](uint64_t physical) {
        for (const auto& s : steps)
            if ((s.opcode & RISC_OPCODE_MASK) == RISC_TRANSFER && s.operand == static_cast<u32>(physical))
                return s.opcode & 0xFFFF;
        return 0u;
    };
    // The 4096-byte entry is split at the boundary: 2048 bytes from mid-frame, then 2048 bytes
    // from the start of the next frame.
    EXPECT_EQ(transferAt(pieces[pair].address + 2048), 2048u);
    EXPECT_EQ(transferAt(pieces[pair + 1].address), 2048u);
    machine->Memory().Unlock(memory, bytes);
}

// Segments at byte 96 of 256-byte lines end at 120, short of the 128-byte boundary, so each of the
// 4 lines must be a single 24-byte transfer.
TEST_F(DmaProgram, ShortSegmentBeforeA128ByteBoundaryIsOnePiece)
{
    // 24-byte segments starting 32 bytes before a 128-byte boundary of
    // page-aligned memory.
    QvkBuffInfo* b = Chain(wide, 1, Region(8, 256, 4, 96, 0, 24, 4), 1);
    // Page-aligned memory keeps buffer offsets and in-page offsets equal, so the 128-byte boundary
    // falls where the geometry puts it.
    b->psImage[0]->qwAddress = reinterpret_cast<uintptr_t>(CallerMemory(1024));
    ASSERT_EQ(QVK_BufferInit(wide, b, info), QVL_OK);
    ASSERT_EQ(QVK_RiscCodeGenerate(wide, b, info), QVL_OK);
    std::vector<u32> counts;
    for (const auto& s : Listing(b))
        if ((s.opcode & RISC_OPCODE_MASK) == RISC_TRANSFER) counts.push_back(s.opcode & 0xFFFF);
    EXPECT_EQ(counts, (std::vector<u32>{24, 24, 24, 24}));
}

// The wide slot is asked for the 32-bit mode (last Chain argument 0); init succeeds and generation
// fails.
TEST_F(DmaProgram, AddressesAbove4GiBIn32BitModeAreRefused)
{
    // The PCI Express board's frames lie above 4 GiB.
    QvkBuffInfo* b = Chain(wide, 1, Region(8, 640, 4, 0, 0, 640, 4), 0);
    ASSERT_EQ(QVK_BufferInit(wide, b, info), QVL_OK);
    EXPECT_EQ(QVK_RiscCodeGenerate(wide, b, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("Unexpected physical address")) << LastError();
}

TEST_F(DmaProgram, AddressHighOnlyWhenUpperBitsChange)
{
    // 64 lines of 4096 bytes cover many pages, so the upper address bits can come up several
    // times.
    auto steps = Listing(Generated(wide, Region(8, 4096, 64, 0, 0, 4096, 64), 1));
    // Tracks the upper address currently in force; each later address-high must change it.
    u32 high = 0;
    for (const auto& s : steps) {
        if (s.opcode == RISC_ADDR_HIGH_FIRST)
            high = s.operand;
        else if ((s.opcode & RISC_OPCODE_MASK) == RISC_ADDR_HIGH) {
            EXPECT_NE(s.operand, high);
            high = s.operand;
        }
    }
}

TEST_F(DmaProgram, UnalignedTransferStartIsRefused)
{
    // roiX 3 with 8-bit pixels starts every segment 3 bytes into its line.
    Geometry g = Region(8, 640, 4, 3, 0, 600, 4);
    QvkBuffInfo* b = Chain(wide, 1, g, 1);
    ASSERT_EQ(QVK_BufferInit(wide, b, info), QVL_OK);
    EXPECT_EQ(QVK_RiscCodeGenerate(wide, b, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("Invalid Transfer Start Address Alignment")) << LastError();
}

TEST_F(DmaProgram, SegmentsPastTheBufferAreRefused)
{
    // A line step that walks past the buffer's last page.
    Geometry g = Region(8, 640, 8, 0, 0, 640, 8);
    g.lineStep = 2;
    QvkBuffInfo* b = Chain(wide, 1, g, 1);
    ASSERT_EQ(QVK_BufferInit(wide, b, info), QVL_OK);
    EXPECT_EQ(QVK_RiscCodeGenerate(wide, b, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("Scatter-Gather Table Overrun")) << LastError();
}

// ---------------------------------------------------------------------------
// Chaining
// ---------------------------------------------------------------------------
class Chaining : public DmaMachine {
protected:
    // count records of 4 lines of 256 bytes, numbered from 1 in ring order.
    QvkBuffInfo* Ring(u32 count) { return Generated(wide, Region(8, 256, 4, 0, 0, 256, 4), 1, count); }
    // Where each record's last instruction goes: the buffer number of the
    // target, or 0 for an end.
    static std::vector<uint64_t> Links(QvkBuffInfo* first)
    {
        // Result is in record order: the target's buffer number for a chain jump, 0 for an end,
        // and ~0 when the target is no record's program start.
        std::vector<uint64_t> links;
        for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) {
            const u32* last = b->pProgramLast;
            if (last[0] == RISC_END) {
                links.push_back(0);
                continue;
            }
            EXPECT_EQ(last[0] & RISC_OPCODE_MASK, RISC_CHAIN_JUMP);
            // The target address takes its upper 32 bits from the low 16 bits of the first word
            // and its lower 32 bits from the second word.
            uint64_t target = (uint64_t(last[0] & 0xFFFF) << 32) | last[1];
            uint64_t number = ~0ull;
            for (QvkBuffInfo* t = first; t != nullptr; t = t->psBuffNext)
                if (t->qwProgramStartPhys == target) number = t->qwBufferNumber;
            links.push_back(number);
        }
        return links;
    }
};

TEST_F(Chaining, RingOfOneLoopsOrEnds)
{
    QvkBuffInfo* first = Ring(1);
    QvkBuffInfo* start = nullptr;
    // Arguments after the start pointer are the start buffer number and a loop flag; looping makes
    // the only record jump to itself.
    ASSERT_EQ(QVK_RiscCodeChain(wide, first, &start, 1, 1, info), QVL_OK);
    EXPECT_EQ(start, first);
    EXPECT_EQ(Links(first), (std::vector<uint64_t>{1}));
    ASSERT_EQ(QVK_RiscCodeChain(wide, first, &start, 1, 0, info), QVL_OK);
    EXPECT_EQ(Links(first), (std::vector<uint64_t>{0}));
    // A ring of one has itself as the next buffer.
    EXPECT_EQ(QVK_BufferRingNext(first, first), first);
}

TEST_F(Chaining, RechainingKeepsRingOrderAndMovesTheEnd)
{
    QvkBuffInfo* first = Ring(4);
    QvkBuffInfo* start = nullptr;
    ASSERT_EQ(QVK_RiscCodeChain(wide, first, &start, 1, 0, info), QVL_OK);
    // Not looping from buffer 1: 1 to 2 to 3 to 4, and 4 ends.
    EXPECT_EQ(Links(first), (std::vector<uint64_t>{2, 3, 4, 0}));
    // A new start number on a non-looping ring: the jump before the new
    // start becomes the end, the old end a jump.
    ASSERT_EQ(QVK_RiscCodeChain(wide, first, &start, 3, 0, info), QVL_OK) << LastError();
    EXPECT_EQ(start->qwBufferNumber, 3u);
    // From buffer 3 the order is 3, 4, 1, 2; buffer 2, just before the start, now ends and 4 jumps
    // to 1.
    EXPECT_EQ(Links(first), (std::vector<uint64_t>{2, 0, 4, 1}));
    ASSERT_EQ(QVK_RiscCodeChain(wide, first, &start, 3, 1, info), QVL_OK);
    // Looping again, buffer 2 jumps back to the start, 3.
    EXPECT_EQ(Links(first), (std::vector<uint64_t>{2, 3, 4, 1}));
    // Start numbers wrap around the ring.
    ASSERT_EQ(QVK_RiscCodeChain(wide, first, &start, 6, 0, info), QVL_OK);
    // 6 in a ring of 4 wraps to buffer 2 (6 - 4), so buffer 1 before it ends.
    EXPECT_EQ(start->qwBufferNumber, 2u);
    EXPECT_EQ(Links(first), (std::vector<uint64_t>{0, 3, 4, 1}));
    EXPECT_EQ(QVK_RiscCodeFlush(wide, first, info), QVL_OK);
}

TEST_F(Chaining, HalfBuiltRingIsRefusedUntouched)
{
    QvkBuffInfo* first = Ring(3);
    QvkBuffInfo* start = nullptr;
    ASSERT_EQ(QVK_RiscCodeChain(wide, first, &start, 1, 1, info), QVL_OK);
    // A record with no last pointer makes the ring half built.
    first->psBuffNext->pProgramLast = nullptr; // as after a failed rebuild
    EXPECT_EQ(QVK_RiscCodeChain(wide, first, &start, 2, 0, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("NULL Last Virtual Address Pointer"));
    // The refusal leaves the first record's jump as it was: nothing is changed before the check
    // fails.
    EXPECT_EQ(first->pProgramLast[0] & RISC_OPCODE_MASK, RISC_CHAIN_JUMP);
    // A last instruction that is neither a jump nor an end.
    QvkBuffInfo* other = Ring(2);
    // Overwrites the last word of the second record with a 4-byte transfer.
    other->psBuffNext->pProgramLast[0] = RISC_TRANSFER | 4;
    EXPECT_EQ(QVK_RiscCodeChain(wide, other, &start, 1, 1, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("Last Instruction Not Found"));
    // A null ring is refused as well.
    EXPECT_EQ(QVK_RiscCodeChain(wide, nullptr, &start, 1, 1, info), QVL_ERR_INTERNAL);
}

TEST_F(Chaining, ChainedRingRunsBufferAfterBuffer)
{
    QvkBuffInfo* first = Ring(3);
    QvkBuffInfo* start = nullptr;
    // Looping from buffer 2, so running should go 2, 3, 1, 2.
    ASSERT_EQ(QVK_RiscCodeChain(wide, first, &start, 2, 1, info), QVL_OK);
    qvl::sim::DmaEngine engine(machine->Memory());
    uint64_t pc = start->qwProgramStartPhys;
    std::vector<uint64_t> order;
    // Four runs are enough to wrap past the end of the 3-record ring once.
    for (int i = 0; i < 4; ++i) {
        // Fills every transfer with 0x5A; each record must stop at a chain jump, since the ring
        // loops.
        auto r = engine.RunBuffer(pc, true, [](u8* d, u32 n) { std::memset(d, 0x5A, n); });
        ASSERT_EQ(r.stop, qvl::sim::DmaEngine::Stop::ChainJump) << r.fault;
        for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext)
            if (b->qwProgramStartPhys == pc) order.push_back(b->qwBufferNumber);
        // The next run starts where the chain jump pointed.
        pc = r.next;
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{2, 3, 1, 2}));
    // Record 1 ran third, so its image memory holds the fill byte.
    EXPECT_EQ(reinterpret_cast<u8*>(first->psImage[0]->qwAddress)[100], 0x5A);
}

} // namespace
