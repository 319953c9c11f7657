// Device-access layer: what its files share (the device table and the
// driver binding). Not for the rest of the board library.
#pragma once

#include "cda/cda.h"

#include <atomic>
#include <mutex>

// The device table: slots 1..64 are opened; slot 0 names allocations that
// belong to no device. Reserving and freeing a slot takes the table lock.
CdaDeviceRecord* CDA_TableRecord(u32 dwSlot);
std::mutex& CDA_TableLock();
// The record of an open slot, or null (a handle above 64, slot 0 or a slot
// that is not open).
CdaDeviceRecord* CDA_OpenRecord(u32 dwSlot);

// What the event thread and its record share. The thread holds its own
// reference, so the link stays valid until the thread has really ended,
// even when the close stopped waiting for it.
struct CdaEventLink {
    std::atomic<int> refs{2}; // the record's and the thread's
    std::atomic<HANDLE> hDevice{INVALID_HANDLE_VALUE};
    HANDLE hEventWait = nullptr; // closed with the last reference
    DWORD dwThreadId = 0;
    u32 dwSlot = 0;
    std::mutex callbackLock;
    tCdaEventHandler pfnEvent = nullptr;
    void* pvContext = nullptr;
    // Under callbackLock: closed is set by the close, and no callback starts
    // after it; inCallback while the thread runs one.
    bool closed = false;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> ended{false}; // the thread is about to give up its reference
};
void CDA_EventLinkRelease(CdaEventLink* psLink);
// Stops delivering callbacks: true when none is running, so that the thread
// is bound to end without running client code again.
bool CDA_EventLinkClose(CdaEventLink* psLink);
// A thread that outlived its close (its callback had not returned): the
// process waits for it at exit, so that it never ends during the teardown.
void CDA_EventLinkOutlives(CdaEventLink* psLink);

// Runs fn(record) inside the record's lock for an open slot.
template <typename Fn> u32 CDA_WithLock(u32 dwSlot, Fn fn)
{
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    if (r == nullptr) return CDA_ERR_BAD_PARAM;
    EnterCriticalSection(&r->sLock);
    u32 status = fn(*r);
    LeaveCriticalSection(&r->sLock);
    return status;
}

// The acquisition list's flush, for a caller holding the record's lock.
u32 CDA_RegFlushLocked(CdaDeviceRecord& r);

// Driver binding.
u32 LCL_DetermineOsType(u32 dwSlot);
BOOL CDA_DRV_IoControl(HANDLE hDevice, u32 dwCode, void* pvIn, u32 dwInLength, void* pvOut, u32 dwOutLength,
                       u32* pdwReturned);
u32 CDA_DRV_Open(u32 dwSlot);
// The enumerator list of a record (allocated when the open keeps an
// enumerator handle), freed with the record.
u32 CDA_EnumListCreate(CdaDeviceRecord& r);
void CDA_EnumListFree(CdaDeviceRecord& r);
u32 CDA_DRV_Close(u32 dwSlot);
u32 CDA_DRV_MemoryLockEx(u32 dwSlot, CdaBuffer* psBuffer, u32 dwKind);
u32 CDA_DRV_MemoryUnlock(u32 dwSlot, CdaBuffer* psBuffer);
u32 CDA_DRV_MemoryFlush(u32 dwSlot, CdaBuffer* psBuffer, u32 dwDirection);
u32 CDA_DRV_RegRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwData);
u32 CDA_DRV_SendRegList(u32 dwSlot);
u32 CDA_DRV_DeviceControl(u32 dwSlot, u32 dwCommand, void* pvData);
u32 CDA_DRV_StartEventThread(u32 dwSlot);
DWORD WINAPI CDA_DRV_EventThread(LPVOID pvLink);

// Allocates a scatter-gather list for a buffer of the given length into the
// descriptor and fills its header; reports and returns CDA_ERR_MALLOC.
u32 CDA_SgListCreate(u32 dwSlot, const char* pszFunction, CdaBuffer* psBuffer, u32 dwPageSize);
void CDA_SgListFree(CdaBuffer* psBuffer);
