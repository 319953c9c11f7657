// Simulated physical memory: locking a range of process memory assigns a
// physical frame to each page it touches, stable until the last unlock of
// that page, and records it in the frame table. Frames are handed out
// scattered, in short runs, below 4 GiB for PCI boards and above it for
// PCI Express boards, so that scatter-gather code meets real lists. DMA
// goes through the frame table only; a transfer to a frame that is not
// locked is a machine fault that tests can see. The machine has a size: a
// lock that would hold more pages than it has (counting the pages already
// locked) fails at once, before any page of it is touched, as the system's
// lock fails beyond the memory it can pin.
#pragma once

#include "device_io.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qvl::sim {

constexpr uint64_t kPageSize = 4096;
// The memory of a machine whose file does not say (the `memory` key of the
// [machine] section), and the most and least a file may give.
constexpr uint64_t kDefaultMemoryBytes = 16ull << 30;
constexpr uint64_t kMinMemoryBytes = 64ull << 20;
constexpr uint64_t kMaxMemoryBytes = 64ull << 30;

// True when [address, address + length) lies inside the process's address
// space: below 4 GiB in a 32-bit process, without wrapping in a 64-bit one.
constexpr bool InAddressSpace(uint64_t address, uint64_t length)
{
    return address <= UINTPTR_MAX && length <= UINTPTR_MAX - address;
}

struct PhysPiece {
    uint64_t address; // physical
    uint64_t length;  // 1..4096, never crossing a page boundary
};

class QVL_PLAT_CXX PhysicalMemory {
public:
    // bytes: the machine's memory, kMinMemoryBytes..kMaxMemoryBytes.
    explicit PhysicalMemory(uint64_t bytes = kDefaultMemoryBytes, uint32_t seed = 0x5EED1234u);

    // Locks every page of [address, address + length) and appends one piece
    // per page to pieces. A range that leaves the address space fails, and
    // so does one whose pages not yet locked do not fit in the frames left
    // (below 4 GiB: the frames there), with nothing locked or touched.
    bool Lock(const void* address, uint64_t length, bool below4GiB, std::vector<PhysPiece>& pieces);
    void Unlock(const void* address, uint64_t length);

    // Host address of a locked physical range inside one frame, or null.
    uint8_t* Translate(uint64_t physical, uint64_t length);
    // Copies into locked frames; false (and a recorded fault) when any byte
    // falls outside them.
    bool DmaWrite(uint64_t physical, const void* data, uint64_t length);
    // Host ranges, one per frame, of [physical, physical + length), resolved
    // under one lock, for a writer that fills them in place; false (and a
    // recorded fault) when any byte falls outside locked frames.
    struct HostPiece {
        uint8_t* host;
        uint32_t length;
    };
    bool DmaResolve(uint64_t physical, uint64_t length, std::vector<HostPiece>& pieces);
    // Counts the unlocks that took a frame out of the table: a translation
    // read at one count holds as long as the count stays.
    uint64_t UnlockCount() const { return unlocks_.load(std::memory_order_acquire); }

    // Frame of a locked page, or ~0 when the page is not locked.
    uint64_t FrameOf(const void* address);
    size_t LockedPageCount();
    // The machine's memory, and the bytes of it not locked.
    uint64_t TotalBytes() const { return totalPages_ * kPageSize; }
    uint64_t FreeBytes();
    uint64_t FaultCount();
    uint64_t LastFaultAddress();

private:
    struct PageLock {
        uint64_t frame;
        uint32_t count;
    };
    uint64_t AllocateFrame(bool below4GiB);
    // Lock held: whether the pages of [start, end) not yet locked fit.
    bool FitsLocked(uintptr_t start, uintptr_t end, bool below4GiB) const;
    void LockPagesLocked(uintptr_t start, uintptr_t end, bool below4GiB, std::vector<PhysPiece>& pieces);
    uint8_t* TranslateLocked(uint64_t physical, uint64_t length);
    bool ResolveLocked(uint64_t physical, uint64_t length, std::vector<HostPiece>& pieces);
    void NoteFaultLocked(uint64_t physical);

    std::mutex lock_;
    std::unordered_map<uintptr_t, PageLock> byPage_;  // virtual page number -> frame
    std::unordered_map<uint64_t, uintptr_t> byFrame_; // frame -> virtual page number
    const uint64_t totalPages_;
    uint64_t lowPages_ = 0; // locked pages whose frames lie below 4 GiB
    uint32_t random_;
    uint64_t runNext_[2] = {0, 0};
    uint32_t runLeft_[2] = {0, 0};
    uint64_t faults_ = 0;
    uint64_t lastFault_ = 0;
    std::vector<HostPiece> transferPieces_; // DmaWrite's, under lock_
    std::atomic<uint64_t> unlocks_{0};
};

// The frame table as one DMA engine reads it on its data path: the frames
// it used keep their host addresses in a table of its own (open addressing,
// kept at most half full), read without the memory's lock for as long as no
// frame has been unlocked since; a frame it has not seen, or any frame after
// an unlock, is looked up under the lock. One engine uses it at a time.
class QVL_PLAT_CXX DmaFrames {
public:
    explicit DmaFrames(PhysicalMemory& memory) : memory_(memory), slots_(kFirstSlots) { }

    // As PhysicalMemory::DmaResolve.
    bool Resolve(uint64_t physical, uint64_t length, std::vector<PhysicalMemory::HostPiece>& pieces);

private:
    static constexpr size_t kFirstSlots = 1u << 12;
    struct Slot {
        uint64_t frame = ~0ull;  // ~0: free
        uint8_t* host = nullptr; // the frame's first byte
    };
    // Host address of [physical, physical + length) inside one frame, or null.
    uint8_t* Host(uint64_t physical, uint64_t length);
    // The frame's slot, or the free one where it would go.
    Slot& Find(uint64_t frame);
    void Grow();

    PhysicalMemory& memory_;
    std::vector<Slot> slots_; // a power of two of them
    size_t used_ = 0;
    uint64_t unlocks_ = 0; // the memory's count the slots hold for
    std::vector<PhysicalMemory::HostPiece> miss_;
};

} // namespace qvl::sim
