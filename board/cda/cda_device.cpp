// Device-access layer: the device table, open and close, register lists,
// time, device control, critical sections and error reports.
#include "cda_internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// The slot number indexes the table directly. Static storage starts every record closed, and
// reservation never hands out slot 0.
CdaDeviceRecord g_asDevice[CDA_MAX_DEVICES + 1];

bool SameDevice(const CdaDeviceRecord& r, const CdaOpenRequest& q)
{
    // A board number of 0 never matches, so requests for the first claimable board are never
    // refused as duplicates.
    return r.fOpen && r.dwMode == q.dwMode && q.dwBoardNumber != 0 && r.dwBoardNumber == q.dwBoardNumber &&
           r.wDeviceId == q.wDeviceId && r.wVendorId == q.wVendorId && r.wSubsystemVendorId == q.wSubsystemVendorId &&
           r.wSubsystemId == q.wSubsystemId;
}

// Step 1 and 2 of the open, under the table lock: refuse the same device
// twice, then reserve the first free slot.
u32 ReserveSlot(const CdaOpenRequest* q, u32* pdwSlot, tCdaErrorCallback pfnError)
{
    // Both passes run under one lock, so no other open can take the free slot between the check
    // and the reservation.
    std::lock_guard<std::mutex> lock(CDA_TableLock());
    for (u32 s = 1; s <= CDA_MAX_DEVICES; ++s) {
        if (SameDevice(g_asDevice[s], *q)) {
            // The status carries the clashing slot in its low bits; for example slot 3 gives
            // 0xCD0F0003. The callback is the caller's, because the record found may belong to
            // another opener.
            if (pfnError != nullptr) pfnError(s, "CDA_Open", CDA_ERR_IN_USE | s, "The device is already open");
            return CDA_ERR_IN_USE | s;
        }
    }
    for (u32 s = 1; s <= CDA_MAX_DEVICES; ++s) {
        CdaDeviceRecord& r = g_asDevice[s];
        if (r.fOpen) continue;
        // Clearing the record first means nothing from an earlier open of this slot survives.
        std::memset(&r, 0, sizeof r);
        r.dwSlot = s;
        r.hQvl = q->hQvl;
        r.dwMode = q->dwMode;
        r.dwBoardNumber = q->dwBoardNumber;
        // A simulated record keeps its device and vendor IDs at zero.
        if (q->dwMode != CDA_OPEN_SIMULATED) {
            r.wDeviceId = q->wDeviceId;
            r.wVendorId = q->wVendorId;
            r.wSubsystemVendorId = q->wSubsystemVendorId;
            r.wSubsystemId = q->wSubsystemId;
        }
        // The handles stay invalid until the driver open sets them.
        r.hDevice = INVALID_HANDLE_VALUE;
        r.hEnumDevice = INVALID_HANDLE_VALUE;
        // The slot counts as open from here, before the driver open, so no other opener can take
        // it.
        r.fOpen = 1;
        r.dwLayerVersion = CDA_LAYER_VERSION;
        r.pfnError = pfnError;
        *pdwSlot = s;
        return 0;
    }
    // All 64 slots are open.
    return CDA_ERR_BAD_PARAM;
}

void ReleaseSlot(CdaDeviceRecord& r)
{
    // This undoes a reservation when the open fails after it.
    std::lock_guard<std::mutex> lock(CDA_TableLock());
    std::free(r.psRegListStart);
    r.psRegListStart = r.psRegListWrite = nullptr;
    CDA_EnumListFree(r);
    r.fOpen = 0;
}

u32 CreateRegList(CdaDeviceRecord& r, u32 dwBytes)
{
    // A size of 0 leaves no list, and every later CDA_RegWrite then reports CDA_ERR_REGLIST_FULL.
    if (dwBytes == CDA_REGLIST_DEFAULT) dwBytes = CDA_REGLIST_DEFAULT_BYTES;
    r.dwRegListBytes = dwBytes;
    if (dwBytes == 0) return 0;
    r.psRegListStart = static_cast<CdaRegListEntry*>(std::malloc(dwBytes));
    if (r.psRegListStart == nullptr) {
        CDA_ErrorReport(r.dwSlot, "CDA_Open", CDA_ERR_MALLOC | (dwBytes & 0xFFFF), "Failed to allocate register list");
        return CDA_ERR_MALLOC | (dwBytes & 0xFFFF);
    }
    r.psRegListWrite = r.psRegListStart;
    // A CDA_NO_OP entry always marks the write position as the end of the list.
    if (dwBytes >= sizeof(CdaRegListEntry)) r.psRegListStart->dwOperation = CDA_NO_OP;
    return 0;
}

bool RegListEmpty(const CdaDeviceRecord& r) { return r.psRegListWrite == r.psRegListStart; }

