// Device-access layer: the board library's only way to the kernel driver and
// its only allocator. Devices are addressed by small handles (slots 1..64);
// slot 0 owns the allocations that belong to no device.
#pragma once

#include "qvl.h"
#include "win32.h"

#include <cda_ioctl.h>

// Status words of the layer (0 = success). Board-level callers turn any of
// them into QVL_ERR_SYSTEM_CALL_FAILED.
#define CDA_ERR_BAD_PARAM 0xCD020000u
#define CDA_ERR_NO_DEVICE 0xCD030000u
#define CDA_ERR_REGLIST_FULL 0xCD070000u
#define CDA_ERR_SIMULATED 0xCD0B0000u
#define CDA_ERR_PHYS_MEMORY 0xCD0C0000u
#define CDA_ERR_MALLOC 0xCD0D0000u // low 16 bits: the requested size
#define CDA_ERR_SYSTEM 0xCD0E0000u
#define CDA_ERR_IN_USE 0xCD0F0000u // low 16 bits: the slot already open

#define CDA_MAX_DEVICES 64u

// Device-control commands of CDA_DeviceControl.
#define CDA_CTRL_CONFIG_RESTORE 0xCD050001u // data must be null
#define CDA_CTRL_EVENT_ENABLE 0xCD050003u   // data: u32*, non-zero enable
#define CDA_CTRL_COMM_PORTS 0xCD050004u     // data: buffer, first u16 its size
#define CDA_CTRL_EVENT_PUT 0xCD050006u      // data: u32[2] {value, 0}
#define CDA_CTRL_MASK 0xFFFF0000u
#define CDA_CTRL_CLASS 0xCD050000u

// Allocates size bytes (not zeroed) for the device in slot; the two trailing
// words have no effect. Refuses a block not smaller than the available
// physical memory.
u32 CDA_MemoryAlloc(u32 slot, void** out, u32 size, u32 reserved1, u32 reserved2);

// Frees *pointer; the variable itself is left unchanged.
u32 CDA_MemoryFree(u32 slot, void** pointer);

// Sends a device-control command (CDA_CTRL_*) to the device in slot. Takes no
// lock, so it may be called from timer callbacks.
u32 CDA_DeviceControl(u32 slot, u32 command, void* data);

// A function that takes every CDA_DeviceControl call in place of the driver
// while it is installed (null removes it); unit tests of the layers above
// observe the commands through it. It may pass a call on to
// CDA_DeviceControlDirect.
using tCdaDeviceControlHook = u32 (*)(u32 slot, u32 command, void* data);
void CDA_SetDeviceControlHook(tCdaDeviceControlHook hook);
u32 CDA_DeviceControlDirect(u32 slot, u32 command, void* data);

// Hands a failure of the layer to the error callback installed for slot.
void CDA_ErrorReport(u32 slot, const char* functionName, u32 status, const char* message);

// ---------------------------------------------------------------------------
// Open devices: records, register lists, locking for DMA, events
// ---------------------------------------------------------------------------
// Further failures of the system: memory status (lock), driver lock call.
#define CDA_ERR_SYSTEM_1 0xCD0E0001u
#define CDA_ERR_SYSTEM_2 0xCD0E0002u

// Open modes
#define CDA_OPEN_SIMULATED 0xCD020001u
#define CDA_OPEN_BY_PCI_ID 0xCD020002u
#define CDA_OPEN_BY_INDEX 0xCD020003u

// Operating-system type codes
#define CDA_OS_WIN95 0xCD040003u
#define CDA_OS_WIN98 0xCD040004u
#define CDA_OS_WINME 0xCD040009u
#define CDA_OS_NT4 0xCD040005u
#define CDA_OS_WIN2000 0xCD040006u
#define CDA_OS_WINXP 0xCD040010u
#define CDA_OS_LATER 0xCD040011u

#define CDA_MAX_DEVICES 64u
#define CDA_LAYER_VERSION 0x00020200u
#define CDA_REGLIST_DEFAULT_BYTES 6144u
#define CDA_REGLIST_DEFAULT 0xFFFFFFFFu
#define CDA_USER_CHUNK_BYTES 0x2000000u // 32 MiB

// Kinds of CDA_MemoryLockEx
#define CDA_LOCK_PROGRAM 0u // the board reads it (DMA program)
#define CDA_LOCK_IMAGE 1u   // the board writes it (image data)

typedef void (*tCdaErrorCallback)(u32 dwSlot, const char* pszFunction, u32 dwStatus, const char* pszMessage);
typedef void (*tCdaEventHandler)(u32 dwSlot, u32 dwEvent0, u32 dwEvent1, void* pvContext);

// Descriptor of one buffer to be locked for DMA (owned by the caller).
typedef struct CdaBuffer {
    uint64_t qwAddress;
    u32 dwLength;
    u32 fNotOwned;  // 1: the memory is the caller's
    u32 fRegion;    // 1: the list was built from a user-locked region
    u32 dwPageSize; // system page size at lock time
    CdaSgList* psSgList;
    struct CdaBuffer* psPrev;
    struct CdaBuffer* psNext;
} CdaBuffer;

