// Locking for DMA and user-locked regions, checked against the machine's
// frame table.
#include "cda_fixture.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The page size the lock reports in dwPageSize, and the length of each chunk a user lock is split
// into: 0x4000001 bytes splits as 0x2000000, 0x2000000, 1.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kChunk = 0x2000000;

// Lets unique_ptr release memory that came from std::malloc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

class CdaMemory : public CdaMachine {
protected:
    void SetUp() override
    {
        CdaMachine::SetUp();
        ASSERT_EQ(Open(Request(1), slot), 0u);
    }
    // Only address, length and fNotOwned are set; the value-initialised CdaBuffer leaves psSgList
    // null until a lock fills it.
    static CdaBuffer Buffer(const void* address, u32 length)
    {
        CdaBuffer b{};
        b.qwAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
        b.dwLength = length;
        b.fNotOwned = 1;
        return b;
    }
    // Every entry: at most a page, never across one, at the frame the
    // machine gave the page, and together covering the buffer.
    void ExpectListMatchesFrames(const CdaBuffer& b)
    {
        ASSERT_NE(b.psSgList, nullptr);
        const CdaSgList& list = *b.psSgList;
        EXPECT_EQ(list.qwBufferAddress, b.qwAddress);
        EXPECT_EQ(list.qwBufferSize, b.dwLength);
        uint64_t covered = 0;
        // covered walks the buffer's virtual addresses in step with the entries, so each entry is
        // checked against the frame and page offset of its own bytes.
        for (uint64_t i = 0; i < list.qwNumEntries; ++i) {
            const CdaSgEntry& e = list.asEntry[i];
            EXPECT_LE(e.qwLength, kPage) << "entry " << i;
            EXPECT_LE(e.qwPhysAddress % kPage + e.qwLength, kPage) << "entry " << i << " crosses a page";
            // For a buffer at page offset 0x123, the first entry can hold at most 0x1000 - 0x123 =
            // 0xEDD bytes.
            auto* at = reinterpret_cast<uint8_t*>(b.qwAddress + covered);
            EXPECT_EQ(e.qwPhysAddress / kPage, machine->Memory().FrameOf(at)) << "entry " << i;
            EXPECT_EQ(e.qwPhysAddress % kPage, reinterpret_cast<uintptr_t>(at) % kPage) << "entry " << i;
            covered += e.qwLength;
        }
        EXPECT_EQ(covered, b.dwLength);
    }
    u32 slot = 0;
};

TEST_F(CdaMemory, LockClearsTheBufferAndFillsItsListFromTheFrameTable)
{
    std::vector<uint8_t> memory(6 * kPage, 0xEE);
    // The buffer is 0x4077 bytes from page offset 0x123, so it touches five pages and needs at
    // least five entries: 0xEDD, three full pages, then 0x19A.
    CdaBuffer b = Buffer(memory.data() + 0x123, 4 * kPage + 0x77);
    ASSERT_EQ(CDA_MemoryLockEx(slot, &b, CDA_LOCK_IMAGE), 0u);
    EXPECT_EQ(b.dwPageSize, kPage);
    EXPECT_EQ(b.fRegion, 0u);
    ExpectListMatchesFrames(b);
    // The lock zeroes the buffer's first and last bytes, while the byte just before it keeps the
    // 0xEE fill.
    EXPECT_EQ(memory[0x123], 0u);
    EXPECT_EQ(memory[0x123 + b.dwLength - 1], 0u);
    EXPECT_EQ(memory[0x122], 0xEE) << "only the buffer is cleared";
    EXPECT_EQ(CDA_MemoryFlush(slot, &b, 1), 0u);
    ASSERT_EQ(CDA_MemoryUnlock(slot, &b), 0u);
    EXPECT_EQ(b.psSgList, nullptr);
    EXPECT_EQ(machine->Memory().LockedPageCount(), 0u);
    // After the unlock psSgList is null, and a second unlock with no list succeeds without any
    // driver request.
    EXPECT_TRUE(MakesNoRequest(slot, [&] { EXPECT_EQ(CDA_MemoryUnlock(slot, &b), 0u); }))
        << "an unlock without a list makes no request";
}

