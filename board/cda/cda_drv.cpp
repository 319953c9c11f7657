// Device-access layer: the binding to the kernel driver through device I/O
// controls (open by PCI id and board number with claim, close, lock,
// unlock, flush, register read and register list, device control, OS type).
#include "cda_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The open's search tries instance numbers 0 through 63 and stops early at the first instance it
// keeps or finds in use.
constexpr u32 kMaxInstances = 64;
// How long a close waits for the event thread before it decides, from whether a callback is
// running, to wait without limit or to terminate the thread.
constexpr DWORD kEventThreadGraceMs = 200;

bool IsSimulated(const CdaDeviceRecord& r) { return r.dwMode == CDA_OPEN_SIMULATED; }

// The record of an open, device-backed slot; CDA_ERR_SIMULATED or
// CDA_ERR_BAD_PARAM in status otherwise.
CdaDeviceRecord* DriverRecord(u32 dwSlot, u32& status)
{
    // A null record (slot 0, a slot above 64 or one not open) gives CDA_ERR_BAD_PARAM and a
    // simulated one gives CDA_ERR_SIMULATED; neither is reported here, so callers just return
    // status.
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    status = r == nullptr ? CDA_ERR_BAD_PARAM : IsSimulated(*r) ? CDA_ERR_SIMULATED : 0;
    return status == 0 ? r : nullptr;
}

// Returning the status lets a caller report and fail in one statement.
u32 Report(u32 dwSlot, const char* function, u32 status, const char* message)
{
    CDA_ErrorReport(dwSlot, function, status, message);
    return status;
}

// On failure the given status is reported and returned, and available is left as it was.
u32 ReadMemoryStatus(u32 dwSlot, const char* function, u32 failure, uint64_t& available)
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return Report(dwSlot, function, failure, "GlobalMemoryStatusEx failed");
    available = status.ullAvailPhys;
    return 0;
}

// A zero page size falls back to 4096, so the scatter-gather list is not built from a zero page
// size.
u32 SystemPageSize()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

// The stem of the device names the open searches; any other device id gives null, which the open
// reports as an unknown PCI device id.
const char* DeviceNameBase(u16 deviceId)
{
    if (deviceId == CDA_PCI_DEVICE_ID_FAMILY1) return "qvl";
    if (deviceId == CDA_PCI_DEVICE_ID_FAMILY2) return "kestrane";
    return nullptr;
}

// A record opened by index accepts any device reporting the index kind. A PCI record needs equal
// device and vendor ids, and a zero subsystem field in the record matches anything. For example,
// record subsystem vendor 0 and subsystem id 0x1234 match any subsystem vendor whose subsystem id
// is 0x1234.
bool Matches(const CdaDeviceRecord& r, const CdaDeviceInfo& info)
{
    if (info.dwKind == CDA_DEVICE_KIND_INDEX) return r.dwMode == CDA_OPEN_BY_INDEX;
    if (info.dwKind != CDA_DEVICE_KIND_PCI || r.dwMode != CDA_OPEN_BY_PCI_ID) return false;
    return info.wDeviceId == r.wDeviceId && info.wVendorId == r.wVendorId &&
           (r.wSubsystemVendorId == 0 || info.wSubsystemVendorId == r.wSubsystemVendorId) &&
           (r.wSubsystemId == 0 || info.wSubsystemId == r.wSubsystemId);
}

// Kept means the instance is claimed and stored in the record, Next means go on to the next
// instance, and InUse means the asked-for board refused its claim, which ends the search.
enum class Probe { Kept, Next, InUse };

