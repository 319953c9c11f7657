// Device-access layer, second family: configuration-space reads of the
// acquisition device and the register path to the board's enumerator
// device. The enumerator has a register list of its own (340 entries and
// the end marker), guarded like the acquisition list by the record's lock,
// so a write queued for one device never reaches the other.
#include "cda_internal.h"

#include <cstdlib>

namespace {

bool Simulated(const CdaDeviceRecord& r) { return r.dwMode == CDA_OPEN_SIMULATED; }

u32 Report(u32 dwSlot, const char* function, u32 status, const char* message)
{
    CDA_ErrorReport(dwSlot, function, status, message);
    return status;
}

// The open record of a driver call: simulated records are reported with an
// empty message.
CdaDeviceRecord* DriverRecord(u32 dwSlot, const char* function, u32& status)
{
    // A null record gives CDA_ERR_BAD_PARAM unreported, and a simulated one is reported.
    CdaDeviceRecord* r = CDA_OpenRecord(dwSlot);
    status = r == nullptr ? CDA_ERR_BAD_PARAM : 0;
    if (r != nullptr && Simulated(*r)) status = Report(dwSlot, function, CDA_ERR_SIMULATED, "");
    return status == 0 ? r : nullptr;
}

// The enumerator handle of a driver record; an instance opened without one
// (matched by index) is refused.
HANDLE EnumHandle(u32 dwSlot, const char* function, u32& status)
{
    CdaDeviceRecord* r = DriverRecord(dwSlot, function, status);
    if (r == nullptr) return INVALID_HANDLE_VALUE;
    // A handle without a list, or a list without a handle, is refused too.
    if (r->hEnumDevice == INVALID_HANDLE_VALUE || r->psEnumListStart == nullptr)
        status = Report(dwSlot, function, CDA_ERR_NO_DEVICE, "No enumerator device");
    return status == 0 ? r->hEnumDevice : INVALID_HANDLE_VALUE;
}

// No OVERLAPPED here, because OpenEnumerator opens the enumerator without the overlapped flag, so
// the call returns when the request is done.
bool EnumList(HANDLE h, CdaRegListEntry* entries, u32 bytes)
{
    DWORD returned = 0;
    return DeviceIoControl(h, ENUM_IOCTL_REGLIST, entries, bytes, entries, bytes, &returned, nullptr) != FALSE;
}

u32 EnumFlushLocked(CdaDeviceRecord& r)
{
    // Nothing to send returns 0: a simulated record, no list, or an empty one.
    if (Simulated(r) || r.psEnumListStart == nullptr || r.psEnumListWrite == r.psEnumListStart) return 0;
    u32 status = Enum_DRV_SendRegList(r.dwSlot);
    if (status != 0) return status; // the entries stay queued
    // Only a successful send rewinds the list and puts the end marker back at its start.
    r.psEnumListWrite = r.psEnumListStart;
    r.psEnumListStart->dwOperation = CDA_NO_OP;
    return 0;
}

// The queued writes and the read in one request: the entries run in order,
// so the read sees every write before it. On failure the writes stay queued.
u32 QueuedThenRead(CdaDeviceRecord& r, u32 dwOp, u32 dwOffset, u32* pdwValue)
{
    u32 status = 0;
    HANDLE h = EnumHandle(r.dwSlot, "Enum_DRV_SendRegList", status);
    if (status != 0) return status;
    // The read goes where the end marker stood, after the queued writes. For example, 3 queued
    // writes send 4 entries with the read at index 3. The caller keeps fewer than
    // CDA_ENUM_LIST_ENTRIES queued, so it fits the extra entry.
    CdaRegListEntry* read = r.psEnumListWrite;
    *read = {dwOp | CDA_OP_READ, dwOffset, 0};
    u32 bytes = static_cast<u32>((read + 1 - r.psEnumListStart) * sizeof(CdaRegListEntry));
    if (!EnumList(h, r.psEnumListStart, bytes)) {
        // Puts the end marker back over the read, so the queued writes remain a valid list for a
        // later flush.
        read->dwOperation = CDA_NO_OP;
        return Report(r.dwSlot, "Enum_DRV_SendRegList", CDA_ERR_SYSTEM, "Driver call failed (reg list ioctl)");
    }
    *pdwValue = read->dwData;
    // Success sends the writes as well, so the list is emptied.
    r.psEnumListWrite = r.psEnumListStart;
    r.psEnumListStart->dwOperation = CDA_NO_OP;
    return 0;
}

template <typename Fn> u32 WithLock(u32 dwSlot, Fn fn) { return CDA_WithLock(dwSlot, fn); }

} // namespace

