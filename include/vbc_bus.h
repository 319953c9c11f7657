// The second family's bus: the interfaces its children query from it, the
// resource descriptor it hands out, and the enumerator device's control
// code. Shared by the drivers and the bus; every size and offset is fixed
// for each processor width.
//
// Each interface starts with the INTERFACE header {Size, Version, pad,
// Context, InterfaceReference, InterfaceDereference} (32 bytes, 20 in a
// 32-bit build); the bus's own
// interfaces follow it with a four-character kind tag and a pad. A child
// that finds another tag refuses the interface.
#pragma once

#include "kmdf/wdf.h"
#include "qvl_width.h"

#include <cstddef>

// ---------------------------------------------------------------------------
// Interface types and kind tags
// ---------------------------------------------------------------------------
inline constexpr GUID GUID_BUS_INTERFACE_STANDARD = {
    0x6B1F0E2Au, 0x3C55, 0x4D1E, {0x9A, 0x41, 0x70, 0x5E, 0x2B, 0xC8, 0x11, 0x07}};
inline constexpr GUID GUID_VBC_BUS_HELPER_INTERFACE = {
    0x2A456BD4u, 0x5022, 0x423B, {0x9F, 0x43, 0x21, 0xE9, 0xD6, 0x61, 0xFF, 0x2E}};
inline constexpr GUID GUID_VBC_BUS_RESOURCES_INTERFACE = {
    0x451EA15Au, 0x976B, 0x4436, {0xA5, 0x81, 0xEF, 0x59, 0xA0, 0xC5, 0x69, 0xA8}};
inline constexpr GUID GUID_VBC_BUS_ISR_INTERFACE = {
    0xC5CA009Eu, 0x40F4, 0x4848, {0xAE, 0xCC, 0xC4, 0x9E, 0x6C, 0x9A, 0x3F, 0x1D}};

// The tags' characters in memory order.
#define VBC_BUS_TAG(a, b, c, d)                                                                                        \
    (static_cast<ULONG>(a) | static_cast<ULONG>(b) << 8 | static_cast<ULONG>(c) << 16 | static_cast<ULONG>(d) << 24)
inline constexpr ULONG VBC_BUS_HELPER_TAG = VBC_BUS_TAG('V', 'B', 'H', 'L');
inline constexpr ULONG VBC_BUS_RESOURCES_TAG = VBC_BUS_TAG('V', 'B', 'R', 'S');
inline constexpr ULONG VBC_BUS_ISR_TAG = VBC_BUS_TAG('V', 'B', 'I', 'S');

inline constexpr USHORT VBC_BUS_INTERFACE_VERSION = 1;

// ---------------------------------------------------------------------------
// Standard bus interface: configuration space (data type 0)
// ---------------------------------------------------------------------------
#define PCI_WHICHSPACE_CONFIG 0u
// The bytes moved: short past the space's end, 0 for another space or after
// the child's removal.
typedef ULONG (*PGET_SET_DEVICE_DATA)(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length);

typedef struct _BUS_INTERFACE_STANDARD {
    INTERFACE Header;
    PGET_SET_DEVICE_DATA GetBusData;
    PGET_SET_DEVICE_DATA SetBusData;
    PVOID Reserved[2];
} BUS_INTERFACE_STANDARD, *PBUS_INTERFACE_STANDARD;

// ---------------------------------------------------------------------------
// Helper interface: the kernel device names of a board's children
// ---------------------------------------------------------------------------
typedef NTSTATUS (*PVBC_REGISTER_DEVICE_NAME)(PVOID context, PCUNICODE_STRING name);
// Fills the caller's string (its buffer and maximum length) with the names
// in registration order as a multi-string; Length leaves out the closing
// pair. STATUS_BUFFER_TOO_SMALL when they do not fit.
typedef NTSTATUS (*PVBC_GET_VIRTUAL_DEVICE_NAMES)(PVOID context, PUNICODE_STRING names);

