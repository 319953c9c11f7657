// Buffer locking for DMA: a user DMA object per locked region, kept in the
// device's collection; its pages locked through an MDL and described by DMA
// transactions, whose lists are cut into the scatter-gather entries of the
// request's list: pieces that never cross a 4 KiB page.
#include "kvrdma.h"

namespace {

// Pages are 4096 bytes throughout: PagesTouched counts them, VbcDmaEvtProgramDma cuts at their
// boundaries, and VbcDmaDmaInit shifts by 12 to count them.
constexpr ULONGLONG kPage = 4096;

// Only kKindRisc makes the transactions write to the device; kKindDma and kKindPlain both read
// from it, and kKindPlain also logs a warning about that default.
enum : ULONG { kKindRisc = 1, kKindDma = 2, kKindPlain = 3 };

// State of one locked region, attached to a framework object; the cleanup callback reads the flags
// and handles to undo only the steps that were reached.
typedef struct _VBC_USER_DMA_CONTEXT {
    PVBCDMA_DEVICE_EXTENSION pDevExt;
    WDFREQUEST hRequest;
    // Pool array zeroed on allocation, so a slot left null by a failed create is skipped by
    // cleanup.
    WDFDMATRANSACTION* phTransactions; // one per maximum length of the region
    ULONG ulTransactions;
    PVOID pvUserAddress;
    ULONGLONG sizeUser;
    PMDL pUserMdl;
    ULONG ulKind;
    WDF_DMA_DIRECTION eDirection;
    // Set only after MmProbeAndLockPages returns, so cleanup unlocks only pages that were locked,
    // yet still frees an MDL whose probe failed.
    BOOLEAN bPagesLocked;
    // Set before the first transaction is created; while set, cleanup calls final completion on
    // every non-null transaction handle.
    BOOLEAN bTransactionActive;
    NTSTATUS Status;
    // While the lists are cut: the request's list and the entries so far.
    PUCHAR pbList;
    ULONGLONG ulEntries;
    // Capacity of the list, equal to the pages the region touches; AppendPiece refuses a new entry
    // once ulEntries reaches it.
    ULONGLONG ulMaxEntries;
    // Bytes placed in the list; VbcDmaProcessSGTable compares it with sizeUser to detect a list
    // cut short.
    ULONGLONG sizeMapped;
} VBC_USER_DMA_CONTEXT, *PVBC_USER_DMA_CONTEXT;

// Declares the context type and generates the VbcDmaGetUserDma accessor used on the object and on
// the transaction's context.
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(VBC_USER_DMA_CONTEXT, VbcDmaGetUserDma)

ULONGLONG PagesTouched(ULONGLONG address, ULONGLONG length)
{
    // Index of the last page minus index of the first, plus one; address 0xFFF with length 2 gives
    // 1 - 0 + 1 = 2, address 0x1000 with length 0x1000 gives 1, and length 0 gives 0.
    return length == 0 ? 0 : (address + length - 1) / kPage - address / kPage + 1;
}

ULONGLONG ReadU64(const void* list, size_t offset)
{
    ULONGLONG value;
    // Copies byte by byte, so list offsets need no 8-byte alignment.
    RtlCopyMemory(&value, static_cast<const UCHAR*>(list) + offset, sizeof value);
    return value;
}

void WriteU64(void* list, size_t offset, ULONGLONG value)
{
    RtlCopyMemory(static_cast<UCHAR*>(list) + offset, &value, sizeof value);
}

EVT_WDF_OBJECT_CONTEXT_CLEANUP VbcDmaEvtUserDmaCleanup;
EVT_WDF_OBJECT_CONTEXT_DESTROY VbcDmaEvtUserDmaDestroy;

// Undoes exactly the steps the object reached.
void VbcDmaEvtUserDmaCleanup(WDFOBJECT object)
{
    PVBC_USER_DMA_CONTEXT dma = VbcDmaGetUserDma(object);
    PVBCDMA_DEVICE_EXTENSION devExt = dma->pDevExt;
    VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_DMA, "%s: removing DMA mapping for %p\n", __func__, dma->pvUserAddress);
    // Transactions are finished and deleted before the MDL they describe is unlocked and freed.
    for (ULONG i = 0; i < dma->ulTransactions; ++i) {
        WDFDMATRANSACTION t = dma->phTransactions[i];
        if (t == nullptr) continue;
        if (dma->bTransactionActive) {
            NTSTATUS status = STATUS_SUCCESS;
            // Reports the whole region length as transferred; a failure is only logged and the
            // transaction is deleted regardless.
            WdfDmaTransactionDmaCompletedFinal(t, static_cast<size_t>(dma->sizeUser), &status);
            if (!NT_SUCCESS(status))
                VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: completing DMA failed with %s\n", __func__,
                        VbcCommonStrFromStatus(status));
        }
        WdfObjectDelete(t);
    }
    // Resetting every handle and flag makes a second run of this callback do nothing.
    dma->bTransactionActive = FALSE;
    if (dma->phTransactions != nullptr) ExFreePoolWithTag(dma->phTransactions, KVRDMA_POOL_TAG);
    dma->phTransactions = nullptr;
    dma->ulTransactions = 0;
    if (dma->pUserMdl != nullptr) {
        VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_DMA, "%s: decrementing lock count for %p\n", __func__, dma->pvUserAddress);
        if (dma->bPagesLocked) MmUnlockPages(dma->pUserMdl);
        IoFreeMdl(dma->pUserMdl);
    }
    dma->pUserMdl = nullptr;
    dma->bPagesLocked = FALSE;
}