u32 CDA_EnumListCreate(CdaDeviceRecord& r)
{
    // One entry beyond the list's capacity holds the end marker after a full list.
    size_t bytes = (CDA_ENUM_LIST_ENTRIES + 1) * sizeof(CdaRegListEntry);
    r.psEnumListStart = static_cast<CdaRegListEntry*>(std::calloc(1, bytes));
    if (r.psEnumListStart == nullptr)
        return Report(r.dwSlot, "CDA_DRV_Open", CDA_ERR_MALLOC | (bytes & 0xFFFF), "Failed to allocate register list");
    r.psEnumListWrite = r.psEnumListStart;
    r.psEnumListStart->dwOperation = CDA_NO_OP;
    return 0;
}

void CDA_EnumListFree(CdaDeviceRecord& r)
{
    std::free(r.psEnumListStart);
    // Nulling both makes later checks see no list.
    r.psEnumListStart = r.psEnumListWrite = nullptr;
}

u32 CDA_DRV_ConfRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwValue)
{
    u32 status = 0;
    CdaDeviceRecord* r = DriverRecord(dwSlot, "CDA_DRV_ConfRead", status);
    if (r == nullptr) return status;
    // A configuration read goes to the acquisition device's register-list request with the
    // configuration-read flag.
    CdaRegListEntry entry{dwOp | CDA_OP_CONF_READ, dwOffset, 0};
    if (!CDA_DRV_IoControl(r->hDevice, CDA_IOCTL_REGLIST, &entry, sizeof entry, &entry, sizeof entry, nullptr))
        return Report(dwSlot, "CDA_DRV_ConfRead", CDA_ERR_SYSTEM, "Driver call failed (read ioctl)");
    *pdwValue = entry.dwData;
    return 0;
}

u32 CDA_ConfRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwValue)
{
    if (pdwValue == nullptr) return CDA_ERR_BAD_PARAM;
    return WithLock(dwSlot, [&](CdaDeviceRecord& r) -> u32 {
        if (Simulated(r)) return 0;
        // Unless CDA_OP_NO_FLUSH is set, the acquisition list is flushed first so the read follows
        // the queued writes. The flag is stripped before the request, and a simulated record
        // returns 0 with *pdwValue unset.
        if (!(dwOp & CDA_OP_NO_FLUSH)) {
            u32 status = CDA_RegFlushLocked(r);
            if (status != 0) return status;
        }
        return CDA_DRV_ConfRead(dwSlot, dwOp & ~CDA_OP_NO_FLUSH, dwOffset, pdwValue);
    });
}

u32 Enum_DRV_RegRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwValue)
{
    u32 status = 0;
    HANDLE h = EnumHandle(dwSlot, "Enum_DRV_RegRead", status);
    if (status != 0) return status;
    CdaRegListEntry entry{dwOp | CDA_OP_READ, dwOffset, 0};
    if (!EnumList(h, &entry, sizeof entry))
        return Report(dwSlot, "Enum_DRV_RegRead", CDA_ERR_SYSTEM, "Driver call failed (read ioctl)");
    *pdwValue = entry.dwData;
    return 0;
}

u32 Enum_DRV_SendRegList(u32 dwSlot)
{
    u32 status = 0;
    HANDLE h = EnumHandle(dwSlot, "Enum_DRV_SendRegList", status);
    if (status != 0) return status;
    CdaDeviceRecord& r = *CDA_TableRecord(dwSlot);
    // Sends start to write pointer but does not rewind; EnumFlushLocked does that.
    u32 bytes = static_cast<u32>((r.psEnumListWrite - r.psEnumListStart) * sizeof(CdaRegListEntry));
    if (!EnumList(h, r.psEnumListStart, bytes))
        return Report(dwSlot, "Enum_DRV_SendRegList", CDA_ERR_SYSTEM, "Driver call failed (reg list ioctl)");
    return 0;
}