typedef struct _VBC_BUS_HELPER_INTERFACE {
    INTERFACE Header;
    ULONG Tag;
    ULONG BoardNumber; // the board's place on the bus: its enumerator's number
    PVBC_REGISTER_DEVICE_NAME pFnRegisterDeviceName;
    PVBC_GET_VIRTUAL_DEVICE_NAMES pFnGetVirtualDeviceNames;
    PVOID ReservedFunctions[2];
} VBC_BUS_HELPER_INTERFACE, *PVBC_BUS_HELPER_INTERFACE;

// ---------------------------------------------------------------------------
// Resources interface: the child's register window
// ---------------------------------------------------------------------------
#define VBC_BUS_RESOURCE_MEMORY 3u
typedef struct _VBC_BUS_RESOURCE_DESCRIPTOR {
    UCHAR Reserved0;
    UCHAR Type; // VBC_BUS_RESOURCE_MEMORY
    USHORT Reserved1;
    ULONG Reserved2;
    ULONG Length; // of the window, non-zero
    ULONG Reserved3;
    ULONGLONG PhysicalAddress;
} VBC_BUS_RESOURCE_DESCRIPTOR, *PVBC_BUS_RESOURCE_DESCRIPTOR;

typedef NTSTATUS (*PVBC_BUS_RESOURCES_GET)(PVOID context, PULONGLONG handle, PVBC_BUS_RESOURCE_DESCRIPTOR* descriptors,
                                           PULONG count);
typedef NTSTATUS (*PVBC_BUS_RESOURCES_RELEASE)(PVOID context, ULONGLONG handle,
                                               PVBC_BUS_RESOURCE_DESCRIPTOR descriptors, ULONG count);

typedef struct _VBC_BUS_RESOURCES_INTERFACE {
    INTERFACE Header;
    ULONG Tag;
    ULONG Reserved;
    PVBC_BUS_RESOURCES_GET pFnVbcBusResourcesGet;
    PVBC_BUS_RESOURCES_RELEASE pFnVbcBusResourcesRelease;
} VBC_BUS_RESOURCES_INTERFACE, *PVBC_BUS_RESOURCES_INTERFACE;

// ---------------------------------------------------------------------------
// Interrupt interface: a child's interrupt without resources of its own
// ---------------------------------------------------------------------------
// Runs at the interrupt's level with the registered object; TRUE when the
// child serviced the interrupt.
typedef BOOLEAN (*PVBC_BUS_ISR)(WDFOBJECT object, ULONG message);
typedef BOOLEAN (*PVBC_BUS_SYNCHRONIZE_ROUTINE)(WDFOBJECT object, PVOID context);

// routine null: unregisters (after a running routine has returned).
typedef NTSTATUS (*PVBC_BUS_ISR_REGISTER)(PVOID context, PVBC_BUS_ISR routine, WDFOBJECT object, ULONG reserved);
typedef BOOLEAN (*PVBC_BUS_ISR_SYNCHRONIZE)(PVOID context, WDFOBJECT object, PVBC_BUS_SYNCHRONIZE_ROUTINE routine,
                                            PVOID routineContext);
typedef NTSTATUS (*PVBC_BUS_ISR_ENABLE)(PVOID context, WDFOBJECT object);
// Returns once no routine runs, so the caller may then unmap its window.
typedef NTSTATUS (*PVBC_BUS_ISR_DISABLE)(PVOID context, WDFOBJECT object);

typedef struct _VBC_BUS_ISR_INTERFACE {
    INTERFACE Header;
    ULONG Tag;
    ULONG Reserved;
    PVBC_BUS_ISR_REGISTER pFnVbcBusIsrRegister;
    PVBC_BUS_ISR_SYNCHRONIZE pFnVbcBusIsrSynchronize;
    PVBC_BUS_ISR_ENABLE pFnVbcBusIsrEnable;
    PVBC_BUS_ISR_DISABLE pFnVbcBusIsrDisable;
} VBC_BUS_ISR_INTERFACE, *PVBC_BUS_ISR_INTERFACE;