u32 BytesLeft(const CdaDeviceRecord& r)
{
    u32 used = static_cast<u32>((r.psRegListWrite - r.psRegListStart) * sizeof(CdaRegListEntry));
    return r.dwRegListBytes - used;
}

// The flush of a record whose lock is held.
u32 FlushLocked(CdaDeviceRecord& r)
{
    // Nothing is queued, so no driver call is made.
    if (RegListEmpty(r)) return 0;
    if (r.dwMode != CDA_OPEN_SIMULATED) {
        u32 status = CDA_DRV_SendRegList(r.dwSlot);
        if (status != 0) return status; // the entries stay queued
    }
    // The write position is reset and the end marker is written again.
    r.psRegListWrite = r.psRegListStart;
    r.psRegListStart->dwOperation = CDA_NO_OP;
    return 0;
}

template <typename Fn> u32 WithLock(u32 dwSlot, Fn fn) { return CDA_WithLock(dwSlot, fn); }

} // namespace

// This is for callers in other files that already hold the record's lock.
u32 CDA_RegFlushLocked(CdaDeviceRecord& r) { return FlushLocked(r); }

// The slot is not checked for being open, and slot 0 is accepted.
CdaDeviceRecord* CDA_TableRecord(u32 dwSlot) { return dwSlot <= CDA_MAX_DEVICES ? &g_asDevice[dwSlot] : nullptr; }

std::mutex& CDA_TableLock()
{
    static std::mutex lock;
    return lock;
}

CdaDeviceRecord* CDA_OpenRecord(u32 dwSlot)
{
    // Slot 0 and closed slots give null. The lock covers only the read of fOpen.
    if (dwSlot == 0 || dwSlot > CDA_MAX_DEVICES) return nullptr;
    std::lock_guard<std::mutex> lock(CDA_TableLock());
    return g_asDevice[dwSlot].fOpen ? &g_asDevice[dwSlot] : nullptr;
}

u32 CDA_Open(u32* pdwSlot, const CdaOpenRequest* psRequest, CdaDeviceRecord** ppsRecord, u32 dwRegListBytes,
             tCdaErrorCallback pfnError)
{
    if (pdwSlot == nullptr || psRequest == nullptr || ppsRecord == nullptr) return CDA_ERR_BAD_PARAM;
    u32 slot = 0;
    u32 status = ReserveSlot(psRequest, &slot, pfnError);
    if (status != 0) return status;
    CdaDeviceRecord& r = g_asDevice[slot];
    *pdwSlot = slot;
    *ppsRecord = &r;
    status = CreateRegList(r, dwRegListBytes);
    // On failure of either step the slot is released, but *pdwSlot and *ppsRecord have already
    // been written.
    if (status == 0) status = CDA_DRV_Open(slot);
    if (status != 0) ReleaseSlot(r);
    return status;
}

u32 CDA_Close(u32 dwSlot)
{
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    if (r == nullptr) return CDA_ERR_BAD_PARAM;
    // Regions still locked: the driver unlocks their pages when the handle
    // closes; their records go here.
    while (r->psRegions != nullptr) {
        CdaUserRegion* region = r->psRegions;
        r->psRegions = region->psNext;
        for (CdaBuffer* chunk = region->psFirstChunk; chunk != nullptr;) {
            CdaBuffer* next = chunk->psNext;
            CDA_SgListFree(chunk);
            std::free(chunk);
            chunk = next;
        }
        std::free(region);
    }
    std::free(r->psRegListStart);
    r->psRegListStart = r->psRegListWrite = nullptr;
    // The driver closes only after the region and list memory is gone. fOpen is cleared last,
    // under the table lock, so the slot cannot be reused mid-teardown.
    u32 status = CDA_DRV_Close(dwSlot);
    CDA_EnumListFree(*r);
    std::lock_guard<std::mutex> lock(CDA_TableLock());
    r->fOpen = 0;
    return status;
}

u32 CDA_RegWrite(u32 dwSlot, u32 dwOp, u32 dwOffset, u32 dwData)
{
    return WithLock(dwSlot, [&](CdaDeviceRecord& r) -> u32 {
        // Room is needed for the new entry plus the end marker that follows it.
        if (r.psRegListStart == nullptr || BytesLeft(r) < 2 * sizeof(CdaRegListEntry)) {
            CDA_ErrorReport(dwSlot, "CDA_RegWrite", CDA_ERR_REGLIST_FULL, "Register list memory exhausted");
            return CDA_ERR_REGLIST_FULL;
        }
        *r.psRegListWrite++ = {dwOp | CDA_OP_WRITE, dwOffset, dwData};
        r.psRegListWrite->dwOperation = CDA_NO_OP;
        // An uncached write is sent at once, together with everything queued before it. A cached
        // write waits for a flush, a read, or an uncached write.
        return (dwOp & CDA_OP_CACHED) ? 0 : FlushLocked(r);
    });
}

