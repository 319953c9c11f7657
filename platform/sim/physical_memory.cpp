// Frame table of the simulated machine.
#include "physical_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace qvl::sim {

namespace {
// Frame ranges: 256 MiB .. 4 GiB for PCI boards, 4 GiB .. 68 GiB above.
constexpr uint64_t kLowBase = 0x10000, kLowSpan = 0xF0000;
constexpr uint64_t kHighBase = 0x100000, kHighSpan = 0x1000000;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Locked pages are resident, as the system's lock leaves them: their frames
// are there before the first transfer, so the data path never waits on a
// page fault. The contents stay as they are; where the host cannot do this
// the pages come in at their first write instead.
void MakeResident(uintptr_t start, uint64_t length)
{
    // madvise needs a page-aligned start, so the start is rounded down and the length grows to
    // match: start 0x1010 with length 0x20 gives 0x1000 and 0x30.
    const uintptr_t first = start / kPageSize * kPageSize;
    madvise(reinterpret_cast<void*>(first), size_t(start + length - first), MADV_POPULATE_WRITE);
}
} // namespace

PhysicalMemory::PhysicalMemory(uint64_t bytes, uint32_t seed)
    : totalPages_(std::clamp(bytes, kMinMemoryBytes, kMaxMemoryBytes) / kPageSize), random_(seed | 1u)
{ }

bool PhysicalMemory::FitsLocked(uintptr_t start, uintptr_t end, bool below4GiB) const
{
    // The min keeps the subtraction from wrapping if byPage_ ever holds more entries than
    // totalPages_.
    uint64_t left = totalPages_ - std::min<uint64_t>(totalPages_, byPage_.size());
    if (below4GiB) left = std::min<uint64_t>(left, kLowSpan - lowPages_);
    const uintptr_t first = start / kPageSize, last = (end - 1) / kPageSize;
    // last - first is the page count less one, so this accepts when the range would fit even if
    // all its pages were new: 3 pages pass with left = 3.
    if (last - first < left) return true;
    // More pages than frames left: those already locked need none.
    uint64_t wanted = 0;
    for (uintptr_t page = first; page <= last; ++page)
        if (byPage_.count(page) == 0 && ++wanted > left) return false;
    return true;
}

uint64_t PhysicalMemory::AllocateFrame(bool below4GiB)
{
    // Index 0 keeps the low range's run and index 1 the high range's.
    int r = below4GiB ? 0 : 1;
    uint64_t base = below4GiB ? kLowBase : kHighBase;
    uint64_t span = below4GiB ? kLowSpan : kHighSpan;
    for (;;) {
        if (runLeft_[r] == 0) {
            // A linear congruential step: its bits give the run's start, and bits 28 and 29 give
            // its length.
            random_ = random_ * 1664525u + 1013904223u;
            runNext_[r] = base + (random_ >> 4) % span;
            runLeft_[r] = 1 + (random_ >> 28) % 4; // runs of 1..4 contiguous frames
        }
        // A frame already taken is skipped but still uses up a place in the run, and a run that
        // passes the range's end is dropped so that a new start is drawn.
        uint64_t frame = runNext_[r]++;
        --runLeft_[r];
        if (frame >= base + span)
            runLeft_[r] = 0;
        else if (byFrame_.count(frame) == 0)
            return frame;
    }
}

bool PhysicalMemory::Lock(const void* address, uint64_t length, bool below4GiB, std::vector<PhysPiece>& pieces)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    // An empty range succeeds without appending a piece.
    if (length == 0) return true;
    if (!InAddressSpace(start, length)) return false;
    const uintptr_t end = start + static_cast<uintptr_t>(length);
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The check and the locking share one hold of the mutex, so no other Lock can take the
        // counted frames in between.
        if (!FitsLocked(start, end, below4GiB)) return false;
        LockPagesLocked(start, end, below4GiB, pieces);
    }
    // This runs outside the mutex, so populating pages does not hold up other lookups.
    MakeResident(start, length);
    return true;
}

void PhysicalMemory::LockPagesLocked(uintptr_t start, uintptr_t end, bool below4GiB, std::vector<PhysPiece>& pieces)
{
    // Each page touched gives one piece: start 0x1FF0 and end 0x2020 give 0x10 bytes at offset
    // 0xFF0 of page 1's frame, then 0x20 bytes at offset 0 of page 2's frame. Pieces are appended
    // to whatever the caller already had.
    for (uintptr_t at = start; at < end;) {
        uintptr_t page = at / kPageSize;
        uint64_t inPage = at % kPageSize;
        uint64_t take = std::min<uint64_t>(kPageSize - inPage, end - at);
        auto it = byPage_.find(page);
        if (it == byPage_.end()) {
            uint64_t frame = AllocateFrame(below4GiB);
            it = byPage_.emplace(page, PageLock{frame, 0}).first;
            byFrame_[frame] = page;
            if (frame < kHighBase) ++lowPages_;
        }
        // Each Lock raises the count once, so each Lock needs its own Unlock before the frame is
        // freed.
        ++it->second.count;
        pieces.push_back({it->second.frame * kPageSize + inPage, take});
        at += take;
    }
}

void PhysicalMemory::Unlock(const void* address, uint64_t length)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    if (length == 0 || !InAddressSpace(start, length)) return;
    std::lock_guard<std::mutex> lock(lock_);
    for (uintptr_t page = start / kPageSize; page <= (start + length - 1) / kPageSize; ++page) {
        auto it = byPage_.find(page);
        if (it == byPage_.end()) continue;
        if (--it->second.count == 0) {
            if (it->second.frame < kHighBase) --lowPages_;
            byFrame_.erase(it->second.frame);
            byPage_.erase(it);
            // The release pairs with UnlockCount's acquire, and a changed count makes DmaFrames
            // drop its cached host addresses.
            unlocks_.fetch_add(1, std::memory_order_release);
        }
    }
}