void VbcDmaEvtUserDmaDestroy(WDFOBJECT object)
{
    PVBC_USER_DMA_CONTEXT dma = VbcDmaGetUserDma(object);
    VBC_LOG(dma->pDevExt, VBC_DBG_VERBOSE, DBG_DMA, "%s: destroying DMA mapping for %p\n", __func__,
            dma->pvUserAddress);
}

// Every enabler callback only logs its own name and reports success.
NTSTATUS EnablerStep(WDFDMAENABLER, PCSTR name)
{
    VbcDebugPrint(nullptr, VBC_DBG_INFO, DBG_DMA, "%s\n", name);
    return STATUS_SUCCESS;
}
NTSTATUS VbcDmaEvtDmaEnablerFill(WDFDMAENABLER e) { return EnablerStep(e, __func__); }
NTSTATUS VbcDmaEvtDmaEnablerFlush(WDFDMAENABLER e) { return EnablerStep(e, __func__); }
NTSTATUS VbcDmaEvtDmaEnablerEnable(WDFDMAENABLER e) { return EnablerStep(e, __func__); }
NTSTATUS VbcDmaEvtDmaEnablerDisable(WDFDMAENABLER e) { return EnablerStep(e, __func__); }
NTSTATUS VbcDmaEvtDmaEnablerSelfManagedIoStart(WDFDMAENABLER e) { return EnablerStep(e, __func__); }
NTSTATUS VbcDmaEvtDmaEnablerSelfManagedIoStop(WDFDMAENABLER e) { return EnablerStep(e, __func__); }

// Adds a piece to the list; one that continues the last entry inside its
// page (where two transactions of the region meet) extends it instead.
bool AppendPiece(PVBC_USER_DMA_CONTEXT dma, ULONGLONG address, ULONGLONG piece)
{
    // A page-aligned piece never merges, so a merged entry stays inside one page: last entry
    // 0x5000 length 0x800 and piece 0x5800 length 0x400 become 0x5000 length 0xC00.
    if (dma->ulEntries != 0 && address % kPage != 0) {
        // Entries are 16 bytes after the header: a u64 address, then a u64 length.
        size_t last = CDA_SG_HEADER_BYTES + 16 * static_cast<size_t>(dma->ulEntries - 1);
        ULONGLONG lastAddress = ReadU64(dma->pbList, last);
        ULONGLONG lastLength = ReadU64(dma->pbList, last + 8);
        if (lastAddress + lastLength == address) {
            WriteU64(dma->pbList, last + 8, lastLength + piece);
            return true;
        }
    }
    // A full list returns false; the caller drops the rest of that element, and the shortfall in
    // sizeMapped later fails the lock.
    if (dma->ulEntries == dma->ulMaxEntries) return false;
    size_t at = CDA_SG_HEADER_BYTES + 16 * static_cast<size_t>(dma->ulEntries);
    WriteU64(dma->pbList, at, address);
    WriteU64(dma->pbList, at + 8, piece);
    ++dma->ulEntries;
    return true;
}