u32 CDA_RegRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwData)
{
    if (pdwData == nullptr) return CDA_ERR_BAD_PARAM;
    return WithLock(dwSlot, [&](CdaDeviceRecord& r) -> u32 {
        // Queued writes go out before the read so that the read sees them, unless CDA_OP_NO_FLUSH
        // is set. That flag is stripped before the driver call.
        if (!(dwOp & CDA_OP_NO_FLUSH)) {
            u32 status = FlushLocked(r);
            if (status != 0) return status;
        }
        // A simulated device reads 0 after the flush.
        if (r.dwMode == CDA_OPEN_SIMULATED) {
            *pdwData = 0;
            return 0;
        }
        return CDA_DRV_RegRead(dwSlot, dwOp & ~CDA_OP_NO_FLUSH, dwOffset, pdwData);
    });
}

u32 CDA_RegFlush(u32 dwSlot)
{
    return WithLock(dwSlot, [](CdaDeviceRecord& r) { return FlushLocked(r); });
}

// The slot is ignored.
u32 CDA_GetTimeStamp(u32, u32* pdwMilliseconds)
{
    if (pdwMilliseconds == nullptr) return CDA_ERR_BAD_PARAM;
    *pdwMilliseconds = timeGetTime();
    return 0;
}

u32 CDA_Timeout(u32, u32 dwDeadline, u32* pfExpired)
{
    if (pfExpired == nullptr) return CDA_ERR_BAD_PARAM;
    // A deadline more than 0x40000000 ms behind counts as one still ahead
    // (it wrapped); otherwise the signed difference decides, so that a
    // deadline just before the 2^32 ms wrap expires once the clock passes it.
    i32 behind = static_cast<i32>(timeGetTime() - dwDeadline);
    *pfExpired = (behind >= 0 && behind <= 0x40000000) ? 1 : 0;
    return 0;
}

u32 CDA_EventHandlerInstall(u32 dwSlot, tCdaEventHandler pfnHandler, void* pvContext)
{
    // The handler is stored even on a slot that is not open. An event link, if present, is updated
    // under its own lock so the event thread sees handler and context together.
    CdaDeviceRecord* r = CDA_TableRecord(dwSlot);
    if (r == nullptr) return CDA_ERR_BAD_PARAM;
    r->pfnEvent = pfnHandler;
    r->pvEventContext = pvContext;
    if (CdaEventLink* link = r->psEventLink) {
        std::lock_guard<std::mutex> lock(link->callbackLock);
        link->pfnEvent = pfnHandler;
        link->pvContext = pvContext;
    }
    return 0;
}

namespace {

// Atomic, so a test can install or remove the hook while other threads send commands.
std::atomic<tCdaDeviceControlHook> g_deviceControlHook{nullptr};

} // namespace

void CDA_SetDeviceControlHook(tCdaDeviceControlHook hook) { g_deviceControlHook.store(hook); }

u32 CDA_DeviceControl(u32 dwSlot, u32 dwCommand, void* pvData)
{
    // The hook is read once, so a change made during the call cannot split it.
    tCdaDeviceControlHook hook = g_deviceControlHook.load();
    return hook != nullptr ? hook(dwSlot, dwCommand, pvData) : CDA_DeviceControlDirect(dwSlot, dwCommand, pvData);
}

u32 CDA_DeviceControlDirect(u32 dwSlot, u32 dwCommand, void* pvData)
{
    if (dwSlot > CDA_MAX_DEVICES) return CDA_ERR_BAD_PARAM;
    // Example: CDA_CTRL_EVENT_ENABLE (0xCD050003) masks to 0xCD050000 and passes.
    if ((dwCommand & CDA_CTRL_MASK) != CDA_CTRL_CLASS) {
        CDA_ErrorReport(dwSlot, "CDA_DeviceControl", CDA_ERR_BAD_PARAM,
                        "Incorrect setting/parameter (failed 'magic number' check)");
        return CDA_ERR_BAD_PARAM;
    }
    return CDA_DRV_DeviceControl(dwSlot, dwCommand, pvData);
}

u32 CDA_CriticalSectionBegin(u32 dwSlot)
{
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    // The comma expression enters the section and then yields 0.
    return r == nullptr ? CDA_ERR_BAD_PARAM : (EnterCriticalSection(&r->sLock), 0u);
}

u32 CDA_CriticalSectionEnd(u32 dwSlot)
{
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    return r == nullptr ? CDA_ERR_BAD_PARAM : (LeaveCriticalSection(&r->sLock), 0u);
}

void CDA_ErrorReport(u32 dwSlot, const char* pszFunction, u32 dwStatus, const char* pszMessage)
{
    CdaDeviceRecord* r = CDA_TableRecord(dwSlot);
    // A zero status is never reported, and a slot with no callback drops the report.
    if (r != nullptr && r->pfnError != nullptr && dwStatus != 0) r->pfnError(dwSlot, pszFunction, dwStatus, pszMessage);
}