TEST_F(CdaMemory, ALockTheDriverRefusesLeavesNoList)
{
    std::vector<uint8_t> memory(kPage);
    CdaBuffer b = Buffer(memory.data(), kPage);
    qvl::sim::ArmFault(qvl::sim::Fault::Lock, 1);
    // A refused driver lock returns this status, logs the message and leaves no list on the
    // buffer.
    EXPECT_EQ(CDA_MemoryLockEx(slot, &b, CDA_LOCK_PROGRAM), 0xCD0E0002u);
    EXPECT_TRUE(ReportLog::Get().Has("Driver call failed (memory lock)"));
    EXPECT_EQ(b.psSgList, nullptr);
}

TEST_F(CdaMemory, ClosingTheDeviceUnlocksWhatItLocked)
{
    std::vector<uint8_t> memory(3 * kPage);
    CdaBuffer b = Buffer(memory.data(), 3 * kPage);
    ASSERT_EQ(CDA_MemoryLockEx(slot, &b, CDA_LOCK_IMAGE), 0u);
    EXPECT_GT(machine->Memory().LockedPageCount(), 0u);
    // Close alone brings the locked-page count back to zero.
    EXPECT_EQ(Close(slot), 0u);
    EXPECT_EQ(machine->Memory().LockedPageCount(), 0u);
    // b still holds its list after the close, and the test releases it with std::free.
    std::free(b.psSgList);
}

// A region that starts mid-page, 0x4000001 bytes long: three chunks.
class CdaRegion : public CdaMemory {
protected:
    void SetUp() override
    {
        CdaMemory::SetUp();
        memory.reset(static_cast<uint8_t*>(std::malloc(kLength + 2 * kPage)));
        ASSERT_NE(memory, nullptr);
        // Rounds up to the next page boundary and then adds 0x300, so start is at page offset
        // 0x300; an aligned base moves a whole page, for example base + 0x1300.
        start = memory.get() + (kPage - reinterpret_cast<uintptr_t>(memory.get()) % kPage) + 0x300;
        ASSERT_EQ(CDA_MemoryUserLock(slot, Address(0), kLength), 0u);
    }
    uint64_t Address(uint64_t offset) const
    {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(start + offset));
    }

    // Two full chunks plus one byte, so the user lock needs three chunks.
    static constexpr uint64_t kLength = 0x4000001;
    std::unique_ptr<uint8_t, FreeDeleter> memory;
    uint8_t* start = nullptr;
};

TEST_F(CdaRegion, IsLockedInThreeChunks)
{
    const CdaUserRegion* region = Record(slot)->psRegions;
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->qwLength, kLength);
    std::vector<u32> lengths;
    for (const CdaBuffer* c = region->psFirstChunk; c != nullptr; c = c->psNext) {
        lengths.push_back(c->dwLength);
        EXPECT_EQ(c->fNotOwned, 1u);
        ExpectListMatchesFrames(*c);
    }
    // A 16-byte lock that begins at the region's last byte overlaps the region and is refused with
    // CDA_ERR_SYSTEM.
    EXPECT_EQ(lengths, (std::vector<u32>{0x2000000, 0x2000000, 1}));
    EXPECT_EQ(CDA_MemoryUserLock(slot, Address(kLength - 1), 16), CDA_ERR_SYSTEM) << "overlap";
}

// Each buffer lies wholly inside the locked region, including those that reach a chunk boundary or
// the region's last byte, so its list is built with no driver request and fRegion is 1.
TEST_F(CdaRegion, ImageBuffersInsideGetTheirListsWithoutRequests)
{
    struct Case {
        const char* what;
        uint64_t offset;
        u32 length;
    } cases[] = {
        {"inside the second chunk", kChunk + 5 * kPage + 0x10, 3 * kPage},
        {"at the region's start", 0, 2 * kPage + 1},
        {"across the first chunk boundary", kChunk - 2 * kPage - 0x40, 5 * kPage},
        {"starting in the page split by the boundary", kChunk - 0x80, 2 * kPage},
        {"within the page split by the boundary", kChunk - 0x100, 0x200},
        {"up to the region's last byte", kLength - kPage - 7, u32(kPage + 7)},
    };
    for (const Case& c : cases) {
        CdaBuffer b = Buffer(start + c.offset, c.length);
        // An ASSERT inside the lambda can only return from the lambda, so a failed lock still
        // reaches the checks below.
        EXPECT_TRUE(MakesNoRequest(slot, [&] { ASSERT_EQ(CDA_MemoryLockEx(slot, &b, CDA_LOCK_IMAGE), 0u); })) << c.what;
        EXPECT_EQ(b.fRegion, 1u) << c.what;
        ExpectListMatchesFrames(b);
        EXPECT_TRUE(MakesNoRequest(slot, [&] { EXPECT_EQ(CDA_MemoryUnlock(slot, &b), 0u); })) << c.what;
        EXPECT_EQ(b.psSgList, nullptr);
    }
}

