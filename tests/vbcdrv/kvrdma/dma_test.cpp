// Buffer locking: the scatter-gather list written back (pieces within one
// page each, on the frames the machine locked), the size checks, unlock,
// the owner's close, regions above the enabler's maximum length, and a
// failed lock leaving nothing behind.
#include "kvrdma_fixture.h"

#include "kmdf/test.h"

#include <cstdlib>
#include <atomic>
#include <memory>
#include <thread>

namespace kvrdmatest {
namespace {

// The page size the tests lay buffers out by.
constexpr uint64_t kPage = 4096;

struct PageBuffer {
    // Rounds the size up to whole pages, since aligned_alloc needs a size that is a multiple of
    // the alignment: 5000 bytes become 8192. The buffer is zeroed.
    explicit PageBuffer(size_t bytes) : size((bytes + kPage - 1) / kPage * kPage)
    {
        data = static_cast<uint8_t*>(std::aligned_alloc(kPage, size));
        std::memset(data, 0, size);
    }
    ~PageBuffer() { std::free(data); }
    uint8_t* data;
    size_t size;
};

// A list for the region [offset, offset + length) of buffer, with room for
// `entries` entries.
std::vector<uint8_t> SgList(const void* buffer, uint64_t bufferSize, uint64_t offset, uint64_t length, uint64_t entries)
{
    // The list is the header plus 16 bytes per entry; qwListSize tells the driver how much room
    // there is.
    std::vector<uint8_t> list(CDA_SG_HEADER_BYTES + 16 * entries, 0);
    auto* header = reinterpret_cast<CdaSgList*>(list.data());
    header->qwListSize = list.size();
    header->qwBufferAddress = reinterpret_cast<uintptr_t>(buffer);
    header->qwBufferSize = bufferSize;
    header->qwLockOffset = offset;
    header->qwLockLength = length;
    return list;
}

uint64_t PagesOf(uint64_t address, uint64_t length)
{
    // Counts the pages touched. Address 0xFFF with length 2 gives 0x1000 / 4096 - 0 + 1 = 2, and
    // length 0 gives 0 rather than 1.
    return length == 0 ? 0 : (address + length - 1) / kPage - address / kPage + 1;
}

// The list is both input and output, so the driver writes the entries back into the same vector.
Answer Lock(HANDLE h, std::vector<uint8_t>& list, DWORD code = CDA_IOCTL_MEMORY_LOCK_DMA)
{
    DWORD size = static_cast<DWORD>(list.size());
    return Ioctl(h, code, list.data(), size, list.data(), size);
}

Answer Unlock(HANDLE h, std::vector<uint8_t>& list)
{
    // Unlock sends the list only as output.
    return Ioctl(h, CDA_IOCTL_MEMORY_UNLOCK, nullptr, 0, list.data(), static_cast<DWORD>(list.size()));
}

class DmaTest : public DriverTest {
protected:
    qvl::sim::PhysicalMemory& Memory() { return qvl::sim::Current()->Memory(); }
    // Each entry lies within one page, on the frame locked for its page,
    // and the entries cover the region in order.
    void ExpectDescribes(const std::vector<uint8_t>& list, const uint8_t* region, uint64_t length)
    {
        // For offset 0x100 and length 0x1F00 in a page-aligned buffer, the first entry is 0x1000 -
        // 0x100 = 0xF00 bytes and the second is the remaining 0x1000.
        auto* header = reinterpret_cast<const CdaSgList*>(list.data());
        ASSERT_EQ(header->qwNumEntries, PagesOf(reinterpret_cast<uintptr_t>(region), length));
        uint64_t at = 0;
        for (uint64_t i = 0; i < header->qwNumEntries; ++i) {
            const CdaSgEntry& e = header->asEntry[i];
            const uint8_t* va = region + at;
            uint64_t inPage = reinterpret_cast<uintptr_t>(va) % kPage;
            ASSERT_EQ(e.qwLength, std::min<uint64_t>(length - at, kPage - inPage)) << "entry " << i;
            // The physical address is the frame times the page size, plus the offset inside the
            // page.
            ASSERT_EQ(e.qwPhysAddress, Memory().FrameOf(va) * kPage + inPage) << "entry " << i;
            ASSERT_GE(e.qwPhysAddress, 1ull << 32) << "a PCI Express board's frames lie above 4 GiB";
            at += e.qwLength;
        }
        EXPECT_EQ(at, length);
    }
};

// Each case first tries a list one entry short, which must be refused. It then locks with the RISC
// code for odd offsets and the DMA code for even ones, checks the entries, and unlocks back to no
// locked pages.
TEST_F(DmaTest, ListsDescribeTheRegionPageByPage)
{
    Start();
    HANDLE h = OpenClaimed();
    PageBuffer buffer(8 * kPage);
    struct Case {
        uint64_t offset, length;
    };
    for (const Case& c : {Case{0x100, 0x1F00}, Case{0, 5 * kPage}, Case{0xFFF, 2}, Case{0x800, 0x3000}, Case{0x10, 1},
                          Case{kPage - 1, 6 * kPage + 2}, Case{0x200, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << "+" << c.length);
        uint64_t entries = PagesOf(reinterpret_cast<uintptr_t>(buffer.data) + c.offset, c.length);
        std::vector<uint8_t> list = SgList(buffer.data, buffer.size, c.offset, c.length, entries);
        // A zero-length region needs no entries, and entries - 1 would wrap as uint64_t.
        if (entries != 0) {
            std::vector<uint8_t> short_ = SgList(buffer.data, buffer.size, c.offset, c.length, entries - 1);
            EXPECT_EQ(Lock(h, short_).error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        }
        Answer locked = Lock(h, list, c.offset % 2 ? CDA_IOCTL_MEMORY_LOCK_RISC : CDA_IOCTL_MEMORY_LOCK_DMA);
        ASSERT_TRUE(locked.ok) << locked.error;
        // The returned byte count is the whole list, header included.
        EXPECT_EQ(locked.bytes, list.size());
        ExpectDescribes(list, buffer.data + c.offset, c.length);
        EXPECT_TRUE(Unlock(h, list).ok);
        EXPECT_EQ(Memory().LockedPageCount(), 0u);
    }
}

TEST_F(DmaTest, BadListsAndAddressesLeaveNothingLocked)
{
    Start();
    HANDLE h = OpenClaimed();
    PageBuffer buffer(2 * kPage);
    std::vector<uint8_t> list = SgList(buffer.data, buffer.size, 0, buffer.size, 2);
    // 47 bytes are too few for the list: lock refuses them as a parameter, and unlock refuses them
    // as an insufficient buffer.
    EXPECT_EQ(Ioctl(h, CDA_IOCTL_MEMORY_LOCK_DMA, list.data(), 47, list.data(), 47).error,
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ioctl(h, CDA_IOCTL_MEMORY_UNLOCK, nullptr, 0, list.data(), 47).error,
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER))
        << "unlock needs the header too";
    // A buffer at address 0x1000, and one whose two pages run past the top of the address space,
    // are both refused with ERROR_NOACCESS.
    std::vector<uint8_t> unmapped = SgList(reinterpret_cast<void*>(uintptr_t{0x1000}), kPage, 0, kPage, 1);
    EXPECT_EQ(Lock(h, unmapped).error, static_cast<DWORD>(ERROR_NOACCESS));
    std::vector<uint8_t> wraps = SgList(reinterpret_cast<void*>(~uintptr_t{0} - 0xFFF), kPage * 2, 0, kPage * 2, 3);
    EXPECT_EQ(Lock(h, wraps).error, static_cast<DWORD>(ERROR_NOACCESS));
    // Unlock finding nothing shows that neither failed lock stayed recorded.
    EXPECT_EQ(Unlock(h, unmapped).error, static_cast<DWORD>(ERROR_NOT_FOUND)) << "nothing stayed in the collection";
    EXPECT_EQ(Memory().LockedPageCount(), 0u);
}

TEST_F(DmaTest, UnlockTakesTheFirstLockOfAnAddressAndCloseTakesTheRest)
{
    Start();
    HANDLE h = OpenClaimed();
    PageBuffer buffer(3 * kPage);
    std::vector<uint8_t> list = SgList(buffer.data, buffer.size, 0, buffer.size, 3);
    ASSERT_TRUE(Lock(h, list).ok);
    // Locking one region twice makes two lock objects. Each unlock takes one and a third finds
    // none, and the page count stays at 3 while one lock remains.
    ASSERT_TRUE(Lock(h, list).ok) << "two locks of one region are two objects";
    EXPECT_TRUE(Unlock(h, list).ok);
    EXPECT_EQ(Memory().LockedPageCount(), 3u) << "the second lock still holds the pages";
    EXPECT_TRUE(Unlock(h, list).ok);
    EXPECT_EQ(Unlock(h, list).error, static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(Memory().LockedPageCount(), 0u);
    std::vector<uint8_t> other = SgList(buffer.data, buffer.size, kPage, kPage, 1);
    // Two locks are left for the owner's close, which must release both, so the next owner finds
    // neither.
    ASSERT_TRUE(Lock(h, list).ok);
    ASSERT_TRUE(Lock(h, other).ok);
    Close(h);
    EXPECT_EQ(Memory().LockedPageCount(), 0u) << "the owner's close unlocked everything";
    HANDLE next = OpenClaimed();
    EXPECT_EQ(Unlock(next, list).error, static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(Unlock(next, other).error, static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(DmaTest, RegionsAboveTheMaximumLengthAreLockedAsJoinedTransactions)
{
    // MaxDmaFragment is set to 0x10000, which is 16 pages, against an 80-page buffer. Both offsets
    // leave 80 pages in the region, so each list needs 80 entries.
    StartWith("MaxDmaFragment", 0x10000);
    HANDLE h = OpenClaimed();
    PageBuffer buffer(80 * kPage);
    for (uint64_t offset : {uint64_t{0}, uint64_t{0x123}}) {
        uint64_t length = buffer.size - offset - 5;
        uint64_t entries = PagesOf(reinterpret_cast<uintptr_t>(buffer.data) + offset, length);
        std::vector<uint8_t> list = SgList(buffer.data, buffer.size, offset, length, entries);
        ASSERT_TRUE(Lock(h, list).ok);
        ExpectDescribes(list, buffer.data + offset, length);
        EXPECT_TRUE(Unlock(h, list).ok);
    }
}

// 64 MiB plus three pages is 16387 page-aligned pages, one entry each.
TEST_F(DmaTest, ABufferOver64MiBIsLockedWithTheDefaultLimit)
{
    Start();
    HANDLE h = OpenClaimed();
    PageBuffer buffer(0x4000000 + 3 * kPage);
    uint64_t entries = buffer.size / kPage;
    std::vector<uint8_t> list = SgList(buffer.data, buffer.size, 0, buffer.size, entries);
    ASSERT_TRUE(Lock(h, list).ok);
    ExpectDescribes(list, buffer.data, buffer.size);
    EXPECT_TRUE(Unlock(h, list).ok);
}

TEST_F(DmaTest, AFailedLockUnlocksItsPagesAndFreesItsObject)
{
    Start();
    HANDLE h = OpenClaimed();
    PageBuffer buffer(2 * kPage);
    std::vector<uint8_t> list = SgList(buffer.data, buffer.size, 0, buffer.size, 2);
    // The k-th creation of the request's way fails (request, object, MDL,
    // transaction ...): each lock ends whole or leaves nothing behind.
    unsigned failures = 0;
    // The injected failure applies to the lock only and is reset with 0 before the checks and the
    // unlock. Each failed k must leave no pages locked and nothing to unlock. The final lock shows
    // the handle still locks after twelve rounds.
    for (unsigned k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        qvl::kmdf::test::FailNthCreation(k);
        Answer locked = Lock(h, list);
        qvl::kmdf::test::FailNthCreation(0);
        if (locked.ok) {
            ExpectDescribes(list, buffer.data, buffer.size);
            EXPECT_TRUE(Unlock(h, list).ok);
        } else {
            ++failures;
            EXPECT_EQ(Memory().LockedPageCount(), 0u);
            EXPECT_EQ(Unlock(h, list).error, static_cast<DWORD>(ERROR_NOT_FOUND));
        }
    }
    EXPECT_GE(failures, 3u) << "the object, the MDL and the transaction can each fail";
    EXPECT_TRUE(Lock(h, list).ok);
}

// Another handle claiming while the owner closes gets the claim only after
// the owner's clean-up: what it locks at once is never swept with the
// owner's buffers.
TEST_F(DmaTest, AClaimRacingTheOwnersCloseNeverLosesItsLocks)
{
    Start();
    constexpr unsigned kOwnerLocks = 64; // a sweep long enough to race
    // 64 one-page locks make the owner's close sweep long, while the new owner locks a separate
    // page.
    PageBuffer mine(kOwnerLocks * kPage), theirs(kPage);
    std::vector<uint8_t> nextList = SgList(theirs.data, theirs.size, 0, theirs.size, 1);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        HANDLE owner = OpenClaimed();
        HANDLE next = Open();
        for (unsigned i = 0; i < kOwnerLocks; ++i) {
            std::vector<uint8_t> list = SgList(mine.data, mine.size, i * kPage, kPage, 1);
            ASSERT_TRUE(Lock(owner, list).ok);
        }
        std::atomic<bool> claimed{false};
        // The claimer retries until the owner's close releases the claim, then locks its own page;
        // claimed carries the result back across threads.
        std::thread claimer([&] {
            while (!Ioctl(next, CDA_IOCTL_CLAIM).ok) std::this_thread::yield();
            claimed = Lock(next, nextList).ok;
        });
        Close(owner);
        claimer.join();
        ASSERT_TRUE(claimed.load());
        // The test reads ~0ull from FrameOf as an unlocked page.
        EXPECT_NE(Memory().FrameOf(theirs.data), ~0ull) << "the new owner's buffer stays locked";
        EXPECT_EQ(Memory().FrameOf(mine.data), ~0ull) << "the old owner's buffers are unlocked";
        // Unlocks and closes, so the next round starts with no claim and nothing locked.
        EXPECT_TRUE(Unlock(next, nextList).ok);
        Close(next);
    }
}

} // namespace
} // namespace kvrdmatest
