// Kernel calls below the framework: levels, pool, debug output, counted
// strings, interlocked operations, time, and the records the I/O model and
// loader hand to drivers.
#pragma once

#include "ntdef.h"

#include <cstdarg>
#include <cstring>

// The current thread's execution level (a checked value, see wdf.h).
QVL_KMDF_API KIRQL KeGetCurrentIrql(void);
// The platform clock in 100-ns units since its start.
QVL_KMDF_API ULONGLONG KeQueryInterruptTime(void);

// Pool: non-paged and paged are the same memory here; the tag is checked at
// free and counted per driver.
typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 } POOL_TYPE;
QVL_KMDF_API PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
QVL_KMDF_API void ExFreePoolWithTag(PVOID memory, ULONG tag);

// Debug output: one ring of lines per machine (see kmdf/test.h).
// The format takes %ws and %wZ besides the C conversions (see below).
QVL_KMDF_API ULONG DbgPrint(PCSTR format, ...);
QVL_KMDF_API BOOLEAN KdRefreshDebuggerNotPresent(void);
QVL_KMDF_API void DbgBreakPoint(void);

QVL_KMDF_API void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);

// Formatting, with %ws (UTF-16 string) and %wZ (counted string) besides the
// C conversions; in a wide format %s is a UTF-16 string too. A result that
// does not fit is cut: STATUS_BUFFER_OVERFLOW.
QVL_KMDF_API NTSTATUS RtlStringCbVPrintfA(PCHAR destination, size_t bytes, PCSTR format, va_list args);
QVL_KMDF_API NTSTATUS RtlStringCbPrintfA(PCHAR destination, size_t bytes, PCSTR format, ...);
// The counted string's Length is set; it is not NUL-terminated.
QVL_KMDF_API NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING destination, PCWSTR format, ...);

// Machine-wide configuration: the serial ports counted so far.
typedef struct _CONFIGURATION_INFORMATION {
    ULONG SerialCount;
} CONFIGURATION_INFORMATION, *PCONFIGURATION_INFORMATION;
QVL_KMDF_API PCONFIGURATION_INFORMATION IoGetConfigurationInformation(void);
#define RtlZeroMemory(destination, length) std::memset((destination), 0, (length))
#define RtlCopyMemory(destination, source, length) std::memcpy((destination), (source), (length))

// The loader's record of a driver.
typedef struct _DRIVER_OBJECT {
    UNICODE_STRING ServiceName;
    UNICODE_STRING RegistryPath;
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;

// The system file object of an open handle: one per handle, stable while
// the handle lives.
typedef struct _FILE_OBJECT {
    PVOID FsContext;
    PVOID FsContext2;
} FILE_OBJECT, *PFILE_OBJECT;

typedef ULONG DEVICE_TYPE;
#define FILE_DEVICE_UNKNOWN 0x00000022u
#define FILE_DEVICE_SERIAL_PORT 0x0000001Bu

// Request types: the I/O model's major function numbers.
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_CLEANUP 0x12

// The I/O model's request record, as far as pre-processing routines use it.
typedef struct _IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef enum _FILE_INFORMATION_CLASS {
    FileBasicInformation = 4,
    FileStandardInformation = 5,
    FilePositionInformation = 14,
    FileEndOfFileInformation = 20,
    FileAllocationInformation = 19,
} FILE_INFORMATION_CLASS;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    union {
        struct {
            ULONG Length;
            FILE_INFORMATION_CLASS FileInformationClass;
        } QueryFile;
        struct {
            ULONG Length;
            FILE_INFORMATION_CLASS FileInformationClass;
        } SetFile;
    } Parameters;
    PFILE_OBJECT FileObject;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
    IO_STATUS_BLOCK IoStatus;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STACK_LOCATION Stack; // the one location a driver sees here
    BOOLEAN PendingReturned;
} IRP, *PIRP;

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return &irp->Stack; }
inline void IoMarkIrpPending(PIRP irp) { irp->PendingReturned = TRUE; }
// Completes the request the IRP stands for (once); the IRP is gone after.
QVL_KMDF_API void IoCompleteRequest(PIRP irp, CCHAR boost);
// 0x06000000 and below are available.
QVL_KMDF_API BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version);

#define IO_NO_INCREMENT 0
#define IO_SERIAL_INCREMENT 2

