// Capture buffers: records, their memory and its locking.
#include "capture_buffers.h"

#include <cstring>

#include "buffer_memory.h"
#include "common/qvd_memory.h"
#include "copy_buffers.h"
#include "qvl_formats.h"
#include "win32.h"

namespace {

// Allocates one record with its descriptors and links it behind prev.
eStat CreateRecord(u32 hCda, QvkBuffInfo** out, u32 fOwnDescriptors, u32 dwSubBuffers, ErrInfo* info)
{
    const char* fn = "QVK_BufferCreate";
    // out is set as soon as the record exists, even if a later allocation fails. The caller can
    // then link the partial record and destroy it with the rest.
    QvkBuffInfo* b = nullptr;
    if (QVK_AllocZeroed(hCda, &b) != 0)
        return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to Allocate memory for QVK_Buffer", info);
    *out = b;
    b->fOwnDescriptors = fOwnDescriptors;
    b->dwSubBuffers = dwSubBuffers;
    // Image descriptors are allocated only for a record that owns them, one per sub-buffer.
    if (fOwnDescriptors != 0)
        for (u32 s = 0; s < dwSubBuffers; ++s)
            if (QVK_AllocZeroed(hCda, &b->psImage[s]) != 0)
                return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to Allocate memory for DMA Buffer within QVK_Buffer",
                                info);
    if (eStat status = QVK_CopyCreate(hCda, b, info); status != QVL_OK) return status;
    if (QVK_AllocZeroed(hCda, &b->psProgram) != 0)
        return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to Allocate memory for RISC Buffer within QVK_Buffer", info);
    return QVL_OK;
}

// Undoes what a failed init did to the record's sub-buffers: what it
// locked is unlocked first, then the library's own memory is freed.
void UndoInit(u32 hCda, QvkBuffInfo* b, const bool lockedHere[], ErrInfo* info)
{
    // Goes over every sub-buffer, including those the init loop never reached. For those,
    // lockedHere is false and pImageAlloc may be null.
    for (u32 s = 0; s < b->dwSubBuffers; ++s) {
        CdaBuffer* d = b->psImage[s];
        // fLocked is cleared only when the unlock succeeds.
        if (lockedHere[s] && QVK_CdaBufferUnlock(hCda, QVK_DmaTarget(b, s), info) == QVL_OK) b->fLocked[s] = 0;
        // A failed unlock of library memory has freed it already.
        if (d->fNotOwned == 0 && b->pImageAlloc[s] != nullptr) {
            // A zero address means a failed unlock already freed the block. Only the pointer is
            // then cleared, so it is not freed twice.
            if (d->qwAddress != 0)
                QVK_FreeBlock(hCda, &b->pImageAlloc[s]);
            else
                b->pImageAlloc[s] = nullptr;
            d->qwAddress = 0;
        }
    }
    if (QVK_InCopyMode(b)) QVK_CopyFreeBuffers(hCda, b);
}

