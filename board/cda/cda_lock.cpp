// Device-access layer: locking for DMA, and user-locked regions with the
// scatter-gather lists built from them.
#include "cda_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// A plain sum that can wrap. CDA_MemoryUserLock refuses a range whose end wraps before it is
// stored as a region.
uint64_t EndOf(uint64_t address, uint64_t length) { return address + length; }

// A region's start is its first chunk's address. Every region built by CDA_MemoryUserLock has at
// least one chunk, because its do-while runs once even for a zero length.
uint64_t RegionStart(const CdaUserRegion& region) { return region.psFirstChunk->qwAddress; }

// True when [address, address+length) lies wholly in the region. A region at 0x1000 of length
// 0x3000 holds 0x2000+0x1000 (end 0x3000 ≤ 0x4000) but not 0x3800+0x1000 (end 0x4800).
bool Inside(const CdaUserRegion& region, uint64_t address, uint64_t length)
{
    uint64_t start = RegionStart(region);
    return address >= start && EndOf(address, length) <= EndOf(start, region.qwLength);
}

// Half-open intersection, so ranges that only touch do not overlap. A region ending at 0x2000 and
// a request starting at 0x2000 can both be locked.
bool Overlaps(const CdaUserRegion& region, uint64_t address, uint64_t length)
{
    uint64_t start = RegionStart(region);
    return address < EndOf(start, region.qwLength) && start < EndOf(address, length);
}

// Returns the first region in list order that wholly contains the range. A buffer that straddles
// two regions finds none and goes to the driver.
CdaUserRegion* FindRegion(CdaDeviceRecord& r, uint64_t address, uint64_t length)
{
    for (CdaUserRegion* region = r.psRegions; region != nullptr; region = region->psNext)
        if (Inside(*region, address, length)) return region;
    return nullptr;
}

CdaSgEntry* Entries(CdaBuffer* b) { return b->psSgList->asEntry; }

// Builds the scatter-gather list of a buffer lying wholly inside a region
// from the region's chunks; no driver request is made.
class RegionListBuilder {
public:
    RegionListBuilder(u32 slot, CdaBuffer* buffer) : slot_(slot), buffer_(buffer) { }

    // Walks to the chunk holding the buffer's first byte, then copies entries from there on until
    // dwLength bytes are covered. The first chunk's page size is the list's page, which Append
    // uses to tell split pages. After CDA_SgListCreate succeeds, each failure path goes through
    // Fail, which has already freed the list.
    u32 Build(const CdaUserRegion& region)
    {
        CdaBuffer* chunk = region.psFirstChunk;
        page_ = chunk->dwPageSize;
        u32 status = CDA_SgListCreate(slot_, "CDA_MemoryLockEx", buffer_, page_);
        if (status != 0) return status;
        list_ = buffer_->psSgList;
        // The chunk holding the buffer's first byte.
        uint64_t offset = buffer_->qwAddress - chunk->qwAddress;
        // Skips whole chunks until offset falls inside one. With 0x10000-byte chunks and a buffer
        // 0x18000 bytes past the region's start, the first chunk is skipped and offset becomes
        // 0x8000 into the second.
        while (chunk != nullptr && offset >= chunk->dwLength) {
            offset -= chunk->dwLength;
            chunk = chunk->psNext;
        }
        uint64_t wanted = buffer_->dwLength;
        // Each pass takes what one chunk holds past offset; later chunks start at 0. Running out
        // of chunks, or meeting one without a list, before the length is covered fails the build.
        while (wanted != 0) {
            if (chunk == nullptr || chunk->psSgList == nullptr) return Fail();
            status = TakeFromChunk(*chunk, offset, wanted);
            if (status != 0) return status;
            chunk = chunk->psNext;
            offset = 0;
        }
        // Marks the list as built here, so that CDA_MemoryUnlock frees it itself instead of
        // handing it to the driver.
        buffer_->fRegion = 1;
        return 0;
    }

private:
    // Copies the chunk's entries from byte offset on, each cut to the bytes
    // still wanted.
    u32 TakeFromChunk(CdaBuffer& chunk, uint64_t offset, uint64_t& wanted)
    {
        uint64_t count = chunk.psSgList->qwNumEntries;
        // offset is used up entry by entry. With entries of 0x1000 and offset 0x1800, the first
        // entry is skipped and the second starts 0x800 in, 0x800 shorter.
        for (uint64_t i = 0; i < count && wanted != 0; ++i) {
            CdaSgEntry entry = Entries(&chunk)[i];
            if (offset >= entry.qwLength) {
                offset -= entry.qwLength;
                continue;
            }
            entry.qwPhysAddress += offset;
            entry.qwLength -= offset;
            offset = 0;
            // Cuts the final piece so the list covers exactly the buffer's length.
            if (entry.qwLength > wanted) entry.qwLength = wanted;
            // i == 0 flags the chunk's first entry, the only one that may join the previous
            // chunk's last piece. In the first chunk the list is still empty, so nothing merges.
            u32 status = Append(entry, i == 0);
            if (status != 0) return status;
            wanted -= entry.qwLength;
        }
        return 0;
    }