// A caller region locked once, in chunks of 32 MiB.
typedef struct CdaUserRegion {
    CdaBuffer* psFirstChunk;
    uint64_t qwLength;
    struct CdaUserRegion* psPrev;
    struct CdaUserRegion* psNext;
} CdaUserRegion;

typedef struct CdaOpenRequest {
    u32 dwMode;
    u32 dwBoardNumber; // n-th matching device, 0 = the first that can be claimed
    u16 wDeviceId;
    u16 wVendorId;
    u16 wSubsystemVendorId; // 0 = any
    u16 wSubsystemId;       // 0 = any
    u32 hQvl;               // camera handle of the opening channel
} CdaOpenRequest;

struct CdaEventLink; // what the event thread shares with its record

typedef struct CdaDeviceRecord {
    u32 dwMode;
    u32 dwBoardNumber;
    u32 dwReservedA;
    u16 wDeviceId;
    u16 wVendorId;
    u16 wSubsystemVendorId;
    u16 wSubsystemId;
    u32 dwReservedB;
    HANDLE hDevice;
    HANDLE hEnumDevice; // the board's enumerator device (second family), else invalid
    HANDLE hEventThread;
    u32 dwInstance;
    HANDLE hEventWait;
    CRITICAL_SECTION sLock;
    u32 dwOsType;
    u32 dwOsMajor;
    u32 dwOsMinor;
    u32 dwLayerVersion;
    u32 dwDriverVersion;
    u32 fOpen;
    u32 dwSlot;
    u32 hQvl;
    tCdaErrorCallback pfnError;
    tCdaEventHandler pfnEvent;
    void* pvEventContext;
    CdaUserRegion* psRegions;
    u32 dwRegListBytes;
    CdaRegListEntry* psRegListStart;
    CdaRegListEntry* psRegListWrite;
    struct CdaEventLink* psEventLink;
    // The enumerator device's register list: a list of its own, so that a
    // write queued for one device is never sent to the other.
    CdaRegListEntry* psEnumListStart;
    CdaRegListEntry* psEnumListWrite;
} CdaDeviceRecord;

// Operations. Every one refuses a handle above 64 with CDA_ERR_BAD_PARAM; the
// device operations also refuse a slot that is not open.
u32 CDA_Open(u32* pdwSlot, const CdaOpenRequest* psRequest, CdaDeviceRecord** ppsRecord, u32 dwRegListBytes,
             tCdaErrorCallback pfnError);
u32 CDA_Close(u32 dwSlot);
u32 CDA_RegWrite(u32 dwSlot, u32 dwOp, u32 dwOffset, u32 dwData);
u32 CDA_RegRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwData);
u32 CDA_RegFlush(u32 dwSlot);
u32 CDA_MemoryLockEx(u32 dwSlot, CdaBuffer* psBuffer, u32 dwKind);
u32 CDA_MemoryUnlock(u32 dwSlot, CdaBuffer* psBuffer);
u32 CDA_MemoryFlush(u32 dwSlot, CdaBuffer* psBuffer, u32 dwDirection);
u32 CDA_MemoryUserLock(u32 dwSlot, uint64_t qwAddress, uint64_t qwLength);
u32 CDA_MemoryUserUnlock(u32 dwSlot, uint64_t qwAddress, uint64_t qwLength);
u32 CDA_GetTimeStamp(u32 dwSlot, u32* pdwMilliseconds);
u32 CDA_Timeout(u32 dwSlot, u32 dwDeadline, u32* pfExpired);
u32 CDA_EventHandlerInstall(u32 dwSlot, tCdaEventHandler pfnHandler, void* pvContext);
u32 CDA_DeviceControl(u32 dwSlot, u32 dwCommand, void* pvData);
u32 CDA_CriticalSectionBegin(u32 dwSlot);
u32 CDA_CriticalSectionEnd(u32 dwSlot);
void CDA_ErrorReport(u32 dwSlot, const char* pszFunction, u32 dwStatus, const char* pszMessage);

// Second family: configuration-space reads of the acquisition device and
// the register path to the enumerator device (cda_enum.cpp).
#define CDA_ENUM_LIST_ENTRIES 340u
u32 CDA_DRV_ConfRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwValue);
u32 CDA_ConfRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwValue);
u32 Enum_DRV_RegRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwValue);
u32 Enum_DRV_SendRegList(u32 dwSlot);
u32 Enum_RegFlush(u32 dwSlot);
u32 Enum_RegRead(u32 dwSlot, u32 dwOp, u32 dwOffset, u32* pdwValue);
u32 Enum_RegWrite(u32 dwSlot, u32 dwOp, u32 dwOffset, u32 dwData);
// Reads dwCount (at most CDA_ENUM_LIST_ENTRIES) registers from dwOffset on,
// 4 bytes apart, in one register list, after the queued writes.
u32 Enum_RegReadBlock(u32 dwSlot, u32 dwOp, u32 dwOffset, u32 dwCount, u32* pdwValues);