// The second family's enumerator device of the same instance number, opened
// for plain (not overlapped) calls; null name for the first family.
HANDLE OpenEnumerator(const char* base, u32 instance)
{
    // Null here means the family has no enumerator, which is unlike INVALID_HANDLE_VALUE: that
    // means the enumerator failed to open, and the caller skips the instance.
    if (std::strcmp(base, "kestrane") != 0) return nullptr;
    char name[32];
    // For example, instance 3 gives \\.\kvrenum3.
    std::snprintf(name, sizeof name, "\\\\.\\kvrenum%u", instance);
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

void CloseIfOpen(HANDLE h)
{
    // Both null and INVALID_HANDLE_VALUE mean no handle in this file.
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// One instance of the search: open (with its enumerator on the second
// family), identify, count a match, claim.
Probe ProbeInstance(CdaDeviceRecord& r, const char* base, u32 instance, u32& matches)
{
    char name[32];
    // For example, base "qvl" and instance 2 give \\.\qvl2. The handle is overlapped, so every
    // request on it goes through CDA_DRV_IoControl.
    std::snprintf(name, sizeof name, "\\\\.\\%s%u", base, instance);
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Probe::Next;
    HANDLE enumerator = OpenEnumerator(base, instance);
    // On the second family, an instance whose enumerator cannot be opened is passed over.
    if (enumerator == INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return Probe::Next;
    }
    CdaDeviceInfo info{};
    u32 returned = 0;
    Probe result = Probe::Next;
    // A reply shorter than CdaDeviceInfo counts as a failure, and the instance is passed over.
    if (CDA_DRV_IoControl(h, CDA_IOCTL_DEVICEINFO, nullptr, 0, &info, sizeof info, &returned) &&
        returned >= sizeof info) {
        // This is stored for every identified instance, matching or not, so after a failed search
        // it holds the last instance's version.
        r.dwDriverVersion = info.dwDriverVersion;
        // matches counts every matching instance across the whole search, so board N (from 1)
        // takes the Nth match, and board 0 takes the first match it can claim. For example, board
        // 2 with matches at instances 1 and 4: instance 1 makes matches 1 and is skipped, and
        // instance 4 makes 2 and is claimed.
        if (Matches(r, info) && (++matches == r.dwBoardNumber || r.dwBoardNumber == 0)) {
            if (CDA_DRV_IoControl(h, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0, &returned)) {
                r.dwInstance = instance;
                r.hDevice = h;
                // An instance matched by index keeps no enumerator.
                if (info.dwKind == CDA_DEVICE_KIND_PCI && enumerator != nullptr)
                    r.hEnumDevice = enumerator;
                else
                    CloseIfOpen(enumerator);
                r.dwReservedA = info.dwReservedA;
                r.dwReservedB = info.dwReservedB;
                return Probe::Kept;
            }
            // With board 0 a refused claim leaves Next, so another matching instance is tried. A
            // numbered board refusing ends the search as in use.
            if (r.dwBoardNumber != 0) result = Probe::InUse;
        }
    }
    // Every outcome but Kept closes both handles here.
    CloseIfOpen(enumerator);
    CloseHandle(h);
    return result;
}

// Undoes the open's InitializeCriticalSection. A null message returns the status without a report.
u32 OpenFailed(CdaDeviceRecord& r, u32 status, const char* message)
{
    DeleteCriticalSection(&r.sLock);
    return message != nullptr ? Report(r.dwSlot, "CDA_DRV_Open", status, message) : status;
}

} // namespace

u32 LCL_DetermineOsType(u32 dwSlot)
{
    // The table record is used, not the open one, so this works while the slot is still being
    // opened. A null record is reported like a failed version call.
    CdaDeviceRecord* r = CDA_TableRecord(dwSlot);
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (r == nullptr || !GetVersionExA(&v))
        return Report(dwSlot, "LCL_DetermineOsType", CDA_ERR_SYSTEM, "Failed to read OS type");
    r->dwOsMajor = v.dwMajorVersion;
    r->dwOsMinor = v.dwMinorVersion;
    if (v.dwPlatformId == 1) { // the Windows 95 family
        bool four = v.dwMajorVersion == 4;
        // For example, 4.10 gives CDA_OS_WIN98. Any other version on this platform gives
        // CDA_OS_LATER.
        r->dwOsType = four && v.dwMinorVersion == 0    ? CDA_OS_WIN95
                      : four && v.dwMinorVersion == 10 ? CDA_OS_WIN98
                      : four && v.dwMinorVersion == 90 ? CDA_OS_WINME
                                                       : CDA_OS_LATER;
    } else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        // Major below 5 gives NT4, 5.0 gives Windows 2000 and 5.1 gives XP; everything else, 5.2
        // included, gives CDA_OS_LATER.
        r->dwOsType = v.dwMajorVersion < 5                             ? CDA_OS_NT4
                      : v.dwMajorVersion == 5 && v.dwMinorVersion == 0 ? CDA_OS_WIN2000
                      : v.dwMajorVersion == 5 && v.dwMinorVersion == 1 ? CDA_OS_WINXP
                                                                       : CDA_OS_LATER;
    } else
        return Report(dwSlot, "LCL_DetermineOsType", CDA_ERR_SYSTEM_2, "Unrecognised platform ID");
    return 0;
}

