// The capture-buffer ring of a channel, built by a parameter apply through
// camera handles on the simulated board: its records and their geometry for
// library memory and the caller's virtual and physical lists, the refusals,
// re-chaining, the refusal while the DMA runs, channel pairing, and the
// simulated DMA engine filling the ring with exactly the camera's region.
#include "../../params/params_fixture.h"

#include <cstdlib>
#include <cstring>

#include "capture/capture_buffers.h"
#include "capture/dma_program.h"
#include "sim/board_dma.h"

namespace {

using qvl::sim::BoardDma;
using qvl::sim::CameraConfig;
using qvl::sim::CameraFrame;

// kMono and kRgb are QVL_CAM_SRC_COL values; the capture test chooses one from the simulated
// camera's colour.
constexpr u32 kMono = 1;
constexpr u32 kRgb = 3;
constexpr u32 kDstMono8 = 0xC0022601;
constexpr u32 kDstMono16 = 0xC0022602;
constexpr u32 kDstRgb24 = 0xC0022611;
constexpr u32 kHtapReorder = 0xC0021402;

// A scatter pair of a caller's physical list.
struct ScatterPair {
    u32 dwAddress;
    u32 dwLength;
};

class Ring : public ParamsBoard {
protected:
    // Physical locks are undone before the base tear-down, and caller memory is freed only after
    // it, so the memory is still allocated while the base tear-down runs.
    void TearDown() override
    {
        for (const auto& [address, length] : physicalLocks) machine->Memory().Unlock(address, length);
        ParamsBoard::TearDown();
        for (void* block : callerMemory) std::free(block);
    }

    // Stops at the first setting that fails and returns its status; later pairs are left unset.
    eStat SetAll(std::initializer_list<std::pair<u32, u32>> values, u32 channel = 0)
    {
        for (const auto& [param, value] : values) {
            eStat status = SetValue(param, value, channel);
            if (status != QVL_OK) return status;
        }
        return QVL_OK;
    }

    // Records in ring order, from the channel's first record along psBuffNext; empty when no ring
    // is built.
    std::vector<QvkBuffInfo*> Records(u32 channel = 0)
    {
        std::vector<QvkBuffInfo*> records;
        for (QvkBuffInfo* b = chans[channel]->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) records.push_back(b);
        return records;
    }

    // Zeroed, page-aligned caller memory, freed at tear-down.
    u8* CallerMemory(size_t bytes)
    {
        // Rounded up to whole pages, which aligned_alloc needs: 648 * 480 = 311040 bytes becomes
        // 76 pages, 311296 bytes.
        void* block = std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096);
        std::memset(block, 0, (bytes + 4095) / 4096 * 4096);
        callerMemory.push_back(block);
        return static_cast<u8*>(block);
    }

    // A virtual list of count buffers of bytes each; the list ends with a
    // null entry.
    std::vector<tQvlBufferEntry> VirtualList(u32 count, size_t bytes)
    {
        std::vector<tQvlBufferEntry> list;
        // Each buffer is its own zeroed block, kept until tear-down.
        for (u32 i = 0; i < count; ++i) list.push_back({CallerMemory(bytes), nullptr});
        list.push_back({nullptr, nullptr});
        return list;
    }

    // A physical list of count buffers: the memory is locked below 4 GiB
    // as another driver would, and each buffer is described by its pages.
    std::vector<tQvlBufferEntry> PhysicalList(u32 count, size_t bytes, std::vector<u8*>& memory)
    {
        std::vector<tQvlBufferEntry> list;
        for (u32 i = 0; i < count; ++i) {
            u8* block = CallerMemory(bytes);
            memory.push_back(block);
            std::vector<qvl::sim::PhysPiece> pieces;
            // The true flag asks for the lock below 4 GiB, so the casts to u32 below keep whole
            // addresses.
            EXPECT_TRUE(machine->Memory().Lock(block, bytes, true, pieces));
            physicalLocks.push_back({block, bytes});
            // The pairs live in scatter for the fixture's lifetime; when scatter grows, its inner
            // vectors are moved, which keeps their buffers, so earlier pairs.data() pointers stay
            // valid.
            auto& pairs = scatter.emplace_back();
            for (const auto& piece : pieces)
                pairs.push_back({static_cast<u32>(piece.address), static_cast<u32>(piece.length)});
            pairs.push_back({0, 0});
            list.push_back({pairs.data(), nullptr});
        }
        list.push_back({nullptr, nullptr});
        return list;
    }

    eStat SetList(u32 param, std::vector<tQvlBufferEntry>& list)
    {
        // Passes the array itself; the library reads it up to the null entry.
        return QVD_ParameterSet(Handle(0), param, list.data());
    }

    BoardDma& Dma() { return *BoardDma::Of(*machine->Boards()[0]); }
    // Writes a 32-bit board register and fails the test on a nonzero return.
    void Write(u32 offset, u32 value) { ASSERT_EQ(CDA_RegWrite(board.dwDevice, CDA_OP_UI32, offset, value), 0u); }