    // A chunk's first piece that continues the last piece's page is merged
    // into it: the two halves of a page split by the chunk boundary.
    u32 Append(const CdaSgEntry& entry, bool firstOfChunk)
    {
        // A reference, so ++n below updates the list's stored count.
        uint64_t& n = list_->qwNumEntries;
        if (firstOfChunk && n != 0) {
            CdaSgEntry& last = list_->asEntry[n - 1];
            // Two pieces share a page when their addresses divide to the same page number: with
            // page 0x1000, 0x5800 and 0x5C00 are both page 5. Such a piece must begin exactly
            // where the last one ends, else the build fails.
            if (last.qwPhysAddress / page_ == entry.qwPhysAddress / page_) {
                if (last.qwPhysAddress + last.qwLength != entry.qwPhysAddress) return Fail();
                last.qwLength += entry.qwLength;
                return 0;
            }
        }
        // The capacity comes from the list's allocated byte size. A full list fails rather than
        // writing past it.
        if (n >= CDA_SG_LIST_CAPACITY(list_->qwListSize)) return Fail();
        list_->asEntry[n++] = entry;
        return 0;
    }

    // Frees the half-built list, leaving psSgList null, and reports the failure under
    // CDA_MemoryLockEx.
    u32 Fail()
    {
        CDA_SgListFree(buffer_);
        CDA_ErrorReport(slot_, "CDA_MemoryLockEx", CDA_ERR_BAD_PARAM, "Failed to find next locked buffer");
        return CDA_ERR_BAD_PARAM;
    }

    u32 slot_;
    CdaBuffer* buffer_;
    CdaSgList* list_ = nullptr;
    uint64_t page_ = 0;
};

// Reads next before freeing each chunk. With unlock set, each chunk's driver lock is also
// released. Only the first nonzero status is stored, and only if *firstFailure starts at 0; later
// failures do not stop the walk.
void FreeChunks(u32 slot, CdaBuffer* chunk, bool unlock, u32* firstFailure)
{
    while (chunk != nullptr) {
        CdaBuffer* next = chunk->psNext;
        if (unlock) {
            u32 status = CDA_DRV_MemoryUnlock(slot, chunk);
            if (status != 0 && firstFailure != nullptr && *firstFailure == 0) *firstFailure = status;
        }
        CDA_SgListFree(chunk);
        std::free(chunk);
        chunk = next;
    }
}

} // namespace

// Allocates a zeroed list sized by CDA_SG_LIST_BYTES from the buffer's length and page size, so
// qwNumEntries starts at 0. The whole buffer is recorded as the locked range. On failure the low
// 16 bits of the byte count ride in the status.
u32 CDA_SgListCreate(u32 dwSlot, const char* pszFunction, CdaBuffer* psBuffer, u32 dwPageSize)
{
    uint64_t bytes = CDA_SG_LIST_BYTES(psBuffer->dwLength, dwPageSize);
    auto* list = static_cast<CdaSgList*>(std::calloc(1, bytes));
    if (list == nullptr) {
        CDA_ErrorReport(dwSlot, pszFunction, CDA_ERR_MALLOC | (bytes & 0xFFFF), "Failed to allocate SG buffer");
        return CDA_ERR_MALLOC | (bytes & 0xFFFF);
    }
    list->qwListSize = bytes;
    list->qwBufferAddress = psBuffer->qwAddress;
    list->qwBufferSize = psBuffer->dwLength;
    list->qwLockOffset = 0;
    list->qwLockLength = psBuffer->dwLength;
    psBuffer->psSgList = list;
    return 0;
}

// Nulling psSgList makes a second call free a null pointer, which std::free ignores.
void CDA_SgListFree(CdaBuffer* psBuffer)
{
    std::free(psBuffer->psSgList);
    psBuffer->psSgList = nullptr;
}

// Only image locks are served from a user-locked region, and only for a buffer wholly inside one.
// Every other request, including an image buffer straddling regions, goes to the driver.
u32 CDA_MemoryLockEx(u32 dwSlot, CdaBuffer* psBuffer, u32 dwKind)
{
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    if (r == nullptr || psBuffer == nullptr) return CDA_ERR_BAD_PARAM;
    if (dwKind == CDA_LOCK_IMAGE) {
        if (CdaUserRegion* region = FindRegion(*r, psBuffer->qwAddress, psBuffer->dwLength))
            return RegionListBuilder(dwSlot, psBuffer).Build(*region);
    }
    return CDA_DRV_MemoryLockEx(dwSlot, psBuffer, dwKind);
}