// Makes one request on an overlapped handle synchronous for its caller. Each call makes its own
// manual-reset event, so calls from several threads on one handle share no event. An event that
// cannot be created gives FALSE and leaves *pdwReturned untouched.
BOOL CDA_DRV_IoControl(HANDLE hDevice, u32 dwCode, void* pvIn, u32 dwInLength, void* pvOut, u32 dwOutLength,
                       u32* pdwReturned)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return FALSE;
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(hDevice, dwCode, pvIn, dwInLength, pvOut, dwOutLength, &returned, &ov);
    // A pending request is waited for before the stack OVERLAPPED and the event go away, since the
    // driver completes the request into both.
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(hDevice, &ov, &returned, TRUE);
    CloseHandle(event);
    if (pdwReturned != nullptr) *pdwReturned = returned;
    return ok;
}

u32 CDA_DRV_Open(u32 dwSlot)
{
    // The slot must name a table record, because the pointer is dereferenced unchecked.
    CdaDeviceRecord& r = *CDA_TableRecord(dwSlot);
    u32 status = LCL_DetermineOsType(dwSlot);
    if (status != 0) return status;
    // The lock is made before the simulated return, so simulated records have one too, and close
    // deletes it.
    InitializeCriticalSection(&r.sLock);
    // INVALID_HANDLE_VALUE marks no device until a probe keeps one.
    r.hDevice = INVALID_HANDLE_VALUE;
    if (IsSimulated(r)) return 0;
    const char* base = DeviceNameBase(r.wDeviceId);
    if (base == nullptr) return OpenFailed(r, CDA_ERR_BAD_PARAM, "Unknown PCI Device ID");
    u32 matches = 0;
    Probe probe = Probe::Next;
    // The loop ends at the first Kept or InUse result, or after the last instance.
    for (u32 instance = 0; instance < kMaxInstances && probe == Probe::Next; ++instance)
        probe = ProbeInstance(r, base, instance, matches);
    if (probe == Probe::InUse) return OpenFailed(r, CDA_ERR_IN_USE, "Device in use");
    if (probe != Probe::Kept) return OpenFailed(r, CDA_ERR_NO_DEVICE, "No such device");
    status = r.hEnumDevice != INVALID_HANDLE_VALUE ? CDA_EnumListCreate(r) : 0;
    // The event thread starts last, once the device handle and enumerator list exist, since it
    // issues requests on the handle at once.
    if (status == 0) status = CDA_DRV_StartEventThread(dwSlot);
    // A failure after the claim closes both handles and deletes the lock, so the record holds no
    // open handle.
    if (status != 0) {
        CloseHandle(r.hDevice);
        r.hDevice = INVALID_HANDLE_VALUE;
        CloseIfOpen(r.hEnumDevice);
        r.hEnumDevice = INVALID_HANDLE_VALUE;
        DeleteCriticalSection(&r.sLock);
    }
    return status;
}

namespace {

// The thread is woken and its request cancelled. It gets the grace period;
// one that has not ended by then is terminated when it is inside its
// callback, which may take any time. Otherwise it only waits its turn to
// run, and is bound to end without running client code: it is waited for.
// A close made from the callback on the event thread itself cannot wait:
// that thread ends as the callback returns.
void EndEventThread(CdaDeviceRecord& r, CdaEventLink* link, u32& status)
{
    // Marks the link closed, so no callback starts after this.
    if (link != nullptr) {
        CDA_EventLinkClose(link);
        // Called from the callback on the event thread itself, it returns at once, since that
        // thread cannot wait for its own end.
        if (link->dwThreadId == GetCurrentThreadId()) return;
    }
    if (WaitForSingleObject(r.hEventThread, kEventThreadGraceMs) == WAIT_OBJECT_0) return;
    // A thread outside its callback is bound to end, so it is waited for without limit.
    if (link == nullptr || !link->inCallback.load()) {
        WaitForSingleObject(r.hEventThread, INFINITE);
        return;
    }
    // It goes on until its callback returns, holding its own reference to
    // the link; the process waits for it at exit.
    TerminateThread(r.hEventThread, 0);
    // Adds the reference the outliving list holds, so the link stays valid while the terminated
    // thread's callback may still be running.
    CDA_EventLinkOutlives(link);
    // An earlier error from closing the handle is kept, and the termination is reported only when
    // none came first.
    if (status == 0) status = CDA_ERR_SYSTEM;
}

} // namespace