// Cuts each element at physical page boundaries into the list's entries.
BOOLEAN VbcDmaEvtProgramDma(WDFDMATRANSACTION, WDFDEVICE, WDFCONTEXT context, WDF_DMA_DIRECTION,
                            PSCATTER_GATHER_LIST list)
{
    // The context is the user DMA object passed to WdfDmaTransactionExecute.
    PVBC_USER_DMA_CONTEXT dma = VbcDmaGetUserDma(context);
    // hRequest is cleared once a lock has completed, so a later call appends nothing to a list the
    // caller no longer owns.
    if (dma->hRequest == nullptr) {
        VBC_LOG(dma->pDevExt, VBC_DBG_ERROR, DBG_DMA, "%s: pUserDma->hRequest == NULL\n", __func__);
        return TRUE;
    }
    for (ULONG i = 0; i < list->NumberOfElements; ++i) {
        ULONGLONG address = static_cast<ULONGLONG>(list->Elements[i].Address.QuadPart);
        ULONGLONG rest = list->Elements[i].Length;
        while (rest != 0) {
            // Bytes left to the next page boundary, capped at what remains: address 0x12345800
            // with 0x1000 bytes gives pieces of 0x800 and 0x800.
            ULONGLONG piece = kPage - address % kPage;
            if (piece > rest) piece = rest;
            if (!AppendPiece(dma, address, piece)) break;
            dma->sizeMapped += piece;
            address += piece;
            rest -= piece;
        }
    }
    // Always reports success to the framework, even when entries were dropped.
    return TRUE;
}

NTSTATUS VbcDmaCreateUserDmaObject(PREQUEST_CONTEXT request, WDFOBJECT* object)
{
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, VBC_USER_DMA_CONTEXT);
    // Parented to the device rather than the request, so the lock outlives the request until an
    // unlock or VbcDmaUnlockAll deletes it.
    attributes.ParentObject = request->pDevExt->hDevice;
    attributes.EvtCleanupCallback = VbcDmaEvtUserDmaCleanup;
    attributes.EvtDestroyCallback = VbcDmaEvtUserDmaDestroy;
    NTSTATUS status = WdfObjectCreate(&attributes, object);
    if (!NT_SUCCESS(status)) return status;
    PVBC_USER_DMA_CONTEXT dma = VbcDmaGetUserDma(*object);
    dma->pDevExt = request->pDevExt;
    dma->hRequest = request->hRequest;
    VBC_LOG(request->pDevExt, VBC_DBG_VERBOSE, DBG_DMA, "%s: created new DMA object\n", __func__);
    return STATUS_SUCCESS;
}

