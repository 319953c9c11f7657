// The machine's physical memory: its size from the machine file, locks that
// do not fit refused at once with nothing touched, and the memory status a
// program reads.
#include "sim/machine.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

using namespace qvl::sim;

namespace {

// The good cases give a text and the size ParseMachine must store. Without a [machine] section the
// size is kDefaultMemoryBytes. The section name and key match in any case and may follow the
// boards, and text after ";" on the value's line is ignored. Both bounds, 64 MiB and 64 GiB, are
// accepted.
TEST(MachineFile, TheMachineSectionGivesTheMemorySize)
{
    struct Case {
        const char* text;
        uint64_t bytes;
    } good[] = {
        {"[board0]\nmodel = TW-QVL-FIR-PE4\n", kDefaultMemoryBytes},
        {"[machine]\nmemory = 8 GiB\n[board0]\nmodel = TW-QVL-FIR-PE4\n", 8ull << 30},
        {"[board0]\nmodel = TW-QVL-FIR-PE4\n[MACHINE]\nMemory=512mib ; after the boards\n", 512ull << 20},
        {"[machine]\nmemory = 64 MiB\n", 64ull << 20},
        {"[machine]\nmemory = 64 GiB\n", 64ull << 30},
    };
    std::vector<BoardConfig> boards;
    std::vector<DeviceSection> devices;
    std::string error;
    for (const Case& c : good) {
        // A fresh MachineSettings for each case, so a size left by an earlier case cannot satisfy
        // the check.
        MachineSettings settings;
        EXPECT_TRUE(ParseMachine(c.text, boards, devices, settings, error)) << c.text << error;
        EXPECT_EQ(settings.memoryBytes, c.bytes) << c.text;
    }
    // A bare number, a GB unit, a value one unit past either bound, a unit with no number, a
    // negative number and a number too large for 64 bits all give the same range message. An
    // unknown key and a repeated section each give their own message.
    const char* const kRange = "memory must be from 64 MiB to 64 GiB";
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"[machine]\nmemory = 16\n", kRange},
        {"[machine]\nmemory = 16 GB\n", kRange},
        {"[machine]\nmemory = 63 MiB\n", kRange},
        {"[machine]\nmemory = 65 GiB\n", kRange},
        {"[machine]\nmemory = GiB\n", kRange},
        {"[machine]\nmemory = -1 GiB\n", kRange},
        {"[machine]\nmemory = 99999999999999999999 MiB\n", kRange},
        {"[machine]\nspeed = 3\n", "unknown key \"speed\" in [machine]"},
        {"[machine]\n[machine]\n", "line 2: a second [machine] section"},
    };
    for (const Bad& c : bad) {
        MachineSettings settings;
        EXPECT_FALSE(ParseMachine(c.text, boards, devices, settings, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Boot parses the same text, so any section ParseMachine refuses must also refuse the
        // boot.
        EXPECT_FALSE(Boot(c.text, &error)) << "a bad machine section stops the boot";
    }
}

// Pages the host has made resident in [block, block + bytes).
size_t ResidentPages(void* block, size_t bytes)
{
    // mincore writes one entry per page, and the vector holds one per whole page, so callers pass
    // multiples of kPageSize.
    std::vector<unsigned char> in(bytes / kPageSize);
    // A failed mincore yields all ones, which never matches an expected count such as 0.
    if (mincore(block, bytes, in.data()) != 0) return ~size_t(0);
    size_t n = 0;
    // Only the low bit of an entry says the page is resident; the other bits are not counted.
    for (unsigned char c : in) n += c & 1;
    return n;
}

// Address space never touched until a lock makes it resident.
class Untouched : public ::testing::Test {
protected:
    void Reserve(size_t bytes)
    {
        // MAP_NORESERVE on a private anonymous map reserves address space without committing
        // memory. The pages stay non-resident until touched, so a test can see whether a lock
        // touched any of them.
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // GTEST_SKIP inside a helper returns only from Reserve, so every caller checks block_
        // afterwards and returns itself.
        if (p == MAP_FAILED) GTEST_SKIP() << "no " << (bytes >> 20) << " MiB of address space here";
        block_ = static_cast<uint8_t*>(p);
        bytes_ = bytes;
    }
    void TearDown() override
    {
        // block_ is set only by a successful Reserve, so a skipped test unmaps nothing.
        if (block_ != nullptr) munmap(block_, bytes_);
    }
    uint8_t* block_ = nullptr;
    size_t bytes_ = 0;
};

TEST_F(Untouched, ALockBeyondTheMemoryFailsAtOnceCountingWhatIsLocked)
{
    // Twice the machine is reserved so the last lock can take a whole machine's worth at block_ +
    // kMemory, on pages no earlier lock touched.
    constexpr uint64_t kMemory = 64ull << 20, kPages = kMemory / kPageSize;
    ASSERT_NO_FATAL_FAILURE(Reserve(2 * kMemory));
    if (block_ == nullptr) return;
    PhysicalMemory memory(kMemory);
    EXPECT_EQ(memory.TotalBytes(), kMemory);
    std::vector<PhysPiece> pieces;
    // One byte past the machine must fail before any page is made resident or any piece is added.
    EXPECT_FALSE(memory.Lock(block_, kMemory + 1, false, pieces)) << "one byte more than the machine has";
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(ResidentPages(block_, bytes_), 0u) << "a refused lock touches no page";

    const uint64_t first = 3 * kMemory / 4; // three quarters of the machine
    ASSERT_TRUE(memory.Lock(block_, first, false, pieces));
    EXPECT_EQ(memory.FreeBytes(), kMemory - first);
    pieces.clear();
    // With three quarters locked, another half needs more frames than the free quarter, and the
    // refused range stays untouched.
    EXPECT_FALSE(memory.Lock(block_ + first, kMemory / 2, false, pieces)) << "half more does not fit";
    EXPECT_EQ(ResidentPages(block_ + first, kMemory / 2), 0u);
    // Shifted by one page, this range overlaps the first lock in all but its last page. It needs
    // one new frame, which fits in the free quarter, so the count of locked pages is first /
    // kPageSize + 1.
    EXPECT_TRUE(memory.Lock(block_ + kPageSize, first, false, pieces))
        << "pages locked already need no frame: one page more fits";
    EXPECT_EQ(memory.LockedPageCount(), first / kPageSize + 1);
    // Each lock is undone with its own address and length; only after both are undone are all
    // frames free.
    memory.Unlock(block_ + kPageSize, first);
    memory.Unlock(block_, first);
    EXPECT_EQ(memory.FreeBytes(), kMemory);
    pieces.clear();
    // block_ + kMemory is page aligned, so the whole machine comes back as exactly one piece per
    // page, kPages pieces.
    EXPECT_TRUE(memory.Lock(block_ + kMemory, kMemory, true, pieces)) << "the whole machine, once free";
    EXPECT_EQ(pieces.size(), kPages);
    memory.Unlock(block_ + kMemory, kMemory);
}

TEST_F(Untouched, APciBoardsLockFailsBeyondTheFramesBelow4GiB)
{
    // Only 0xF0000 frames lie below 4 GiB even though the machine has 16 GiB, so a lock asking for
    // low frames for one page more must fail.
    constexpr uint64_t kLowFrames = 0xF0000; // 3.75 GiB of frames below 4 GiB
    ASSERT_NO_FATAL_FAILURE(Reserve(size_t(kLowFrames + 1) * kPageSize));
    if (block_ == nullptr) return;
    PhysicalMemory memory(16ull << 30);
    std::vector<PhysPiece> pieces;
    EXPECT_FALSE(memory.Lock(block_, bytes_, true, pieces)) << "more than the frames below 4 GiB";
    // Only the first MiB is checked: a refused lock must not have started touching pages at the
    // front.
    EXPECT_EQ(ResidentPages(block_, 1 << 20), 0u);
    EXPECT_EQ(memory.LockedPageCount(), 0u);
}

// The memory status a program reads is the running machine's: its size, and
// what its locks leave of it (the host having more free).
TEST_F(Untouched, TheMemoryStatusIsTheMachines)
{
    // The machine is booted from text here, so Current() is the machine whose status the call
    // reports.
    constexpr uint64_t kMemory = 128ull << 20;
    ASSERT_NO_FATAL_FAILURE(Reserve(kMemory));
    if (block_ == nullptr) return;
    std::string error;
    ASSERT_TRUE(Boot("[machine]\nmemory = 128 MiB\n", &error)) << error;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(status.ullTotalPhys, kMemory);
    // ullAvailPhys can fall below the machine's free bytes when the host has less free, so only an
    // upper bound holds in general.
    EXPECT_LE(status.ullAvailPhys, kMemory);
    const uint64_t before = status.ullAvailPhys;
    std::vector<PhysPiece> pieces;
    ASSERT_TRUE(Current()->Memory().Lock(block_, kMemory / 2, false, pieces));
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    // The exact half is expected only when the first reading was the whole machine, that is, when
    // the host did not lower it.
    if (before == kMemory) {
        EXPECT_EQ(status.ullAvailPhys, kMemory / 2);
    }
    EXPECT_LE(status.ullAvailPhys, kMemory / 2);
    Current()->Memory().Unlock(block_, kMemory / 2);
    // The Untouched fixture does not shut the machine down, so the test does it after its own
    // Unlock.
    Shutdown();
}

} // namespace