    // Starts channel A's engine at the ring's start buffer and keeps the
    // run bit in the register image, as the acquisition start does.
    void StartEngine()
    {
        const QvkBuffInfo* start = chans[0]->psQvkBufferStart;
        ASSERT_NE(start, nullptr);
        // The program address is split into its low and high 32-bit words.
        Write(BoardDma::kProgramLow, static_cast<u32>(start->qwProgramStartPhys));
        Write(BoardDma::kProgramHigh, static_cast<u32>(start->qwProgramStartPhys >> 32));
        Write(BoardDma::kControl, 1);
        ASSERT_TRUE(Dma().Running(0));
        QvdChanSettings& s = chans[0]->sSettings;
        // The library's register image must show the run bit for its apply checks to see the DMA
        // as running.
        s.adwReg[CR_DMA_CONTROL] |= 1;
        s.adwRegShadow[CR_DMA_CONTROL] |= 1;
        // The board captures frames only while acquisition is enabled.
        s.adwReg[CR_ACQ_CONTROL] |= BoardDma::kAcqEnableBit;
        // The shadow copy gets the bit too, matching adwReg.
        s.adwRegShadow[CR_ACQ_CONTROL] |= BoardDma::kAcqEnableBit;
        Write(BoardDma::kAcqControl, s.adwReg[CR_ACQ_CONTROL]);
    }
    void StopEngine()
    {
        // Writing 4 to the control register is how this fixture stops the engine, and the run bit
        // is then cleared from both register images.
        Write(BoardDma::kControl, 4);
        chans[0]->sSettings.adwReg[CR_DMA_CONTROL] &= ~1u;
        chans[0]->sSettings.adwRegShadow[CR_DMA_CONTROL] &= ~1u;
    }

    // Caller blocks locked by PhysicalList, unlocked in TearDown.
    std::vector<std::pair<void*, size_t>> physicalLocks;
    // Backing storage for the scatter lists handed to the library.
    std::vector<std::vector<ScatterPair>> scatter;
    std::vector<void*> callerMemory;
};

TEST_F(Ring, LibraryRingHasTheCountAndLineOfTheRegion)
{
    // RGB pixels of 24 bits on an 8-byte bus: a 641-pixel line (1923 bytes)
    // takes 1944 bytes, the next multiple of 24.
    ASSERT_EQ(SetAll({{QVL_CAM_ACTIVE_XLENGTH, 1024},
                      {QVL_ROI_XLENGTH, 641},
                      {QVL_ROI_YLENGTH, 100},
                      {QVL_CAM_SRC_COL, kRgb},
                      {QVL_DST_FORMAT, kDstRgb24},
                      {QVL_ACQ_NUM_IMAGES, 4}}),
              QVL_OK);
    // Three bytes per pixel and 8-byte transfers meet at 24, the least common multiple, so 1944 =
    // 81 * 24 holds whole pixels and whole transfers.
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    auto records = Records();
    // One record per requested image.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(chans[0]->dwBuffCount, 4u);
    EXPECT_EQ(chans[0]->psQvkBufferStart, records[0]);
    // The ring is built but not yet marked valid, and no next or fill buffer is chosen.
    EXPECT_EQ(chans[0]->fBuffersValid, 0u);
    EXPECT_EQ(chans[0]->psQvkBufferNext, nullptr);
    EXPECT_EQ(chans[0]->psQvkBufferFill, nullptr);
    for (const QvkBuffInfo* b : records) {
        EXPECT_EQ(b->dwBitsPerPixel, 24u);
        EXPECT_EQ(b->dwBufferXLength, 1944u);
        EXPECT_EQ(b->dwBufferYLength, 100u);
        EXPECT_EQ(b->dwRoiXLength, 641u);
        EXPECT_EQ(b->dwRoiYLength, 100u);
        EXPECT_EQ(b->dwBytesPerTransfer, 8u);
        EXPECT_EQ(b->dwLinesPerPass, 100u);
        EXPECT_EQ(b->iSegmentLineStep, 1);
        // Library-allocated records own their descriptors and are locked.
        EXPECT_EQ(b->fOwnDescriptors, 1u);
        EXPECT_EQ(b->fLocked[0], 1u);
        EXPECT_NE(b->pProgramLast, nullptr);
        EXPECT_EQ(b->dwAddressMode, 1u);
    }
    // The line actually used comes back through the API words.
    EXPECT_EQ(Get(QVL_BUF_DST_XLENGTH), 1944u);
    EXPECT_EQ(Get(QVL_BUF_DST_YLENGTH), 100u);
}

TEST_F(Ring, RegionClippedToTheActiveAreaSizesTheBuffers)
{
    // The active width keeps its default here, 640, so an offset of 100 leaves 540 pixels.
    ASSERT_EQ(SetAll({{QVL_ROI_SRC_XOFFSET, 100}, {QVL_ROI_XLENGTH, 1000}}), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    EXPECT_EQ(Get(QVL_ROI_XLENGTH), 540u);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->dwRoiXLength, 540u);
    // 540 rounds up to the next multiple of 8, 544.
    EXPECT_EQ(records[0]->dwBufferXLength, 544u); // whole 8-byte transfers
    EXPECT_EQ(Get(QVL_BUF_DST_XLENGTH), 544u);
}