// Checks the list against the region and locks the region's pages.
NTSTATUS VbcDmaMapUserDmaBuffer(PREQUEST_CONTEXT request, PVBC_USER_DMA_CONTEXT dma, ULONG kind)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    dma->ulKind = kind;
    dma->eDirection = kind == kKindRisc ? WdfDmaDirectionWriteToDevice : WdfDmaDirectionReadFromDevice;
    if (kind == kKindPlain)
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_DMA, "%s: using default WdfDmaDirectionReadFromDevice\n", __func__);
    // The header must be present before the region fields at offsets 8, 32 and 40 are read.
    if (request->sizeBuffer < CDA_SG_HEADER_BYTES) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: %d byte buffer < %d\n", __func__,
                static_cast<int>(request->sizeBuffer), static_cast<int>(CDA_SG_HEADER_BYTES));
        return STATUS_INVALID_PARAMETER;
    }
    // The region start is the sum of the u64 at offset 8 and the u64 at offset 32; its length is
    // the u64 at offset 40.
    ULONGLONG address = ReadU64(request->pvBuffer, 8) + ReadU64(request->pvBuffer, 32);
    ULONGLONG length = ReadU64(request->pvBuffer, 40);
    // Rejects a wrapping range, a length that does not fit the MDL's ULONG length, a null start
    // with a nonzero length, and a range beyond the pointer width; only the over-long length gives
    // invalid parameter, every other case gives access violation.
    if (address + length < address || length > 0xFFFFFFFFull || (address == 0 && length != 0) ||
        address > static_cast<uintptr_t>(-1) || (length != 0 && address + length - 1 > static_cast<uintptr_t>(-1)))
        return length > 0xFFFFFFFFull ? STATUS_INVALID_PARAMETER : STATUS_ACCESS_VIOLATION;
    ULONGLONG pieces = PagesTouched(address, length);
    // Address 0xFFF with length 2 touches 2 pages, so the buffer needs the header plus 32 bytes.
    ULONGLONG needed = CDA_SG_HEADER_BYTES + 16 * pieces;
    if (request->sizeBuffer < needed) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: %d byte buffer < %d\n", __func__,
                static_cast<int>(request->sizeBuffer), static_cast<int>(needed));
        return STATUS_BUFFER_TOO_SMALL;
    }
    dma->pvUserAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(address));
    dma->sizeUser = length;
    // Entries are written in place into the request's own buffer.
    dma->pbList = static_cast<PUCHAR>(request->pvBuffer);
    dma->ulMaxEntries = pieces;
    // No MDL or transactions; the lock still succeeds and reports zero entries.
    if (length == 0) return STATUS_SUCCESS; // an empty region: no pages, no entries
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_DMA, "%s: mapping %d byte buffer at %p\n", __func__, static_cast<int>(length),
            dma->pvUserAddress);
    dma->pUserMdl = IoAllocateMdl(dma->pvUserAddress, static_cast<ULONG>(length), FALSE, FALSE, nullptr);
    if (dma->pUserMdl == nullptr) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: pUserMdl IoAllocateMdl returned NULL\n", __func__);
        return STATUS_NO_MEMORY;
    }
    try {
        // The probe raises on an inaccessible or read-only range; the MDL stays in the context, so
        // cleanup frees it without unlocking.
        MmProbeAndLockPages(dma->pUserMdl, UserMode, IoModifyAccess);
    } catch (const NtException& fault) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: MmProbeAndLockPages threw exception 0x%08X\n", __func__,
                static_cast<unsigned>(fault.status));
        return STATUS_ACCESS_VIOLATION;
    }
    dma->bPagesLocked = TRUE;
    return STATUS_SUCCESS;
}