u32 CDA_MemoryUnlock(u32 dwSlot, CdaBuffer* psBuffer)
{
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    if (r == nullptr || psBuffer == nullptr) return CDA_ERR_BAD_PARAM;
    // A list built from a region is the layer's own: the region keeps the
    // pages locked. Any other list was the driver's and goes back to it.
    if (psBuffer->fRegion) {
        CDA_SgListFree(psBuffer);
        psBuffer->fRegion = 0;
        return 0;
    }
    // A simulated open makes no driver call here.
    if (r->dwMode == CDA_OPEN_SIMULATED) return 0;
    return CDA_DRV_MemoryUnlock(dwSlot, psBuffer);
}

u32 CDA_MemoryFlush(u32 dwSlot, CdaBuffer* psBuffer, u32 dwDirection)
{
    if (CDA_OpenRecord(dwSlot) == nullptr || psBuffer == nullptr) return CDA_ERR_BAD_PARAM;
    return CDA_DRV_MemoryFlush(dwSlot, psBuffer, dwDirection);
}

// Locks the range through the driver in chunks of at most CDA_USER_CHUNK_BYTES, each its own
// CdaBuffer with a driver-built list, then links the region at the end of the device's list. A
// wrapping range is refused, and overlap with an existing region gives CDA_ERR_SYSTEM.
u32 CDA_MemoryUserLock(u32 dwSlot, uint64_t qwAddress, uint64_t qwLength)
{
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    if (r == nullptr || EndOf(qwAddress, qwLength) < qwAddress) return CDA_ERR_BAD_PARAM;
    if (r->dwMode == CDA_OPEN_SIMULATED) return 0;
    for (CdaUserRegion* region = r->psRegions; region != nullptr; region = region->psNext)
        if (Overlaps(*region, qwAddress, qwLength)) return CDA_ERR_SYSTEM;
    auto* region = static_cast<CdaUserRegion*>(std::calloc(1, sizeof(CdaUserRegion)));
    if (region == nullptr) return CDA_ERR_MALLOC | (sizeof(CdaUserRegion) & 0xFFFF);
    region->qwLength = qwLength;
    CdaBuffer* last = nullptr;
    uint64_t done = 0;
    do {
        // For a length of 2.5 × CDA_USER_CHUNK_BYTES the takes are a full chunk, a full chunk,
        // then a half.
        uint64_t take = qwLength - done < CDA_USER_CHUNK_BYTES ? qwLength - done : CDA_USER_CHUNK_BYTES;
        auto* chunk = static_cast<CdaBuffer*>(std::calloc(1, sizeof(CdaBuffer)));
        u32 status = chunk == nullptr ? (CDA_ERR_MALLOC | (sizeof(CdaBuffer) & 0xFFFF)) : 0;
        if (chunk != nullptr) {
            chunk->qwAddress = qwAddress + done;
            chunk->dwLength = static_cast<u32>(take);
            chunk->fNotOwned = 1;
            status = CDA_DRV_MemoryLockEx(dwSlot, chunk, CDA_LOCK_IMAGE);
        }
        if (status != 0) {
            // Undo what this lock did: unlock the chunks locked so far.
            std::free(chunk);
            FreeChunks(dwSlot, region->psFirstChunk, true, nullptr);
            std::free(region);
            return status;
        }
        chunk->psPrev = last;
        (last != nullptr ? last->psNext : region->psFirstChunk) = chunk;
        last = chunk;
        done += take;
    } while (done < qwLength);
    region->psNext = nullptr;
    // Walks to the tail so regions keep the order they were locked in. psPrev ends as the last
    // region walked past.
    CdaUserRegion** tail = &r->psRegions;
    while (*tail != nullptr) {
        region->psPrev = *tail;
        tail = &(*tail)->psNext;
    }
    *tail = region;
    return 0;
}

// The range need only lie inside a region, not match it. The whole containing region is released.
u32 CDA_MemoryUserUnlock(u32 dwSlot, uint64_t qwAddress, uint64_t qwLength)
{
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    if (r == nullptr) return CDA_ERR_BAD_PARAM;
    if (r->dwMode == CDA_OPEN_SIMULATED) return 0;
    CdaUserRegion* region = FindRegion(*r, qwAddress, qwLength);
    if (region == nullptr) {
        CDA_ErrorReport(dwSlot, "CDA_MemoryUserUnlock", CDA_ERR_BAD_PARAM, "Failed to find User Locked buffer");
        return CDA_ERR_BAD_PARAM;
    }
    (region->psPrev != nullptr ? region->psPrev->psNext : r->psRegions) = region->psNext;
    if (region->psNext != nullptr) region->psNext->psPrev = region->psPrev;
    // Every chunk goes back to the driver even when one fails, so that no
    // chunk stays locked without a record; the first failure is returned.
    u32 status = 0;
    FreeChunks(dwSlot, region->psFirstChunk, true, &status);
    std::free(region);
    return status;
}