// Takes the caller's physical list as the descriptor's list. The list must
// hold at least one entry and no more than its size allows.
eStat AttachPhysicalList(QvkBuffInfo* b, u32 s, ErrInfo* info)
{
    const char* fn = "QVK_BufferInit";
    tQvlBufferEntry* entry = b->psUserEntry[s];
    // For a physical record, the caller's entry address is taken as a scatter-gather list.
    auto* list = entry != nullptr ? static_cast<CdaSgList*>(entry->pAddress) : nullptr;
    if (list == nullptr)
        return QVD_Fail(fn, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid physical image buffer pointer specified", info);
    // Rejects an empty list, a list smaller than its header, and a list whose entry count exceeds
    // the capacity computed from its size.
    if (list->qwNumEntries == 0 || list->qwListSize < CDA_SG_HEADER_BYTES ||
        list->qwNumEntries > CDA_SG_LIST_CAPACITY(list->qwListSize))
        return QVD_Fail(fn, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid physical scatter-gather list", info);
    b->psImage[s]->dwPageSize = 1;
    b->psImage[s]->psSgList = list;
    return QVL_OK;
}

// In order: sets the length, allocates the library's memory when there is no address, initialises
// copy mode, and then either attaches a physical list or locks and zeroes the memory. lockedHere
// is set only when this call took the lock.
eStat InitSubBuffer(u32 hCda, QvkBuffInfo* b, u32 s, bool& lockedHere, ErrInfo* info)
{
    const char* fn = "QVK_BufferInit";
    CdaBuffer* d = b->psImage[s];
    bool allocatedHere = false;
    uint64_t length = static_cast<uint64_t>(b->dwBufferYLength) * b->dwBufferXLength;
    // The limit leaves room for the QVK_IMAGE_ALIGN padding added below, so length plus padding
    // still fits in u32.
    if (length > 0xFFFFFFFFull - QVK_IMAGE_ALIGN)
        return QVD_Fail(fn, QVL_ERR_OUT_OF_RANGE, "DMA buffer larger than 4 GiB", info);
    d->dwLength = static_cast<u32>(length);
    // Memory is allocated only when the descriptor has no address and the record is not physical.
    if (d->qwAddress == 0 && b->fPhysical == 0) {
        d->fNotOwned = 0;
        // Zeroed once locked (below): no page is touched before the lock.
        if (QVK_AllocUntouched(hCda, &b->pImageAlloc[s], d->dwLength + QVK_IMAGE_ALIGN) != 0)
            return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to allocate DMA buffer", info);
        allocatedHere = true;
        // The extra QVK_IMAGE_ALIGN bytes cover the shift to the aligned start, so dwLength bytes
        // still fit. pImageAlloc keeps the block's own start for freeing.
        d->qwAddress = QVK_AlignUp(reinterpret_cast<uintptr_t>(b->pImageAlloc[s]), QVK_IMAGE_ALIGN);
    } else {
        // The library's own memory stays the library's when the record is
        // initialised again (after an unlock); any other address is the caller's.
        d->fNotOwned = b->pImageAlloc[s] != nullptr ? 0 : 1;
    }
    // In copy mode, the copy part is initialised before the lock; its failure message names the
    // CPY buffer.
    const bool copy = QVK_InCopyMode(b);
    if (copy) {
        if (eStat status = QVK_CopyInit(hCda, b, s, info); status != QVL_OK) return status;
    }
    // A physical record is neither locked nor zeroed; the list attach decides the result.
    if (b->fPhysical != 0) return AttachPhysicalList(b, s, info);
    // A sub-buffer that is already locked keeps its lock, and lockedHere stays false, so UndoInit
    // will not unlock it.
    if (b->fLocked[s] == 0) {
        u32 status = CDA_MemoryLockEx(hCda, QVK_DmaTarget(b, s), CDA_LOCK_IMAGE);
        if (status != 0) {
            QVL_ErrReportFormat(
                fn, QVL_ERR_SYSTEM_CALL_FAILED, info,
                copy ? "CDA_MemoryLockEx failed to lock CPY buffer into physical memory (returned 0x%08x)"
                     : "CDA_MemoryLockEx failed to lock DMA buffer into physical memory (returned 0x%08x)",
                status);
            return QVL_ERR_SYSTEM_CALL_FAILED;
        }
        b->fLocked[s] = 1;
        lockedHere = true;
    }
    // Only memory allocated in this call is zeroed, padding included, and only after the lock
    // succeeded.
    if (allocatedHere) std::memset(b->pImageAlloc[s], 0, d->dwLength + QVK_IMAGE_ALIGN);
    return QVL_OK;
}

// The walks over a whole chain start at its first record.
eStat CheckFirst(const char* functionName, const QvkBuffInfo* first, ErrInfo* info)
{
    // A chain walk must start at a record with no predecessor.
    if (first == nullptr) return QVD_Fail(functionName, QVL_ERR_INTERNAL, "NULL QvkBuffInfoFirst Pointer", info);
    if (first->psBuffPrev != nullptr) return QVD_Fail(functionName, QVL_ERR_INTERNAL, "First buffer not found", info);
    return QVL_OK;
}

// Frees the image descriptors of a record that owns them; false when an
// unlock failed.
bool DestroyImages(u32 hCda, QvkBuffInfo* b, ErrInfo* info)
{
    bool ok = true;
    // A record that does not own its descriptors has nothing to free here.
    if (b->fOwnDescriptors == 0) return ok;
    for (u32 s = 0; s < b->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
        CdaBuffer* d = b->psImage[s];
        if (d == nullptr) continue;
        // qwAddress held the aligned address. It is set back to the block's start, so the free
        // below gets the allocator's pointer.
        if (d->fNotOwned == 0) d->qwAddress = reinterpret_cast<uintptr_t>(b->pImageAlloc[s]);
        QVK_CopyRewind(b, s);
        // A failed unlock is recorded, but the teardown goes on and frees the memory anyway.
        if (b->fLocked[s] == 1) {
            if (QVK_CdaBufferUnlock(hCda, QVK_DmaTarget(b, s), info) == QVL_OK)
                b->fLocked[s] = 0;
            else
                ok = false;
        }
        QVK_CdaBufferFree(hCda, d, info);
        // Already freed through qwAddress just above, so only the pointer is cleared.
        b->pImageAlloc[s] = nullptr;
        QVK_FreeBlock(hCda, &b->psImage[s]);
        QVK_CopyDestroy(hCda, b, s);
    }
    return ok;
}

bool DestroyProgram(u32 hCda, QvkBuffInfo* b, ErrInfo* info)
{
    CdaBuffer* d = b->psProgram;
    if (d == nullptr) return true;
    if (d->fNotOwned == 0) d->qwAddress = reinterpret_cast<uintptr_t>(b->pProgramAlloc);
    // The unlock is always tried; it returns OK for a descriptor with no address.
    bool ok = QVK_CdaBufferUnlock(hCda, d, info) == QVL_OK;
    QVK_CdaBufferFree(hCda, d, info);
    b->pProgramAlloc = nullptr;
    QVK_FreeBlock(hCda, &b->psProgram);
    return ok;
}

} // namespace

// Builds a doubly linked chain of dwCount records. On any failure, every record made so far,
// including the failed one, is destroyed, and ppsFirst stays null.
eStat QVK_BufferCreate(u32 hCda, QvkBuffInfo** ppsFirst, u32 dwCount, u32 fOwnDescriptors, u32 dwAddressMode,
                       u32 fPacked12, u32 dwSubBuffers, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_BufferCreate";
    if (ppsFirst == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL QvkBuffInfoFirst Pointer", psErrInfo);
    *ppsFirst = nullptr;
    if (dwCount == 0) return QVD_Fail(fn, QVL_ERR_INTERNAL, "Must Create at Least 1 Buffer", psErrInfo);
    if (dwSubBuffers > QVK_MAX_SUB_BUFFERS)
        return QVD_Fail(fn, QVL_ERR_OUT_OF_RANGE, "At most 2 sub-buffers per buffer are supported", psErrInfo);
    QvkBuffInfo* first = nullptr;
    QvkBuffInfo* prev = nullptr;
    for (u32 i = 0; i < dwCount; ++i) {
        QvkBuffInfo* b = nullptr;
        eStat status = CreateRecord(hCda, &b, fOwnDescriptors, dwSubBuffers, psErrInfo);
        if (b != nullptr) {
            b->psBuffPrev = prev;
            (prev != nullptr ? prev->psBuffNext : first) = b;
            prev = b;
        }
        if (status != QVL_OK) {
            if (first != nullptr) QVK_BufferDestroyAll(hCda, first, psErrInfo);
            return status;
        }
        // Records are numbered from 1: three records get 1, 2 and 3.
        b->qwBufferNumber = i + 1;
        b->fFieldOdd = 1;
        b->dwAddressMode = dwAddressMode;
        b->fPacked12 = fPacked12;
        b->dwPostState = QVK_POST_CREATED;
    }
    *ppsFirst = first;
    return QVL_OK;
}

// A failure in any sub-buffer undoes the whole record, including earlier sub-buffers that
// succeeded, using lockedHere to know what this call locked.
eStat QVK_BufferInit(u32 hCda, QvkBuffInfo* psBuff, ErrInfo* psErrInfo)
{
    if (psBuff == nullptr) return QVD_Fail("QVK_BufferInit", QVL_ERR_INTERNAL, "NULL QvkBuffInfo Pointer", psErrInfo);
    if (psBuff->dwSubBuffers > QVK_MAX_SUB_BUFFERS)
        return QVD_Fail("QVK_BufferInit", QVL_ERR_OUT_OF_RANGE, "At most 2 sub-buffers per buffer are supported",
                        psErrInfo);
    bool lockedHere[QVK_MAX_SUB_BUFFERS] = {};
    for (u32 s = 0; s < psBuff->dwSubBuffers; ++s) {
        if (psBuff->psImage[s] == nullptr)
            return QVD_Fail("QVK_BufferInit", QVL_ERR_INTERNAL, "NULL DMA Buffer Pointer", psErrInfo);
        eStat status = InitSubBuffer(hCda, psBuff, s, lockedHere[s], psErrInfo);
        if (status != QVL_OK) {
            UndoInit(hCda, psBuff, lockedHere, psErrInfo);
            return status;
        }
    }
    return QVL_OK;
}

eStat QVK_BufferRingFits(u32 dwCount, uint64_t qwBytes, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_BufferCreate";
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (!GlobalMemoryStatusEx(&memory))
        return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "GlobalMemoryStatusEx failed", psErrInfo);
    // Both factors fit in 32 bits, so the product cannot overflow 64 bits. Example: 8 buffers of 4
    // MiB make 32 MiB.
    const uint64_t ring = qwBytes * dwCount; // at most 2^32 x 2^32
    // The ring must be strictly smaller than the available physical memory; an exactly equal size
    // fails.
    if (ring < memory.ullAvailPhys) return QVL_OK;
    QVL_ErrReportFormat(fn, QVL_ERR_MALLOC_FAILED, psErrInfo,
                        "A ring of %u buffers of %llu bytes (%llu MiB) is larger than the available physical memory "
                        "(%llu MiB)",
                        dwCount, static_cast<unsigned long long>(qwBytes), static_cast<unsigned long long>(ring >> 20),
                        static_cast<unsigned long long>(memory.ullAvailPhys >> 20));
    return QVL_ERR_MALLOC_FAILED;
}

// Runs its checks in order and returns on the first failure. hCda is not used.
eStat QVK_BufferCheck(u32 /*hCda*/, const QvkBuffInfo* b, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_BufferCheck";
    if (b == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL QvkBuffInfo Pointer", psErrInfo);
    if (b->fOwnDescriptors > 1) return QVD_Fail(fn, QVL_ERR_INTERNAL, "QVK Buffer is invalid", psErrInfo);
    if (b->dwSubBuffers == 0 || b->dwSubBuffers > QVK_MAX_SUB_BUFFERS || b->psImage[0] == nullptr)
        return QVD_Fail(fn, QVL_ERR_INTERNAL, "QVK Buffer is invalid", psErrInfo);
    if (b->dwBufferXLength == 0) return QVD_Fail(fn, QVL_ERR_OUT_OF_RANGE, "dwBufferXLength == 0", psErrInfo);
    if (b->dwBufferYLength == 0) return QVD_Fail(fn, QVL_ERR_OUT_OF_RANGE, "dwBufferYLength == 0", psErrInfo);
    uint64_t xEnd = static_cast<uint64_t>(b->dwRoiXStart) + b->dwRoiXLength;
    // An ROI may span every sub-buffer side by side. Example: two sub-buffers 2048 wide allow an
    // ROI end up to 4096.
    uint64_t xMax = static_cast<uint64_t>(b->dwSubBuffers) * b->dwBufferXLength;
    if (xEnd > xMax) {
        QVL_ErrReportFormat(fn, QVL_ERR_OUT_OF_RANGE, psErrInfo,
                            "dwRoiXStart[%d] + dwRoiXLength[%d] is greater than dwBufferXLength[%d]", b->dwRoiXStart,
                            b->dwRoiXLength, static_cast<u32>(xMax));
        return QVL_ERR_OUT_OF_RANGE;
    }
    if (static_cast<uint64_t>(b->dwRoiYStart) + b->dwRoiYLength > b->dwBufferYLength) {
        QVL_ErrReportFormat(fn, QVL_ERR_OUT_OF_RANGE, psErrInfo,
                            "dwRoiYStart[%d] + dwRoiYLength[%d] is greater than dwBufferYLength[%d]", b->dwRoiYStart,
                            b->dwRoiYLength, b->dwBufferYLength);
        return QVL_ERR_OUT_OF_RANGE;
    }
    switch (b->dwBitsPerPixel) {
    case 8:
    case 12:
    case 16:
    case 24:
    case 32:
    case 48:
        break;
    default:
        QVL_ErrReportFormat(fn, QVL_ERR_OUT_OF_RANGE, psErrInfo,
                            "dwBitsPerPixel value of %d is not 8, 12, 16, 24, 32 or 48", b->dwBitsPerPixel);
        return QVL_ERR_OUT_OF_RANGE;
    }
    uint64_t wanted = static_cast<uint64_t>(b->dwBufferYLength) * b->dwBufferXLength;
    // Only sub-buffer 0's length is compared with X times Y.
    if (b->psImage[0]->dwLength != wanted) {
        QVL_ErrReportFormat(fn, QVL_ERR_OUT_OF_RANGE, psErrInfo, "DMA Buffer [%d] is NOT the correct size [%d, %d]",
                            b->psImage[0]->dwLength, b->dwBufferXLength, b->dwBufferYLength);
        return QVL_ERR_OUT_OF_RANGE;
    }
    return QVL_OK;
}

namespace {

template <typename Word> void FillLines(const QvkBuffInfo* b, uint8_t* base, Word value)
{
    // The X length is taken as bytes per line, and the word count is rounded down. Example: X =
    // 1030 with 32-bit words gives 257 words, leaving 2 bytes untouched per line. memcpy avoids
    // misaligned stores.
    u32 words = b->dwBufferXLength / sizeof(Word);
    for (u32 y = 0; y < b->dwBufferYLength; ++y) {
        uint8_t* line = base + static_cast<uint64_t>(y) * b->dwBufferXLength;
        for (u32 x = 0; x < words; ++x) std::memcpy(line + x * sizeof(Word), &value, sizeof(Word));
    }
}

} // namespace

eStat QVK_BufferSet(u32 /*hCda*/, QvkBuffInfo* psBuff, const u8 colour[3], ErrInfo* psErrInfo)
{
    const char* fn = "QVK_BufferSet";
    if (psBuff == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL QvkBuffInfo Pointer", psErrInfo);
    // Physical records are skipped and reported as OK.
    if (psBuff->fPhysical != 0) return QVL_OK;
    u32 bits = psBuff->dwBitsPerPixel;
    if (bits != 8 && bits != 16 && bits != 32)
        return QVD_Fail(fn, QVL_ERR_INTERNAL, "Only 8, 16 or 32 BitesPerPixel Supported", psErrInfo);
    // Every sub-buffer is checked before any is filled, so a failure leaves all of them unchanged.
    for (u32 s = 0; s < psBuff->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s)
        if (psBuff->psImage[s] == nullptr || psBuff->psImage[s]->qwAddress == 0)
            return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL DMA Buffer Data Pointer", psErrInfo);
    for (u32 s = 0; s < psBuff->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
        auto* base = reinterpret_cast<uint8_t*>(psBuff->psImage[s]->qwAddress);
        // 16-bit packs 5-6-5: the top 5 bits of colour[0] go to bits 0-4, the top 6 of colour[1]
        // to bits 5-10, and the top 5 of colour[2] to bits 11-15. White gives 0xFFFF. For 32-bit,
        // colour[0] is the low byte and the top byte is 0.
        if (bits == 8)
            FillLines<u8>(psBuff, base, colour[0]);
        else if (bits == 16)
            FillLines<u16>(psBuff, base,
                           static_cast<u16>((colour[0] >> 3) | ((colour[1] & 0xFC) << 3) | ((colour[2] & 0xF8) << 8)));
        else
            FillLines<u32>(psBuff, base, colour[0] | colour[1] << 8 | static_cast<u32>(colour[2]) << 16);
    }
    return QVL_OK;
}

eStat QVK_BufferUnlockAll(u32 hCda, QvkBuffInfo* psFirst, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_BufferUnlockAll";
    if (eStat status = CheckFirst(fn, psFirst, psErrInfo); status != QVL_OK) return status;
    bool ok = true;
    // Unlock failures do not stop the walk; all of them together give one error at the end.
    for (QvkBuffInfo* b = psFirst; b != nullptr; b = b->psBuffNext) {
        if (b->fOwnDescriptors == 0) continue;
        for (u32 s = 0; s < b->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
            if (b->fLocked[s] != 1) continue;
            if (QVK_CdaBufferUnlock(hCda, QVK_DmaTarget(b, s), psErrInfo) == QVL_OK)
                b->fLocked[s] = 0;
            else
                ok = false;
        }
    }
    return ok ? eStat{QVL_OK} : QVD_Fail(fn, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to unlock DMA buffers", psErrInfo);
}

eStat QVK_BufferDestroyAll(u32 hCda, QvkBuffInfo* psFirst, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_BufferDestroyAll";
    if (eStat status = CheckFirst(fn, psFirst, psErrInfo); status != QVL_OK) return status;
    bool ok = true;
    for (QvkBuffInfo* b = psFirst; b != nullptr;) {
        // The successor is saved first, because the record is freed in this pass.
        QvkBuffInfo* next = b->psBuffNext;
        // The destroy call comes before && ok, so it runs even after an earlier failure.
        ok = DestroyImages(hCda, b, psErrInfo) && ok;
        ok = DestroyProgram(hCda, b, psErrInfo) && ok;
        QVK_FreeBlock(hCda, &b->pdwPassToPassOffsetY);
        QVK_FreeBlock(hCda, &b);
        b = next;
    }
    return ok ? eStat{QVL_OK} : QVD_Fail(fn, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to free DMA/RISC buffers", psErrInfo);
}

eStat QVK_CdaBufferUnlock(u32 hCda, CdaBuffer* psBuffer, ErrInfo* psErrInfo)
{
    // A missing descriptor, or one with no address, counts as unlocked.
    if (psBuffer == nullptr || psBuffer->qwAddress == 0) return QVL_OK;
    if (CDA_MemoryUnlock(hCda, psBuffer) == 0) return QVL_OK;
    // On a failed unlock, memory the library owns is freed and its address zeroed, which is what
    // UndoInit relies on.
    if (psBuffer->fNotOwned == 0) {
        void* block = reinterpret_cast<void*>(psBuffer->qwAddress);
        CDA_MemoryFree(hCda, &block);
        psBuffer->qwAddress = 0;
    }
    return QVD_Fail("QVK_CdaBufferUnlock", QVL_ERR_SYSTEM_CALL_FAILED,
                    "CDA_MemoryUnlock : failed to unlock CDA buffer from physical memory", psErrInfo);
}

eStat QVK_CdaBufferFree(u32 hCda, CdaBuffer* psBuffer, ErrInfo* /*psErrInfo*/)
{
    // Frees only owned memory that still has an address, and always returns OK.
    if (psBuffer != nullptr && psBuffer->fNotOwned == 0 && psBuffer->qwAddress != 0) {
        void* block = reinterpret_cast<void*>(psBuffer->qwAddress);
        CDA_MemoryFree(hCda, &block);
        psBuffer->qwAddress = 0;
    }
    return QVL_OK;
}

// Bits per pixel of a destination format of the list (qvl_formats.def).
eStat QVK_DstFormatToBitsPerPixel(u32 dwFormat, u32* pdwBits, ErrInfo* psErrInfo)
{
    const qvl::DstFormat* format = qvl::DstFormatOfWord(dwFormat);
    // A null output pointer is reported the same way as an unknown format.
    if (format == nullptr || pdwBits == nullptr)
        return QVD_Fail("QVK_DstFormatToBitsPerPixel", QVL_ERR_INTERNAL, "Unknown Destination Format", psErrInfo);
    *pdwBits = format->bits;
    return QVL_OK;
}

QvkBuffInfo* QVK_BufferRingNext(QvkBuffInfo* psFirst, QvkBuffInfo* psBuff)
{
    if (psBuff == nullptr) return nullptr;
    // The last record wraps to psFirst, and a null record gives null.
    return psBuff->psBuffNext != nullptr ? psBuff->psBuffNext : psFirst;
}

bool QVK_BufferRingLocked(const QvkBuffInfo* psFirst)
{
    for (const QvkBuffInfo* b = psFirst; b != nullptr; b = b->psBuffNext) {
        // Records without their own descriptors, and physical records, are not checked. An empty
        // chain counts as locked.
        if (b->fOwnDescriptors == 0 || b->fPhysical != 0) {
            continue;
        }
        for (u32 s = 0; s < b->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
            if (b->fLocked[s] != 1) {
                return false;
            }
        }
    }
    return true;
}