// The header every interface a bus hands out begins with (ours: 32 bytes,
// the pad written out; 20 in a 32-bit build).
typedef void (*PINTERFACE_REFERENCE)(PVOID context);
typedef void (*PINTERFACE_DEREFERENCE)(PVOID context);
typedef struct _INTERFACE {
    USHORT Size;
    USHORT Version;
    ULONG Reserved;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
} INTERFACE, *PINTERFACE;
static_assert(sizeof(INTERFACE) == (sizeof(void*) == 8 ? 32 : 20));

// Register windows. MmMapIoSpace gives an address that faults when
// dereferenced; READ_REGISTER_* and WRITE_REGISTER_* on it reach the board
// model. An access straddling the mapping's end is a verifier breach.
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1 } MEMORY_CACHING_TYPE;
QVL_KMDF_API PVOID MmMapIoSpace(PHYSICAL_ADDRESS address, SIZE_T length, MEMORY_CACHING_TYPE caching);
// length must be the mapped length.
QVL_KMDF_API void MmUnmapIoSpace(PVOID base, SIZE_T length);
QVL_KMDF_API UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
QVL_KMDF_API USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
QVL_KMDF_API ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
QVL_KMDF_API void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
QVL_KMDF_API void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
QVL_KMDF_API void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

// Hardware resources: one 24-byte partial descriptor per resource.
#define CmResourceTypeNull 0
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceTypeMemoryLarge 7
#define CM_RESOURCE_MEMORY_LARGE_40 0x0200
#define CM_RESOURCE_MEMORY_LARGE_48 0x0400
#define CM_RESOURCE_MEMORY_LARGE_64 0x0800
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    ULONG Reserved;
    ULONGLONG Start;
    ULONG Length;
    ULONG Reserved2;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 24);

typedef enum _DEVICE_REGISTRY_PROPERTY { DevicePropertyHardwareID = 1 } DEVICE_REGISTRY_PROPERTY;

// Registry keys by object name: "\Registry\Machine\X" is the machine's
// HKEY_LOCAL_MACHINE\X.
typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
#define OBJ_CASE_INSENSITIVE 0x00000040u
#define OBJ_KERNEL_HANDLE 0x00000200u
#define InitializeObjectAttributes(p, name, attributes, root, security)                                                \
    do {                                                                                                               \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);                                                                       \
        (p)->RootDirectory = (root);                                                                                   \
        (p)->ObjectName = (name);                                                                                      \
        (p)->Attributes = (attributes);                                                                                \
        (p)->SecurityDescriptor = (security);                                                                          \
        (p)->SecurityQualityOfService = nullptr;                                                                       \
    } while (0)

typedef enum _KEY_VALUE_INFORMATION_CLASS { KeyValuePartialInformation = 2 } KEY_VALUE_INFORMATION_CLASS;
typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

QVL_KMDF_API NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
// Under the header's size: STATUS_BUFFER_TOO_SMALL; header but not the data:
// STATUS_BUFFER_OVERFLOW with the header filled; *resultLength the bytes needed.
QVL_KMDF_API NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                                      PVOID information, ULONG length, PULONG resultLength);
QVL_KMDF_API NTSTATUS ZwClose(HANDLE handle);

// Paths relative to HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP.
#define RTL_REGISTRY_DEVICEMAP 4u
QVL_KMDF_API NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                                            PVOID valueData, ULONG valueLength);
QVL_KMDF_API NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName);

// Memory descriptor lists: a virtual range and, once probed and locked, the
// simulated physical frame of each page it touches.
typedef struct _MDL {
    PVOID StartVa;    // page-aligned
    ULONG ByteOffset; // of the range in its first page
    ULONG ByteCount;
    ULONG PageCount;
    BOOLEAN Locked;
    ULONGLONG* Frames; // one physical page address per page, while locked
    PVOID Owner;       // the framework's bookkeeping
} MDL, *PMDL;
typedef enum _LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 } LOCK_OPERATION;

// Null for a null address, a zero length, or by fault injection.
QVL_KMDF_API PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                                PVOID irp);
// PASSIVE only. Throws NtException{STATUS_ACCESS_VIOLATION} unless every
// page lies in a readable and writable mapping; then locks the pages' frames.
QVL_KMDF_API void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
QVL_KMDF_API void MmUnlockPages(PMDL mdl);
QVL_KMDF_API void IoFreeMdl(PMDL mdl);
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<PUCHAR>(mdl->StartVa) + mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }

// Thrown only by probe-and-lock into a driver's exception guard; visible by
// default so that a catch inside a driver module matches it.
struct __attribute__((visibility("default"))) NtException {
    NTSTATUS status;
};