// One transaction per maximum length of the region; the program routine
// of each appends its pieces, so the lists join into one.
NTSTATUS VbcDmaProcessSGTable(PVBCDMA_DEVICE_EXTENSION devExt, WDFOBJECT object, PVBC_USER_DMA_CONTEXT dma)
{
    // An empty region has no MDL, so no transactions are built.
    if (dma->sizeUser == 0) return STATUS_SUCCESS;
    ULONGLONG chunk = devExt->sizeMaxTransfer;
    // Rounded-up division: a region of 0x250000 bytes with a chunk of 0x100000 gives 3
    // transactions of 0x100000, 0x100000 and 0x50000.
    ULONGLONG count = (dma->sizeUser + chunk - 1) / chunk;
    dma->phTransactions = static_cast<WDFDMATRANSACTION*>(
        ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(count * sizeof(WDFDMATRANSACTION)), KVRDMA_POOL_TAG));
    if (dma->phTransactions == nullptr) return STATUS_NO_MEMORY;
    RtlZeroMemory(dma->phTransactions, static_cast<SIZE_T>(count * sizeof(WDFDMATRANSACTION)));
    // Recorded before any handle is filled, so an early return leaves cleanup the full zeroed
    // array to walk.
    dma->ulTransactions = static_cast<ULONG>(count);
    dma->bTransactionActive = TRUE;
    for (ULONG i = 0; i < count; ++i) {
        ULONGLONG offset = i * chunk;
        size_t length = static_cast<size_t>(dma->sizeUser - offset < chunk ? dma->sizeUser - offset : chunk);
        NTSTATUS status =
            WdfDmaTransactionCreate(devExt->hDmaEnabler, WDF_NO_OBJECT_ATTRIBUTES, &dma->phTransactions[i]);
        if (!NT_SUCCESS(status)) {
            VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: WdfDmaTransactionCreate failed with 0x%08X\n", __func__,
                    static_cast<unsigned>(status));
            return status;
        }
        // Each transaction covers its own slice of the one MDL, starting offset bytes into the
        // user region.
        status = WdfDmaTransactionInitialize(dma->phTransactions[i], VbcDmaEvtProgramDma, dma->eDirection,
                                             dma->pUserMdl, static_cast<PUCHAR>(dma->pvUserAddress) + offset, length);
        if (!NT_SUCCESS(status)) {
            VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: WdfDmaTransactionInitialize (%d bytes) failed with 0x%08X\n",
                    __func__, static_cast<int>(length), static_cast<unsigned>(status));
            return status;
        }
        // The object is the context handed to VbcDmaEvtProgramDma, which appends this slice's
        // pieces after those already in the list.
        status = WdfDmaTransactionExecute(dma->phTransactions[i], object);
        if (!NT_SUCCESS(status)) {
            VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: WdfDmaTransactionExecute (%d bytes) failed with 0x%08X\n",
                    __func__, static_cast<int>(length), static_cast<unsigned>(status));
            return status;
        }
    }
    // Entries dropped for a full list leave sizeMapped below the region size and fail the whole
    // lock.
    if (dma->sizeMapped < dma->sizeUser) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: Could not map in one go\n", __func__);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_DMA, "%s: Mapped OK\n", __func__);
    return STATUS_SUCCESS;
}

void Forget(PVBCDMA_DEVICE_EXTENSION devExt, WDFOBJECT object)
{
    // Removal happens under the same spin lock as every other collection access.
    WdfSpinLockAcquire(devExt->hLockedBuffersLock);
    WdfCollectionRemove(devExt->hLockedBuffers, object);
    WdfSpinLockRelease(devExt->hLockedBuffersLock);
}

// A lock either succeeds whole or leaves nothing behind: pages unlocked,
// object deleted.
void VbcDmaProcessMemoryLock(PREQUEST_CONTEXT request, ULONG kind)
{
    // Steps run in order: create, validate and lock, add to the collection, build the list, write
    // the count; each runs only if all before it succeeded.
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    WDFOBJECT object = nullptr;
    NTSTATUS status = VbcDmaCreateUserDmaObject(request, &object);
    PVBC_USER_DMA_CONTEXT dma = NT_SUCCESS(status) ? VbcDmaGetUserDma(object) : nullptr;
    if (NT_SUCCESS(status)) status = VbcDmaMapUserDmaBuffer(request, dma, kind);
    bool listed = false;
    if (NT_SUCCESS(status)) {
        WdfSpinLockAcquire(devExt->hLockedBuffersLock);
        status = WdfCollectionAdd(devExt->hLockedBuffers, object);
        WdfSpinLockRelease(devExt->hLockedBuffersLock);
        listed = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) status = VbcDmaProcessSGTable(devExt, object, dma);
    if (NT_SUCCESS(status)) {
        // The entry count goes into the header at offset 16.
        WriteU64(request->pvBuffer, 16, dma->ulEntries);
        dma->hRequest = nullptr;
        request->Information = request->sizeBuffer;
    } else {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: failed with 0x%08X\n", __func__, static_cast<unsigned>(status));
        // A failed lock is removed from the collection before deletion, and the deletion's cleanup
        // undoes transactions, pages and MDL.
        if (listed) Forget(devExt, object);
        if (object != nullptr) WdfObjectDelete(object);
    }
    request->Status = status;
    VbcDmaCompleteRequest(request);
}