TEST_F(Ring, CallerListsGiveTheRecordsTheirMemory)
{
    // Each caller buffer is 648 lines... no: 480 lines of 648 bytes.
    auto virtualList = VirtualList(3, 648 * 480);
    ASSERT_EQ(SetList(QVL_DST_PTRS_VIRT, virtualList), QVL_OK) << LastError();
    // The 0xC0022702 pointer type selects the caller's virtual list set just above.
    ASSERT_EQ(SetAll({{QVL_ACQ_NUM_IMAGES, 3},
                      {QVL_BUF_DST_XLENGTH, 648},
                      {QVL_BUF_DST_YLENGTH, 480},
                      {QVL_DST_PTR_TYPE, 0xC0022702}}),
              QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (u32 r = 0; r < 3; ++r) {
        // Records take the list's buffers in order.
        EXPECT_EQ(records[r]->psImage[0]->qwAddress, reinterpret_cast<uintptr_t>(virtualList[r].pAddress));
        EXPECT_EQ(records[r]->psImage[0]->fNotOwned, 1u);
        // The user entry points into the library's own copy of the list, pvDstVirtual, not into
        // the test's vector.
        EXPECT_EQ(records[r]->psUserEntry[0], static_cast<tQvlBufferEntry*>(chans[0]->pvDstVirtual) + r);
        EXPECT_EQ(records[r]->dwBufferXLength, 648u); // the caller's line, not rounded
        EXPECT_EQ(records[r]->fPhysical, 0u);
    }
    EXPECT_EQ(Get(QVL_BUF_DST_XLENGTH), 648u);

    // A new list rebuilds the ring from it; the copy the old ring used is
    // released.
    auto second = VirtualList(3, 648 * 480);
    ASSERT_EQ(SetList(QVL_DST_PTRS_VIRT, second), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    EXPECT_EQ(Records()[2]->psImage[0]->qwAddress, reinterpret_cast<uintptr_t>(second[2].pAddress));
    // The copy the first ring used is released once the new ring is built.
    EXPECT_EQ(chans[0]->sSettings.pvDstVirtualPrevious, nullptr);

    std::vector<u8*> memory;
    // The physical list is locked below 4 GiB and described page by page.
    auto physicalList = PhysicalList(3, 640 * 480, memory);
    ASSERT_EQ(SetList(QVL_DST_PTRS_PHYS, physicalList), QVL_OK) << LastError();
    // OR-ing QVL_PARAM_APPLY applies with this setting, with no separate Apply call.
    ASSERT_EQ(SetAll({{QVL_BUF_DST_XLENGTH, 640}, {QVL_DST_PTR_TYPE | QVL_PARAM_APPLY, 0xC0022703}}), QVL_OK)
        << LastError();
    records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (const QvkBuffInfo* b : records) {
        EXPECT_EQ(b->fPhysical, 1u);
        // Physical records have no virtual address; their pages come from the caller's list.
        EXPECT_EQ(b->psImage[0]->qwAddress, 0u);
        EXPECT_EQ(b->psImage[0]->dwPageSize, 1u);
        EXPECT_EQ(b->psImage[0]->psSgList, b->psUserEntry[0]->pAddress);
    }
}

TEST_F(Ring, CallerListsThatCannotHoldTheRingAreRefused)
{
    struct Case {
        const char* name;
        u32 entries;
        u32 line;
        const char* message;
    };
    // 642 is not a multiple of 8 and 648 is the next; two entries cannot hold three images; a
    // 320-byte line is shorter than the 640-pixel region.
    const Case cases[] = {
        {"line of whole transfers only", 3, 642,
         "User Allocated Buffer X Length [642] must be a multiple of the PCI DMA transfer size [8], try [648]"},
        {"fewer entries than images", 2, 648, "Invalid virtual image buffer pointer specified"},
        {"line shorter than the region", 3, 320, "does not fit a buffer line of 320 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = VirtualList(c.entries, 648 * 480);
        ASSERT_EQ(SetList(QVL_DST_PTRS_VIRT, list), QVL_OK);
        ASSERT_EQ(SetAll({{QVL_ACQ_NUM_IMAGES, 3}, {QVL_BUF_DST_XLENGTH, c.line}, {QVL_BUF_DST_YLENGTH, 480}}), QVL_OK);
        eStat status = SetValue(QVL_DST_PTR_TYPE | QVL_PARAM_APPLY, 0xC0022702);
        EXPECT_NE(status, QVL_OK);
        EXPECT_NE(LastError().find(c.message), std::string::npos) << LastError();
        // After each refusal the ring stays not valid.
        EXPECT_EQ(chans[0]->fBuffersValid, 0u);
    }
    // No list at all.
    ASSERT_EQ(SetValue(QVL_DST_PTR_TYPE | QVL_PARAM_APPLY, 0xC0022703), QVL_ERR_BAD_PARAMETER_VALUE);
    // No physical list has been set in this test, so the physical pointer type is refused.
    EXPECT_NE(LastError().find("Invalid physical image buffer pointer array specified"), std::string::npos);
    // Back to library memory: the next apply builds the ring.
    ASSERT_EQ(SetValue(QVL_DST_PTR_TYPE | QVL_PARAM_APPLY, 0xC0022701), QVL_OK) << LastError();
    // The image count of 3 set in the loop still holds.
    EXPECT_EQ(Records().size(), 3u);
}

TEST_F(Ring, BufferStartAloneRechainsWithoutRebuilding)
{
    // Eight lines keep the programs short.
    ASSERT_EQ(SetAll({{QVL_ACQ_NUM_IMAGES, 3}, {QVL_ROI_YLENGTH, 8}}), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    auto before = Records();
    std::vector<u32*> programs;
    for (const QvkBuffInfo* b : before) programs.push_back(b->pProgramStart);
    // A new start buffer alone re-chains: the same records and the same programs are kept.
    ASSERT_EQ(SetValue(QVL_ACQ_BUFFER_START | QVL_PARAM_APPLY, 2), QVL_OK) << LastError();
    EXPECT_EQ(Records(), before);
    for (u32 r = 0; r < 3; ++r) EXPECT_EQ(before[r]->pProgramStart, programs[r]);
    // Start number 2 picks the second record.
    EXPECT_EQ(chans[0]->psQvkBufferStart, before[1]);
    // Looping: the buffer before the start jumps back to it.
    EXPECT_EQ(before[0]->pProgramLast[0] & RISC_OPCODE_MASK, RISC_CHAIN_JUMP);
    // The jump's low word is the low 32 bits of the start record's program address.
    EXPECT_EQ(before[0]->pProgramLast[1], static_cast<u32>(before[1]->qwProgramStartPhys));
    // Not looping: it ends there.
    ASSERT_EQ(SetValue(QVL_ACQ_CONTINUOUS | QVL_PARAM_APPLY, QVL_DISABLE), QVL_OK) << LastError();
    // Turning looping off also re-chains in place.
    EXPECT_EQ(Records(), before);
    // The record before the start now ends the ring.
    EXPECT_EQ(before[0]->pProgramLast[0], RISC_END);
}

TEST_F(Ring, GeometryChangeWhileTheDmaRunsIsRefusedAndBlocksNothing)
{
    ASSERT_EQ(SetAll({{QVL_ACQ_NUM_IMAGES, 3}, {QVL_ROI_YLENGTH, 8}}), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    auto before = Records();
    StartEngine();
    // A width change would rebuild the ring, so it is refused while the engine runs.
    ASSERT_EQ(SetValue(QVL_ROI_XLENGTH | QVL_PARAM_APPLY, 320), QVL_ERR_ACQUISITION_IN_PROGRESS);
    EXPECT_NE(LastError().find("Acquisition must be halted before these changes can be applied"), std::string::npos);
    EXPECT_EQ(Records(), before);
    // 640 is the default width here.
    EXPECT_EQ(Get(QVL_ROI_XLENGTH), 640u); // the refused setting is not kept
    // Later applies that need no rebuild go ahead while the DMA runs.
    ASSERT_EQ(SetValue(QVL_ACQ_BUFFER_START | QVL_PARAM_APPLY, 3), QVL_OK) << LastError();
    // Start number 3 picks the third record.
    EXPECT_EQ(chans[0]->psQvkBufferStart, before[2]);
    ASSERT_EQ(SetValue(QVL_ACQ_BUFFER_START | QVL_PARAM_APPLY, 1), QVL_OK) << LastError();
    EXPECT_TRUE(Dma().Running(0));
    // After the re-chains the running engine still completes a frame without faults.
    EXPECT_EQ(Dma().PushFrame(0), BoardDma::FrameOutcome::Completed);
    EXPECT_TRUE(Dma().Faults().empty());
    // Once it is stopped the change applies.
    StopEngine();
    // The same width change now succeeds and rebuilds the records.
    ASSERT_EQ(SetValue(QVL_ROI_XLENGTH | QVL_PARAM_APPLY, 320), QVL_OK) << LastError();
    EXPECT_EQ(Records()[0]->dwRoiXLength, 320u);
    EXPECT_EQ(Get(QVL_ROI_XLENGTH), 320u);
}

TEST_F(Ring, NewListWhileTheDmaRunsKeepsTheRingsList)
{
    auto list = VirtualList(1, 640 * 480);
    ASSERT_EQ(SetList(QVL_DST_PTRS_VIRT, list), QVL_OK);
    ASSERT_EQ(SetAll({{QVL_BUF_DST_XLENGTH, 640}, {QVL_BUF_DST_YLENGTH, 480}, {QVL_DST_PTR_TYPE, 0xC0022702}}), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    // The list copy the ring was built from.
    void* ringList = chans[0]->pvDstVirtual;
    StartEngine();
    auto other = VirtualList(1, 640 * 480);
    ASSERT_EQ(SetList(QVL_DST_PTRS_VIRT, other), QVL_OK);
    // Rebuilding from the new list would need a new ring, so the apply is refused while the engine
    // runs.
    ASSERT_EQ(Apply(), QVL_ERR_ACQUISITION_IN_PROGRESS);
    EXPECT_EQ(chans[0]->pvDstVirtual, ringList);
    // The records still point into the list they were built from.
    EXPECT_EQ(Records()[0]->psUserEntry[0], static_cast<tQvlBufferEntry*>(ringList));
    // The next apply succeeds although the engine was never stopped.
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
}

TEST_F(Ring, TwoReorderedTapsPairTheChannelsOnOlderDesigns)
{
    // Lets this channel use tap reordering.
    chans[0]->dwTapReorderAllowed = 1;
    // Channel 1's interrupt mask is given the buffer-ready bit, so that pairing can be seen to
    // clear it.
    u32 mask = Log(L_INTRPT_MASK, 1) | QVL_INTRPT_BUFFER_READY;
    chans[1]->sSettings.adwLog[L_INTRPT_MASK] = mask;
    ASSERT_EQ(SetAll({{QVL_CAM_HTAP_NUM, 2},
                      {QVL_CAM_HTAP_TYPE, kHtapReorder},
                      {QVL_ROI_XLENGTH, 648},
                      {QVL_CAM_ACTIVE_XLENGTH, 648},
                      {QVL_ACQ_NUM_IMAGES, 2}}),
              QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    // Channel 1 is now lent to channel 0 as its slave.
    EXPECT_EQ(chans[1]->dwState, QVD_CHAN_INPUTS_LENT);
    EXPECT_EQ(Log(L_INTRPT_MASK, 1) & QVL_INTRPT_BUFFER_READY, 0u);
    auto master = Records(0);
    auto slave = Records(1);
    ASSERT_EQ(master.size(), 2u);
    ASSERT_EQ(slave.size(), 2u);
    for (u32 r = 0; r < 2; ++r) {
        // Each channel writes its tap's half of every line of the same buffer.
        EXPECT_EQ(master[r]->dwBufferXLength, 656u); // 648 rounded to 2 taps x 8 pixels
        EXPECT_EQ(master[r]->dwSegmentXOffset, 0u);
        // Each channel carries half of the 656-byte line: 328 bytes, the slave starting at byte
        // 328.
        EXPECT_EQ(master[r]->dwSegmentXLength, 328u);
        EXPECT_EQ(slave[r]->fOwnDescriptors, 0u);
        // The slave has no descriptors of its own and writes into the master's image.
        EXPECT_EQ(slave[r]->psImage[0], master[r]->psImage[0]);
        EXPECT_EQ(slave[r]->dwBufferXLength, 656u);
        EXPECT_EQ(slave[r]->dwSegmentXOffset, 328u);
        EXPECT_EQ(slave[r]->dwSegmentXLength, 328u);
        EXPECT_NE(slave[r]->pProgramLast, nullptr);
    }
    EXPECT_NE(chans[1]->sSettings.adwReg[CR_DATA_PATH], 0u);
    // A new start buffer re-chains both rings.
    ASSERT_EQ(SetValue(QVL_ACQ_BUFFER_START | QVL_PARAM_APPLY, 2), QVL_OK) << LastError();
    EXPECT_EQ(Records(1), slave);
    EXPECT_EQ(chans[0]->psQvkBufferStart, master[1]);
    EXPECT_EQ(chans[1]->psQvkBufferStart, slave[1]);

    // A one-tap camera releases the slave: its registers are written once
    // more, then the channel is free.
    regs->ClearWrites();
    // Clears the record of writes first, so that LastWrite below can see only what the release
    // writes.
    ASSERT_EQ(SetValue(QVL_CAM_HTAP_NUM | QVL_PARAM_APPLY, 1), QVL_OK) << LastError();
    EXPECT_EQ(chans[1]->dwState, QVD_CHAN_FREE);
    EXPECT_EQ(chans[1]->psQvkBufferFirst, nullptr);
    // Starts nonzero, so the zero check passes only if a zero was written to that register after
    // the clear.
    u32 written = 1;
    ASSERT_TRUE(LastWrite(0x120, written));
    EXPECT_EQ(written, 0u);
    // The master keeps its two records.
    EXPECT_EQ(Records(0).size(), 2u);
}

TEST_F(Ring, TwoReorderedTapsNeedAnEvenNumberOfTransfersPerCallerLine)
{
    chans[0]->dwTapReorderAllowed = 1;
    // The caller buffer is large enough for 656-byte lines.
    auto list = VirtualList(1, 656 * 480);
    ASSERT_EQ(SetList(QVL_DST_PTRS_VIRT, list), QVL_OK);
    ASSERT_EQ(SetAll({{QVL_CAM_HTAP_NUM, 2},
                      {QVL_CAM_HTAP_TYPE, kHtapReorder},
                      {QVL_BUF_DST_XLENGTH, 648},
                      {QVL_BUF_DST_YLENGTH, 480},
                      {QVL_DST_PTR_TYPE, 0xC0022702}}),
              QVL_OK);
    // 648 bytes are 81 transfers of 8 bytes, an odd count that two taps cannot share; 656 bytes
    // are 82.
    EXPECT_EQ(Apply(), QVL_ERR_INCOMPATIBLE);
    EXPECT_NE(LastError().find("User Allocated Buffer X Length [648] is too small to allow an even number of PCI "
                               "DMA transfers per line, try [656]"),
              std::string::npos)
        << LastError();
    ASSERT_EQ(SetValue(QVL_BUF_DST_XLENGTH | QVL_PARAM_APPLY, 656), QVL_OK) << LastError();
    EXPECT_EQ(Records()[0]->dwBufferXLength, 656u);
}

TEST_F(Ring, OneChannelDesignsNeverPair)
{
    // Writes this hardware revision to both the simulated board and the library's read-back copy,
    // so that both report the same revision.
    machine->Boards()[0]->Family1()->Write(0x100, 4, 0x00110000);
    board.sReadBack.dwHwRevision = 0x00110000;
    ASSERT_EQ(SetAll({{QVL_CAM_HTAP_NUM, 2}, {QVL_CAM_HTAP_TYPE, kHtapReorder}}), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    // With this revision two reordered taps stay on channel 0 and channel 1 stays free.
    EXPECT_EQ(chans[1]->dwState, QVD_CHAN_FREE);
    EXPECT_EQ(chans[1]->psQvkBufferFirst, nullptr);
}

// Line and pass geometry of the first record, by tap arrangement.
struct TapCase {
    // Expected values of the first record; passOffset holds the pass-to-pass line offset as a u32.
    const char* name;
    std::vector<std::pair<u32, u32>> settings;
    u32 subBuffers, bufferX, passes, passOffset, linesPerPass, firstLine;
    // Negative for a ring walked upwards.
    i32 lineStep;
    u32 segXLength;
};

TEST_F(Ring, RecordGeometryFollowsTheTaps)
{
    constexpr u32 kBottom = 0xC0021602;
    const std::pair<u32, u32> fields[] = {{QVL_CAM_FORMAT, 0xC0020F01}, {QVL_ACQ_TYPE, 0xC0020601}};
    // The bottom-up field case expects -1 stored as 0xFFFFFFFF, one line above.
    const TapCase cases[] = {
        {"one tap", {}, 1, 640, 1, 0, 480, 0, 1, 640},
        {"bottom up", {{QVL_CAM_VTAP_DIR, kBottom}}, 1, 640, 1, 0, 480, 479, -1, 640},
        {"two fields", {fields[0], fields[1]}, 1, 640, 2, 1, 240, 0, 2, 640},
        // The second field lies one line above the first.
        {"two fields bottom up",
         {fields[0], fields[1], {QVL_CAM_VTAP_DIR, kBottom}},
         1,
         640,
         2,
         0xFFFFFFFF,
         240,
         479,
         -2,
         640},
        {"one sub-buffer per tap",
         {{QVL_CAM_HTAP_NUM, 2}, {QVL_CAM_HTAP_TYPE, 0xC0021405}},
         2,
         320,
         1,
         0,
         480,
         0,
         1,
         320},
        {"two linear taps, odd width", {{QVL_CAM_HTAP_NUM, 2}, {QVL_ROI_XLENGTH, 637}}, 1, 640, 1, 0, 480, 0, 1, 640},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings persist between cases, so each case starts again from one tap, top down, 640
        // pixels wide.
        ASSERT_EQ(SetAll({{QVL_CAM_FORMAT, 0xC0020F02},
                          {QVL_ACQ_TYPE, 0xC0020601},
                          {QVL_CAM_VTAP_DIR, 0xC0021601},
                          {QVL_CAM_HTAP_NUM, 1},
                          {QVL_CAM_HTAP_TYPE, 0xC0021401},
                          {QVL_ROI_XLENGTH, 640}}),
                  QVL_OK);
        for (const auto& [param, value] : c.settings) ASSERT_EQ(SetValue(param, value), QVL_OK);
        ASSERT_EQ(Apply(), QVL_OK) << LastError();
        const QvkBuffInfo* b = Records().at(0);
        EXPECT_EQ(b->dwSubBuffers, c.subBuffers);
        EXPECT_EQ(b->dwBufferXLength, c.bufferX);
        EXPECT_EQ(b->dwPassCount, c.passes);
        // Reads the offset of the last pass; a single pass expects 0.
        EXPECT_EQ(b->pdwPassToPassOffsetY[c.passes - 1], c.passes == 1 ? 0u : c.passOffset);
        EXPECT_EQ(b->dwLinesPerPass, c.linesPerPass);
        EXPECT_EQ(b->dwSegmentFirstLine, c.firstLine);
        EXPECT_EQ(b->iSegmentLineStep, c.lineStep);
        EXPECT_EQ(b->dwSegmentXLength, c.segXLength);
    }
}

TEST_F(Ring, TwoVerticalTapsShareTheLinesBetweenTheChannels)
{
    struct Case {
        u32 type;
        u32 slaveFirst;
        i32 step;
    } cases[] = {{0xC0021701, 1, 2}, {0xC0021702, 240, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(SetAll({{QVL_CAM_VTAP_NUM, 2}, {QVL_CAM_VTAP_TYPE, c.type}}), QVL_OK);
        ASSERT_EQ(Apply(), QVL_OK) << LastError();
        // Two vertical taps take channel 1 as the slave.
        ASSERT_EQ(chans[1]->dwState, QVD_CHAN_INPUTS_LENT);
        const QvkBuffInfo* master = Records(0).at(0);
        const QvkBuffInfo* slave = Records(1).at(0);
        EXPECT_EQ(master->dwLinesPerPass, 240u);
        EXPECT_EQ(slave->dwLinesPerPass, 240u);
        EXPECT_EQ(master->dwSegmentFirstLine, 0u);
        EXPECT_EQ(slave->dwSegmentFirstLine, c.slaveFirst);
        EXPECT_EQ(master->iSegmentLineStep, c.step);
        EXPECT_EQ(slave->iSegmentLineStep, c.step);
        // Both channels write into the same image.
        EXPECT_EQ(slave->psImage[0], master->psImage[0]);
    }
}

TEST_F(Ring, TapArrangementsNotBuiltAreRefused)
{
    struct Case {
        std::vector<std::pair<u32, u32>> settings;
        eStat status;
        const char* message;
    };
    // Each row pairs the settings with the status and message its apply must give.
    const Case cases[] = {
        {{{QVL_CAM_VTAP_NUM, 2}, {QVL_CAM_VTAP_DIR, 0xC0021602}},
         QVL_ERR_NOT_IMPLEMENTED,
         "QVL_CAM_VTAP_BOTTOM: Not Implemented In This Release"},
        {{{QVL_CAM_VTAP_NUM, 2}, {QVL_CAM_VTAP_TYPE, 0xC0021703}},
         QVL_ERR_NOT_IMPLEMENTED,
         "QVL_CAM_VTAP_ALTERNATE: Not Implemented In This Release"},
        {{{QVL_CAM_VTAP_NUM, 2}, {QVL_CAM_VTAP_DIR, 0xC0021603}},
         QVL_ERR_NOT_IMPLEMENTED,
         "QVL_CAM_VTAP_LINEAR: Not Implemented In This Release"},
        {{{QVL_CAM_VTAP_NUM, 2}, {QVL_CAM_VTAP_DIR, 0xC0021604}},
         QVL_ERR_BAD_PARAMETER_VALUE,
         "Unrecognised QVL_CAM_VTAP_DIR Setting"},
        {{{QVL_CAM_HTAP_NUM, 2}, {QVL_CAM_HTAP_TYPE, 0xC0021403}},
         QVL_ERR_NOT_IMPLEMENTED,
         "QVL_CAM_HTAP_ALTERNATE: Not Implemented In This Release"},
        {{{QVL_CAM_HTAP_NUM, 2}, {QVL_CAM_HTAP_DIR, 0xC0021303}},
         QVL_ERR_NOT_IMPLEMENTED,
         "QVL_CAM_HTAP_CONVERGE or DIVERGE with QVL_CAM_HTAP_LINEAR: Not Implemented In This Release"},
        {{{QVL_CAM_HTAP_NUM, 2}, {QVL_CAM_VTAP_DIR, 0xC0021603}},
         QVL_ERR_NOT_IMPLEMENTED,
         "Only QVL_CAM_VTAP_TOP or BOTTOM with multi HTaps are Implemented In This Release"},
        {{{QVL_LUT_BYPASS, 1}, {QVL_CAM_HTAP_NUM, 4}, {QVL_CAM_HTAP_TYPE, 0xC0021405}},
         QVL_ERR_OUT_OF_RANGE,
         "At most 2 sub-buffers per buffer are supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Settings pile up from case to case until the reset below returns to one tap.
        for (const auto& [param, value] : c.settings) ASSERT_EQ(SetValue(param, value), QVL_OK);
        EXPECT_EQ(Apply(), c.status);
        EXPECT_NE(LastError().find(c.message), std::string::npos) << LastError();
        // The camera of one tap applies again, and frees the other channel.
        ASSERT_EQ(SetAll({{QVL_CAM_VTAP_NUM, 1},
                          {QVL_CAM_VTAP_DIR, 0xC0021601},
                          {QVL_CAM_VTAP_TYPE, 0xC0021701},
                          {QVL_CAM_HTAP_NUM, 1},
                          {QVL_CAM_HTAP_TYPE, 0xC0021401},
                          {QVL_CAM_HTAP_DIR, 0xC0021301}}),
                  QVL_OK);
        ASSERT_EQ(Apply(), QVL_OK) << LastError();
        // The one-tap apply frees channel 1 even after a refused apply.
        EXPECT_EQ(chans[1]->dwState, QVD_CHAN_FREE);
    }
}

// ---- the simulated engine fills the ring ---------------------------------

struct Capture {
    const char* name;
    CameraConfig camera;
    u32 dst;
    u32 srcX, srcY, width, lines; // region of the camera's frame
    u32 dstX, dstY;               // where it lands in the buffer
    u32 memory;                   // QVL_DST_PTR_TYPE
    u32 pitch, rows;              // caller buffers: line and lines
    bool bottomUp = false;        // the first line sent lands last
};

// Lets gtest print a case by its name.
void PrintTo(const Capture& c, std::ostream* out) { *out << c.name; }

class RingCapture : public Ring, public ::testing::WithParamInterface<Capture> { };

TEST_P(RingCapture, BuffersHoldExactlyTheCamerasRegion)
{
    const Capture& c = GetParam();
    constexpr u32 kImages = 3;
    // Maps the simulated camera's colour to the library's source colour value.
    u32 colour = c.camera.colour == qvl::sim::CameraColour::Rgb ? kRgb : kMono;
    ASSERT_EQ(SetAll({{QVL_CAM_ACTIVE_XLENGTH, c.camera.width},
                      {QVL_CAM_ACTIVE_YLENGTH, c.camera.height},
                      {QVL_CAM_SRC_DEPTH, c.camera.bits},
                      {QVL_CAM_SRC_COL, colour},
                      {QVL_DST_FORMAT, c.dst},
                      {QVL_ROI_SRC_XOFFSET, c.srcX},
                      {QVL_ROI_SRC_YOFFSET, c.srcY},
                      {QVL_ROI_XLENGTH, c.width},
                      {QVL_ROI_YLENGTH, c.lines},
                      {QVL_ROI_DST_XOFFSET, c.dstX},
                      {QVL_ROI_DST_YOFFSET, c.dstY},
                      {QVL_ACQ_NUM_IMAGES, kImages},
                      {QVL_CAM_VTAP_DIR, c.bottomUp ? 0xC0021602 : 0xC0021601}}),
              QVL_OK);
    std::vector<u8*> host;
    std::vector<tQvlBufferEntry> list;
    // Caller virtual memory: the host pointers are the list's buffers.
    if (c.memory == 0xC0022702) {
        list = VirtualList(kImages, size_t(c.pitch) * c.rows);
        for (u32 i = 0; i < kImages; ++i) host.push_back(static_cast<u8*>(list[i].pAddress));
        ASSERT_EQ(SetList(QVL_DST_PTRS_VIRT, list), QVL_OK);
    } else if (c.memory == 0xC0022703) {
        // Caller physical memory: PhysicalList fills host with the locked blocks.
        list = PhysicalList(kImages, size_t(c.pitch) * c.rows, host);
        ASSERT_EQ(SetList(QVL_DST_PTRS_PHYS, list), QVL_OK);
    }
    // Caller memory also needs its line length and line count set.
    if (c.memory != 0xC0022701) {
        ASSERT_EQ(SetAll({{QVL_BUF_DST_XLENGTH, c.pitch}, {QVL_BUF_DST_YLENGTH, c.rows}}), QVL_OK);
    }
    ASSERT_EQ(SetValue(QVL_DST_PTR_TYPE, c.memory), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    auto records = Records();
    ASSERT_EQ(records.size(), kImages);
    // With library memory the host pointers come from the records.
    if (host.empty())
        for (const QvkBuffInfo* b : records) host.push_back(reinterpret_cast<u8*>(b->psImage[0]->qwAddress));

    Dma().CameraOf(0).Configure(c.camera);
    StartEngine();
    // Four frames into three buffers, so frame 3 overwrites buffer 0.
    constexpr u32 kFrames = kImages + 1;
    for (u32 f = 0; f < kFrames; ++f) ASSERT_EQ(Dma().PushFrame(0), BoardDma::FrameOutcome::Completed) << "frame " << f;
    EXPECT_TRUE(Dma().Faults().empty()) << Dma().Faults().front();

    // Frame f lands in buffer f mod 3; the last frames are the ones kept.
    qvl::sim::Camera camera(c.camera);
    // The expected frames come from a second camera built from the same configuration, taken in
    // order.
    std::vector<CameraFrame> frames;
    for (u32 f = 0; f < kFrames; ++f) frames.push_back(camera.NextFrame());
    const u32 pitch = records[0]->dwBufferXLength;
    const u32 rows = records[0]->dwBufferYLength;
    for (u32 r = 0; r < kImages; ++r) {
        SCOPED_TRACE("buffer " + std::to_string(r));
        // Buffer 0 holds frame 3, buffers 1 and 2 hold frames 1 and 2.
        const CameraFrame& frame = frames[r + (r == 0 ? kImages : 0)];
        const u32 bpp = frame.bytesPerPixel;
        std::vector<u8> expected(size_t(pitch) * rows, 0);
        for (u32 y = 0; y < c.lines; ++y) {
            u8* line = &expected[size_t(c.dstY + (c.bottomUp ? c.lines - 1 - y : y)) * pitch + size_t(c.dstX) * bpp];
            std::memcpy(line, frame.Pixel(c.srcX, c.srcY + y), size_t(c.width) * bpp);
            // RGB24 holds its pixels blue first.
            if (c.dst == kDstRgb24)
                for (u32 x = 0; x < c.width; ++x) std::swap(line[3 * x], line[3 * x + 2]);
        }
        // The whole buffer is compared, so bytes outside the region must still be zero.
        std::vector<u8> actual(host[r], host[r] + expected.size());
        auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
        EXPECT_TRUE(mismatch.first == expected.end())
            << "first difference at byte " << (mismatch.first - expected.begin()) << " (line "
            << (mismatch.first - expected.begin()) / pitch << ")";
    }
}

using qvl::sim::CameraColour;
// caller_physical uses a 4104-byte pitch, 4096 + 8, so line y starts 8y bytes further into its
// page and each line meets a different page offset.
INSTANTIATE_TEST_SUITE_P(
    Geometries, RingCapture,
    ::testing::Values(
        Capture{"mono8", {96, 32, 8, CameraColour::Mono}, kDstMono8, 8, 4, 64, 16, 0, 0, 0xC0022701, 0, 0},
        Capture{"mono12_into_16", {64, 24, 12, CameraColour::Mono}, kDstMono16, 4, 2, 40, 10, 4, 3, 0xC0022701, 0, 0},
        Capture{"rgb8", {48, 16, 8, CameraColour::Rgb}, kDstRgb24, 16, 3, 16, 9, 0, 0, 0xC0022701, 0, 0},
        Capture{
            "caller_virtual", {96, 32, 8, CameraColour::Mono}, kDstMono8, 24, 8, 64, 16, 16, 2, 0xC0022702, 128, 20},
        Capture{
            "caller_physical", {96, 32, 8, CameraColour::Mono}, kDstMono8, 0, 0, 96, 20, 8, 1, 0xC0022703, 4104, 24},
        Capture{
            "mono8_bottom_up", {96, 32, 8, CameraColour::Mono}, kDstMono8, 8, 4, 64, 16, 8, 2, 0xC0022701, 0, 0, true},
        Capture{"caller_bottom_up",
                {64, 24, 12, CameraColour::Mono},
                kDstMono16,
                0,
                0,
                64,
                24,
                0,
                4,
                0xC0022702,
                256,
                30,
                true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