u32 CDA_DRV_Close(u32 dwSlot)
{
    CdaDeviceRecord& r = *CDA_TableRecord(dwSlot);
    // A simulated record holds only its lock.
    if (IsSimulated(r)) {
        DeleteCriticalSection(&r.sLock);
        return 0;
    }
    u32 status = 0;
    HANDLE device = r.hDevice;
    // The device is marked invalid on the record and the link before the handle is cancelled and
    // closed, so the woken event thread leaves its loop instead of sending another request.
    r.hDevice = INVALID_HANDLE_VALUE;
    CdaEventLink* link = r.psEventLink;
    if (link != nullptr) link->hDevice.store(INVALID_HANDLE_VALUE);
    CancelIo(device);
    if (!CloseHandle(device)) status = Report(dwSlot, "CDA_DRV_Close", CDA_ERR_SYSTEM, "Driver call failed (close)");
    CloseIfOpen(r.hEnumDevice);
    r.hEnumDevice = INVALID_HANDLE_VALUE;
    // Wakes the thread parked in WaitForEvent. It then sees the invalid device and returns without
    // reading a result.
    if (link != nullptr) SetEvent(link->hEventWait);
    if (r.hEventThread != nullptr) {
        EndEventThread(r, link, status);
        CloseHandle(r.hEventThread);
        r.hEventThread = nullptr;
    }
    // The wait event belongs to the link and is closed with its last reference, so the record only
    // forgets it.
    r.hEventWait = nullptr;
    r.psEventLink = nullptr;
    // Drops the record's reference. The thread's own reference keeps the link alive while that
    // thread runs.
    if (link != nullptr) CDA_EventLinkRelease(link);
    DeleteCriticalSection(&r.sLock);
    return status;
}

// Checks free physical memory, builds the scatter-gather list at the system page size, sends it as
// both input and output of the lock request, and then zeroes the buffer.
u32 CDA_DRV_MemoryLockEx(u32 dwSlot, CdaBuffer* psBuffer, u32 dwKind)
{
    u32 status = 0;
    CdaDeviceRecord* r = DriverRecord(dwSlot, status);
    if (r == nullptr) return status;
    uint64_t available = 0;
    status = ReadMemoryStatus(dwSlot, "CDA_DRV_MemoryLockEx", CDA_ERR_SYSTEM_1, available);
    if (status != 0) return status;
    // For example, a length equal to the free memory at this moment is refused.
    if (psBuffer->dwLength >= available)
        return Report(dwSlot, "CDA_DRV_MemoryLockEx", CDA_ERR_PHYS_MEMORY,
                      "Attempt to lock block larger than available physical memory");
    psBuffer->dwPageSize = SystemPageSize();
    status = CDA_SgListCreate(dwSlot, "CDA_DRV_MemoryLockEx", psBuffer, psBuffer->dwPageSize);
    if (status != 0) return status;
    // Any kind other than CDA_LOCK_IMAGE takes the RISC lock.
    u32 code = dwKind == CDA_LOCK_IMAGE ? CDA_IOCTL_MEMORY_LOCK_DMA : CDA_IOCTL_MEMORY_LOCK_RISC;
    u32 bytes = static_cast<u32>(psBuffer->psSgList->qwListSize);
    if (!CDA_DRV_IoControl(r->hDevice, code, psBuffer->psSgList, bytes, psBuffer->psSgList, bytes, nullptr)) {
        // A refused lock frees the list, so the buffer holds no list afterwards.
        CDA_SgListFree(psBuffer);
        return Report(dwSlot, "CDA_DRV_MemoryLockEx", CDA_ERR_SYSTEM_2, "Driver call failed (memory lock)");
    }
    // Locking clears the buffer, once its pages are pinned: a lock the
    // system refuses has touched none of them.
    if (psBuffer->dwLength != 0) std::memset(reinterpret_cast<void*>(psBuffer->qwAddress), 0, psBuffer->dwLength);
    psBuffer->fRegion = 0;
    return 0;
}

namespace {

// Sends a buffer's list as the output of code (unlock and flush). A buffer
// without a list gives 0 without a request; false in sent on failure.
u32 SendListAsOutput(u32 dwSlot, CdaBuffer* psBuffer, u32 code, bool& sent)
{
    u32 status = 0;
    CdaDeviceRecord* r = DriverRecord(dwSlot, status);
    sent = true;
    // A buffer without a list, or a record that is not a driver record, returns here with sent
    // true, so only a refused request is reported by the callers.
    if (r == nullptr || psBuffer->psSgList == nullptr) return status;
    sent = CDA_DRV_IoControl(r->hDevice, code, nullptr, 0, psBuffer->psSgList,
                             static_cast<u32>(psBuffer->psSgList->qwListSize), nullptr);
    return 0;
}

} // namespace

u32 CDA_DRV_MemoryUnlock(u32 dwSlot, CdaBuffer* psBuffer)
{
    bool sent = true;
    // A refused request still gives status 0 here, so the list is freed first and the refusal is
    // reported after.
    u32 status = SendListAsOutput(dwSlot, psBuffer, CDA_IOCTL_MEMORY_UNLOCK, sent);
    if (status == 0) CDA_SgListFree(psBuffer); // whatever the driver said
    return sent ? status : Report(dwSlot, "CDA_DRV_MemoryUnlock", CDA_ERR_SYSTEM, "Driver call failed (memory unlock)");
}