// ---------------------------------------------------------------------------
// The enumerator device "\\.\kvrenum<n>": register lists on the board-level
// window (in-direct; input and output are the same 12-byte records).
// ---------------------------------------------------------------------------
#define ENUM_IOCTL_REGLIST 0xCDB0F371u

// ---------------------------------------------------------------------------
// Layouts, fixed on both sides
// ---------------------------------------------------------------------------
// Pointers and function pointers are 8 bytes in a 64-bit build and 4 in a
// 32-bit one; the tags and the descriptor are fixed.
static_assert(offsetof(INTERFACE, Size) == 0 && offsetof(INTERFACE, Version) == 2);
static_assert(offsetof(INTERFACE, Context) == 8);
static_assert(offsetof(INTERFACE, InterfaceReference) == QVL_BY_WIDTH(16, 12));
static_assert(offsetof(INTERFACE, InterfaceDereference) == QVL_BY_WIDTH(24, 16));
static_assert(sizeof(BUS_INTERFACE_STANDARD) == QVL_BY_WIDTH(64, 36));
static_assert(offsetof(BUS_INTERFACE_STANDARD, GetBusData) == QVL_BY_WIDTH(32, 20));
static_assert(offsetof(BUS_INTERFACE_STANDARD, SetBusData) == QVL_BY_WIDTH(40, 24));
static_assert(sizeof(VBC_BUS_HELPER_INTERFACE) == QVL_BY_WIDTH(72, 44));
static_assert(offsetof(VBC_BUS_HELPER_INTERFACE, Tag) == QVL_BY_WIDTH(32, 20));
static_assert(offsetof(VBC_BUS_HELPER_INTERFACE, pFnRegisterDeviceName) == QVL_BY_WIDTH(40, 28));
static_assert(offsetof(VBC_BUS_HELPER_INTERFACE, pFnGetVirtualDeviceNames) == QVL_BY_WIDTH(48, 32));
static_assert(sizeof(VBC_BUS_RESOURCES_INTERFACE) == QVL_BY_WIDTH(56, 36));
static_assert(offsetof(VBC_BUS_RESOURCES_INTERFACE, Tag) == QVL_BY_WIDTH(32, 20));
static_assert(offsetof(VBC_BUS_RESOURCES_INTERFACE, pFnVbcBusResourcesGet) == QVL_BY_WIDTH(40, 28));
static_assert(offsetof(VBC_BUS_RESOURCES_INTERFACE, pFnVbcBusResourcesRelease) == QVL_BY_WIDTH(48, 32));
static_assert(sizeof(VBC_BUS_ISR_INTERFACE) == QVL_BY_WIDTH(72, 44));
static_assert(offsetof(VBC_BUS_ISR_INTERFACE, Tag) == QVL_BY_WIDTH(32, 20));
static_assert(offsetof(VBC_BUS_ISR_INTERFACE, pFnVbcBusIsrRegister) == QVL_BY_WIDTH(40, 28));
static_assert(offsetof(VBC_BUS_ISR_INTERFACE, pFnVbcBusIsrSynchronize) == QVL_BY_WIDTH(48, 32));
static_assert(offsetof(VBC_BUS_ISR_INTERFACE, pFnVbcBusIsrEnable) == QVL_BY_WIDTH(56, 36));
static_assert(offsetof(VBC_BUS_ISR_INTERFACE, pFnVbcBusIsrDisable) == QVL_BY_WIDTH(64, 40));
static_assert(sizeof(VBC_BUS_RESOURCE_DESCRIPTOR) == 24);
static_assert(offsetof(VBC_BUS_RESOURCE_DESCRIPTOR, Type) == 1);
static_assert(offsetof(VBC_BUS_RESOURCE_DESCRIPTOR, Length) == 8);
static_assert(offsetof(VBC_BUS_RESOURCE_DESCRIPTOR, PhysicalAddress) == 16);