WDFOBJECT VbcDmaTakeLockedUserDmaHandle(PVBCDMA_DEVICE_EXTENSION devExt, PVOID address)
{
    WDFOBJECT found = nullptr;
    WdfSpinLockAcquire(devExt->hLockedBuffersLock);
    ULONG count = WdfCollectionGetCount(devExt->hLockedBuffers);
    // Matches on the exact start address; with duplicates, the first in collection order is taken
    // and removed while the lock is held.
    for (ULONG i = 0; i < count && found == nullptr; ++i) {
        WDFOBJECT object = WdfCollectionGetItem(devExt->hLockedBuffers, i);
        if (VbcDmaGetUserDma(object)->pvUserAddress == address) {
            found = object;
            WdfCollectionRemoveItem(devExt->hLockedBuffers, i);
        }
    }
    WdfSpinLockRelease(devExt->hLockedBuffersLock);
    return found;
}

} // namespace

NTSTATUS VbcDmaDmaInit(PVBCDMA_DEVICE_EXTENSION devExt)
{
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = devExt->hDevice;
    // The spin lock is parented to the collection, so both go with the device.
    NTSTATUS status = WdfCollectionCreate(&attributes, &devExt->hLockedBuffers);
    if (NT_SUCCESS(status)) {
        WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
        attributes.ParentObject = devExt->hLockedBuffers;
        status = WdfSpinLockCreate(&attributes, &devExt->hLockedBuffersLock);
    }
    if (!NT_SUCCESS(status)) return status;
    ULONGLONG maximum = devExt->sParameters.MaxDmaFragment;
    // The fragment size is the smaller of the MaxDmaFragment parameter and the physical-memory
    // total.
    if (devExt->sParameters.PhysicalMemory < maximum) maximum = devExt->sParameters.PhysicalMemory;
    // Zero arises when the parameters key could not be opened or the memory sum was zero; the
    // fallback equals the MaxDmaFragment registry default.
    if (maximum == 0) maximum = 0x4000000;
    WDF_DMA_ENABLER_CONFIG config;
    WDF_DMA_ENABLER_CONFIG_INIT(&config, WdfDmaProfileScatterGather64Duplex, static_cast<size_t>(maximum));
    config.EvtDmaEnablerFill = VbcDmaEvtDmaEnablerFill;
    config.EvtDmaEnablerFlush = VbcDmaEvtDmaEnablerFlush;
    config.EvtDmaEnablerEnable = VbcDmaEvtDmaEnablerEnable;
    config.EvtDmaEnablerDisable = VbcDmaEvtDmaEnablerDisable;
    config.EvtDmaEnablerSelfManagedIoStart = VbcDmaEvtDmaEnablerSelfManagedIoStart;
    config.EvtDmaEnablerSelfManagedIoStop = VbcDmaEvtDmaEnablerSelfManagedIoStop;
    status = WdfDmaEnablerCreate(devExt->hDevice, &config, WDF_NO_OBJECT_ATTRIBUTES, &devExt->hDmaEnabler);
    if (!NT_SUCCESS(status)) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: WdfDmaEnablerCreate returned 0x%08X\n", __func__,
                static_cast<unsigned>(status));
        return status;
    }
    // One element per 4096 bytes plus one for a buffer that does not start on a page boundary; a
    // maximum of 0x4000000 gives 16385.
    WdfDmaEnablerSetMaximumScatterGatherElements(devExt->hDmaEnabler, static_cast<size_t>((maximum >> 12) + 1));
    // Used as the chunk length when VbcDmaProcessSGTable splits a region into transactions.
    devExt->sizeMaxTransfer = WdfDmaEnablerGetMaximumLength(devExt->hDmaEnabler);
    devExt->sizeMaxReadFragment = WdfDmaEnablerGetFragmentLength(devExt->hDmaEnabler, WdfDmaDirectionReadFromDevice);
    devExt->sizeMaxWriteFragment = WdfDmaEnablerGetFragmentLength(devExt->hDmaEnabler, WdfDmaDirectionWriteToDevice);
    devExt->sizeMaxSGElements = WdfDmaEnablerGetMaximumScatterGatherElements(devExt->hDmaEnabler);
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_INIT, "%s: sizeMaxTransfer = %p\n", __func__,
            reinterpret_cast<void*>(devExt->sizeMaxTransfer));
    return STATUS_SUCCESS;
}