TEST_F(CdaRegion, ProgramAndPartlyOutsideBuffersGoToTheDriverAndBack)
{
    CdaBuffer program = Buffer(start + kPage, 2 * kPage);
    ASSERT_EQ(CDA_MemoryLockEx(slot, &program, CDA_LOCK_PROGRAM), 0u);
    EXPECT_EQ(program.fRegion, 0u);
    std::vector<uint8_t> outside(2 * kPage);
    // Starts one page before the region's end and runs one page past it, so it is locked by the
    // driver with fRegion 0.
    CdaBuffer straddling = Buffer(start + kLength - kPage, 2 * kPage); // runs past the region
    ASSERT_EQ(CDA_MemoryLockEx(slot, &straddling, CDA_LOCK_IMAGE), 0u);
    EXPECT_EQ(straddling.fRegion, 0u);
    // Unlock goes by the buffer's own flag: both go back to the driver.
    ASSERT_EQ(CDA_MemoryUnlock(slot, &program), 0u);
    ASSERT_EQ(CDA_MemoryUnlock(slot, &straddling), 0u);
    // The region itself is unlocked only after both driver-locked buffers have been unlocked.
    ASSERT_EQ(CDA_MemoryUserUnlock(slot, Address(0), kLength), 0u);
    EXPECT_EQ(machine->Memory().LockedPageCount(), 0u) << "no page stays locked by a forgotten driver lock";
    EXPECT_EQ(Record(slot)->psRegions, nullptr);
}

TEST_F(CdaRegion, UnlockNeedsARegionHoldingTheWholeRange)
{
    // A range that starts one page in and has the region's full length ends one page past the
    // region, so no region holds it.
    EXPECT_EQ(CDA_MemoryUserUnlock(slot, Address(kPage), kLength), CDA_ERR_BAD_PARAM);
    EXPECT_TRUE(ReportLog::Get().Has("Failed to find User Locked buffer"));
    // Naming one page inside the region unlocks the whole region, which brings the locked-page
    // count back to zero.
    ASSERT_EQ(CDA_MemoryUserUnlock(slot, Address(kPage), kPage), 0u) << "any range inside names the region";
    EXPECT_EQ(machine->Memory().LockedPageCount(), 0u);
}

TEST_F(CdaMemory, AUserLockFailingPartWayUndoesItself)
{
    std::unique_ptr<uint8_t, FreeDeleter> memory(static_cast<uint8_t*>(std::malloc(kChunk + kPage)));
    uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory.get()));
    qvl::sim::ArmFault(qvl::sim::Fault::Lock, 2);
    // The region here needs two chunks, kChunk and one page; the lock fails with the driver-lock
    // status, and the message says the first chunk is unlocked again.
    EXPECT_EQ(CDA_MemoryUserLock(slot, address, kChunk + kPage), 0xCD0E0002u);
    EXPECT_EQ(machine->Memory().LockedPageCount(), 0u) << "the first chunk is unlocked again";
    EXPECT_EQ(Record(slot)->psRegions, nullptr);
    // The same lock succeeds on a retry, so the failed attempt left no region or locked pages
    // behind.
    EXPECT_EQ(CDA_MemoryUserLock(slot, address, kChunk + kPage), 0u);
    EXPECT_EQ(CDA_MemoryUserUnlock(slot, address, kChunk + kPage), 0u);
}

TEST_F(CdaMemory, AllocationRefusesBadArguments)
{
    void* p = nullptr;
    ASSERT_EQ(CDA_MemoryAlloc(slot, &p, 100, 0, 0), 0u);
    EXPECT_EQ(CDA_MemoryFree(slot, &p), 0u);
    // Slot 65 is refused, and so are a null result pointer and a free of a null pointer.
    EXPECT_EQ(CDA_MemoryAlloc(65, &p, 100, 0, 0), CDA_ERR_BAD_PARAM);
    EXPECT_EQ(CDA_MemoryAlloc(slot, nullptr, 100, 0, 0), CDA_ERR_BAD_PARAM);
    p = nullptr;
    EXPECT_EQ(CDA_MemoryFree(slot, &p), CDA_ERR_BAD_PARAM);
}

} // namespace