u32 Enum_RegFlush(u32 dwSlot)
{
    return WithLock(dwSlot, [](CdaDeviceRecord& r) { return EnumFlushLocked(r); });
}

u32 Enum_RegRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwValue)
{
    if (pdwValue == nullptr) return CDA_ERR_BAD_PARAM;
    return WithLock(dwSlot, [&](CdaDeviceRecord& r) -> u32 {
        if (Simulated(r)) return 0;
        // Queued writes with room for one more entry go out in the same request as the read. A
        // full list, for example one holding all CDA_ENUM_LIST_ENTRIES entries, is flushed first
        // and read on its own. CDA_OP_NO_FLUSH skips both paths, so the read can come before the
        // queued writes.
        if (!(dwOp & CDA_OP_NO_FLUSH) && r.psEnumListStart != nullptr && r.psEnumListWrite != r.psEnumListStart &&
            r.psEnumListWrite - r.psEnumListStart < static_cast<ptrdiff_t>(CDA_ENUM_LIST_ENTRIES))
            return QueuedThenRead(r, dwOp, dwOffset, pdwValue);
        if (!(dwOp & CDA_OP_NO_FLUSH)) {
            u32 status = EnumFlushLocked(r);
            if (status != 0) return status;
        }
        return Enum_DRV_RegRead(dwSlot, dwOp & ~CDA_OP_NO_FLUSH, dwOffset, pdwValue);
    });
}

u32 Enum_RegReadBlock(u32 dwSlot, u32 dwOp, u32 dwOffset, u32 dwCount, u32* pdwValues)
{
    // dwCount is bounded by the list size so the stack array below holds it.
    if (pdwValues == nullptr || dwCount == 0 || dwCount > CDA_ENUM_LIST_ENTRIES) return CDA_ERR_BAD_PARAM;
    return WithLock(dwSlot, [&](CdaDeviceRecord& r) -> u32 {
        if (Simulated(r)) return 0;
        u32 status = EnumFlushLocked(r);
        if (status != 0) return status;
        HANDLE h = EnumHandle(dwSlot, "Enum_DRV_RegRead", status);
        if (status != 0) return status;
        CdaRegListEntry entries[CDA_ENUM_LIST_ENTRIES];
        // Consecutive 32-bit registers, so offset 0x10 and count 3 read 0x10, 0x14 and 0x18, all
        // in one request after the flush above.
        for (u32 i = 0; i < dwCount; ++i) entries[i] = {dwOp | CDA_OP_READ, dwOffset + 4 * i, 0};
        if (!EnumList(h, entries, dwCount * static_cast<u32>(sizeof(CdaRegListEntry))))
            return Report(dwSlot, "Enum_DRV_RegRead", CDA_ERR_SYSTEM, "Driver call failed (reg list ioctl)");
        for (u32 i = 0; i < dwCount; ++i) pdwValues[i] = entries[i].dwData;
        return 0;
    });
}

u32 Enum_RegWrite(u32 dwSlot, u32 dwOp, u32 dwOffset, u32 dwData)
{
    return WithLock(dwSlot, [&](CdaDeviceRecord& r) -> u32 {
        if (Simulated(r)) return 0;
        if (r.psEnumListStart == nullptr)
            return Report(dwSlot, "Enum_RegWrite", CDA_ERR_NO_DEVICE, "No enumerator device");
        // A full list is refused without being flushed.
        if (r.psEnumListWrite - r.psEnumListStart >= static_cast<ptrdiff_t>(CDA_ENUM_LIST_ENTRIES))
            return Report(dwSlot, "Enum_RegWriteCached_Internal", CDA_ERR_REGLIST_FULL,
                          "Register list memory exhausted");
        *r.psEnumListWrite++ = {dwOp | CDA_OP_WRITE, dwOffset, dwData};
        // Keeps the end marker after the last entry.
        r.psEnumListWrite->dwOperation = CDA_NO_OP;
        // An uncached write is flushed at once, with every write queued before it.
        return (dwOp & CDA_OP_CACHED) ? 0 : EnumFlushLocked(r);
    });
}