void VbcDmaIoctlProcessMemoryLockPlain(PREQUEST_CONTEXT request) { VbcDmaProcessMemoryLock(request, kKindPlain); }
void VbcDmaIoctlProcessMemoryLockRisc(PREQUEST_CONTEXT request) { VbcDmaProcessMemoryLock(request, kKindRisc); }
void VbcDmaIoctlProcessMemoryLockDma(PREQUEST_CONTEXT request) { VbcDmaProcessMemoryLock(request, kKindDma); }

void VbcDmaIoctlProcessMemoryUnlock(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    if (request->sizeBuffer < CDA_SG_HEADER_BYTES) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_DMA, "%s: %d byte buffer < %d\n", __func__,
                static_cast<int>(request->sizeBuffer), static_cast<int>(CDA_SG_HEADER_BYTES));
        request->Status = STATUS_BUFFER_TOO_SMALL;
        return VbcDmaCompleteRequest(request);
    }
    // Computes the same start address as the lock, so an unlock must give the same two fields that
    // the lock did.
    ULONGLONG sum = ReadU64(request->pvBuffer, 8) + ReadU64(request->pvBuffer, 32);
    PVOID address = reinterpret_cast<PVOID>(static_cast<uintptr_t>(sum));
    // A sum beyond the pointer width cannot match any locked region and is treated as not found.
    WDFOBJECT object = sum > static_cast<uintptr_t>(-1) ? nullptr : VbcDmaTakeLockedUserDmaHandle(devExt, address);
    if (object == nullptr) {
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_DMA, "%s: %p is not mapped\n", __func__, address);
        request->Status = STATUS_NOT_FOUND;
    } else {
        // Deleting the object runs its cleanup, which finishes the transactions, unlocks the pages
        // and frees the MDL.
        WdfObjectDelete(object);
        VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_DMA, "%s: unmapped %p\n", __func__, address);
        request->Status = STATUS_SUCCESS;
    }
    VbcDmaCompleteRequest(request);
}

// The owner's close: every locked buffer, the last locked first. The
// objects leave the collection under its lock and are deleted after it.
void VbcDmaUnlockAll(PVBCDMA_DEVICE_EXTENSION devExt)
{
    for (;;) {
        WDFOBJECT object = nullptr;
        WdfSpinLockAcquire(devExt->hLockedBuffersLock);
        ULONG count = WdfCollectionGetCount(devExt->hLockedBuffers);
        if (count != 0) {
            // Taking the last item each pass frees the most recent lock first.
            object = WdfCollectionGetItem(devExt->hLockedBuffers, count - 1);
            WdfCollectionRemoveItem(devExt->hLockedBuffers, count - 1);
        }
        // The lock is released before deletion, so cleanup never runs while holding the spin lock.
        WdfSpinLockRelease(devExt->hLockedBuffersLock);
        if (object == nullptr) return;
        VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_DMA, "%s: unmapping %p\n", __func__,
                VbcDmaGetUserDma(object)->pvUserAddress);
        WdfObjectDelete(object);
    }
}