u32 CDA_DRV_MemoryFlush(u32 dwSlot, CdaBuffer* psBuffer, u32 dwDirection)
{
    bool sent = true;
    // Any nonzero direction takes the DMA flush.
    u32 code = dwDirection != 0 ? CDA_IOCTL_MEMORY_FLUSH_DMA : CDA_IOCTL_MEMORY_FLUSH_RISC;
    u32 status = SendListAsOutput(dwSlot, psBuffer, code, sent);
    return sent ? status : Report(dwSlot, "CDA_DRV_MemoryFlush", CDA_ERR_SYSTEM, "Driver call failed (memory flush)");
}

u32 CDA_DRV_RegRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwData)
{
    u32 status = 0;
    CdaDeviceRecord* r = DriverRecord(dwSlot, status);
    if (r == nullptr) return status;
    // A one-entry list with the read flag added; the driver writes the value back into the same
    // entry. No queued entries are sent with it.
    CdaRegListEntry entry{dwOp | CDA_OP_READ, dwOffset, 0};
    if (!CDA_DRV_IoControl(r->hDevice, CDA_IOCTL_REGLIST, &entry, sizeof entry, &entry, sizeof entry, nullptr))
        return Report(dwSlot, "CDA_DRV_RegRead", CDA_ERR_SYSTEM, "Driver call failed (read ioctl)");
    *pdwData = entry.dwData;
    return 0;
}

u32 CDA_DRV_SendRegList(u32 dwSlot)
{
    u32 status = 0;
    CdaDeviceRecord* r = DriverRecord(dwSlot, status);
    if (r == nullptr) return status;
    // The bytes between start and write pointer, so 3 queued entries send 3 entries and an empty
    // list sends zero bytes. The write pointer is left where it is.
    u32 bytes = static_cast<u32>((r->psRegListWrite - r->psRegListStart) * sizeof(CdaRegListEntry));
    if (!CDA_DRV_IoControl(r->hDevice, CDA_IOCTL_REGLIST, r->psRegListStart, bytes, r->psRegListStart, bytes, nullptr))
        return Report(dwSlot, "CDA_DRV_SendRegList", CDA_ERR_SYSTEM, "Driver call failed (reg list ioctl)");
    return 0;
}

u32 CDA_DRV_DeviceControl(u32 dwSlot, u32 dwCommand, void* pvData)
{
    u32 status = 0;
    CdaDeviceRecord* r = DriverRecord(dwSlot, status);
    if (r == nullptr) return status;
    u32 code = 0, length = 0;
    switch (dwCommand) {
    case CDA_CTRL_CONFIG_RESTORE:
        code = CDA_IOCTL_CONFIG_RESTORE;
        break;
    case CDA_CTRL_EVENT_ENABLE:
        // Null data leaves code 0, and the data check below refuses the command.
        if (pvData != nullptr)
            code = *static_cast<u32*>(pvData) != 0 ? CDA_IOCTL_EVENT_ENABLE : CDA_IOCTL_EVENT_DISABLE;
        break;
    case CDA_CTRL_COMM_PORTS:
        // The first u16 of the data is the byte length of the buffer sent and returned.
        if (pvData != nullptr) length = *static_cast<u16*>(pvData);
        code = CDA_IOCTL_QVL_COMM_PORTS;
        break;
    case CDA_CTRL_EVENT_PUT:
        length = sizeof(CdaEventWords);
        code = CDA_IOCTL_EVENT_PUT;
        break;
    default:
        return Report(dwSlot, "CDA_DRV_DeviceControl", CDA_ERR_BAD_PARAM, "Invalid DeviceControl command)");
    }
    // Config restore must come with null data and every other command with data. For example,
    // restore with data, or event put with null, gives CDA_ERR_BAD_PARAM.
    if ((dwCommand == CDA_CTRL_CONFIG_RESTORE) != (pvData == nullptr))
        return Report(dwSlot, "CDA_DRV_DeviceControl", CDA_ERR_BAD_PARAM, "Invalid data ptr)");
    // The same buffer is sent and receives the reply.
    if (!CDA_DRV_IoControl(r->hDevice, code, pvData, length, pvData, length, nullptr))
        return Report(dwSlot, "CDA_DRV_DeviceControl", CDA_ERR_SYSTEM, "Driver call failed (DeviceControl ioctl)");
    return 0;
}