uint8_t* PhysicalMemory::TranslateLocked(uint64_t physical, uint64_t length)
{
    auto it = byFrame_.find(physical / kPageSize);
    // This fails for an unlocked frame or for a range that runs past its frame: physical
    // 0x12345FF0 with length 0x20 crosses into the next frame.
    if (it == byFrame_.end() || length > kPageSize - physical % kPageSize) return nullptr;
    // byFrame_ holds the virtual page number, so the page's start plus the offset is the host
    // address.
    return reinterpret_cast<uint8_t*>(it->second * kPageSize + physical % kPageSize);
}

void PhysicalMemory::NoteFaultLocked(uint64_t physical)
{
    ++faults_;
    lastFault_ = physical;
}

uint8_t* PhysicalMemory::Translate(uint64_t physical, uint64_t length)
{
    std::lock_guard<std::mutex> lock(lock_);
    return TranslateLocked(physical, length);
}

bool PhysicalMemory::ResolveLocked(uint64_t physical, uint64_t length, std::vector<HostPiece>& pieces)
{
    pieces.clear();
    // On the first unlocked frame, the fault is recorded at that piece's address and false is
    // returned, with the earlier pieces left in the vector. A zero length succeeds with no pieces.
    while (length != 0) {
        const uint64_t take = std::min<uint64_t>(length, kPageSize - physical % kPageSize);
        uint8_t* host = TranslateLocked(physical, take);
        if (host == nullptr) {
            NoteFaultLocked(physical);
            return false;
        }
        // take is at most kPageSize, so it fits the 32-bit length.
        pieces.push_back({host, uint32_t(take)});
        physical += take;
        length -= take;
    }
    return true;
}

bool PhysicalMemory::DmaResolve(uint64_t physical, uint64_t length, std::vector<HostPiece>& pieces)
{
    std::lock_guard<std::mutex> lock(lock_);
    return ResolveLocked(physical, length, pieces);
}

bool PhysicalMemory::DmaWrite(uint64_t physical, const void* data, uint64_t length)
{
    // Nothing moves unless every byte lands in a locked frame.
    std::lock_guard<std::mutex> lock(lock_);
    if (!ResolveLocked(physical, length, transferPieces_)) return false;
    const auto* from = static_cast<const uint8_t*>(data);
    for (const HostPiece& piece : transferPieces_) {
        std::memcpy(piece.host, from, piece.length);
        from += piece.length;
    }
    return true;
}

uint64_t PhysicalMemory::FrameOf(const void* address)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = byPage_.find(reinterpret_cast<uintptr_t>(address) / kPageSize);
    return it == byPage_.end() ? ~0ull : it->second.frame;
}

size_t PhysicalMemory::LockedPageCount()
{
    std::lock_guard<std::mutex> lock(lock_);
    return byPage_.size();
}

uint64_t PhysicalMemory::FreeBytes()
{
    std::lock_guard<std::mutex> lock(lock_);
    return (totalPages_ - std::min<uint64_t>(totalPages_, byPage_.size())) * kPageSize;
}

uint64_t PhysicalMemory::FaultCount()
{
    std::lock_guard<std::mutex> lock(lock_);
    return faults_;
}

uint64_t PhysicalMemory::LastFaultAddress()
{
    std::lock_guard<std::mutex> lock(lock_);
    return lastFault_;
}

DmaFrames::Slot& DmaFrames::Find(uint64_t frame)
{
    // The size is a power of two, so the mask wraps the index. Linear probing ends because at most
    // half the slots are used.
    const size_t mask = slots_.size() - 1;
    size_t i = size_t((frame * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[i].frame != frame && slots_[i].frame != ~0ull) i = (i + 1) & mask;
    return slots_[i];
}

void DmaFrames::Grow()
{
    // After the swap, slots_ is the empty, doubled table and old holds the entries to reinsert.
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old)
        if (slot.frame != ~0ull) Find(slot.frame) = slot;
}

uint8_t* DmaFrames::Host(uint64_t physical, uint64_t length)
{
    const uint64_t frame = physical / kPageSize, offset = physical % kPageSize;
    Slot* slot = &Find(frame);
    if (slot->frame != frame) {
        // A miss: looked up under the lock (which records a fault).
        if (!memory_.DmaResolve(physical, length, miss_)) return nullptr;
        *slot = {frame, miss_[0].host - offset};
        // Growth happens once the table is more than half full: with 4096 slots, the 2049th entry
        // doubles it to 8192. The moved slot is then found again.
        if (2 * ++used_ > slots_.size()) {
            Grow();
            slot = &Find(frame);
        }
    }
    return slot->host + offset;
}

bool DmaFrames::Resolve(uint64_t physical, uint64_t length, std::vector<PhysicalMemory::HostPiece>& pieces)
{
    const uint64_t unlocks = memory_.UnlockCount();
    // An unlock since the slots were filled may have freed any cached frame, so all slots are
    // dropped.
    if (unlocks != unlocks_) {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        used_ = 0;
        unlocks_ = unlocks;
    }
    pieces.clear();
    while (length != 0) {
        const uint64_t take = std::min<uint64_t>(length, kPageSize - physical % kPageSize);
        uint8_t* host = Host(physical, take);
        if (host == nullptr) return false;
        pieces.push_back({host, uint32_t(take)});
        physical += take;
        length -= take;
    }
    return true;
}

} // namespace qvl::sim
