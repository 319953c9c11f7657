// The acquisition driver of the second family's boards: its records and the
// routines its files share.
#pragma once

#include "kvrdma_ioctl.h"
#include "vbc_common.h"

// Debug categories.
#define DBG_ENTRY 0x1u
#define DBG_INIT 0x2u
#define DBG_READ 0x8u
#define DBG_WRITE 0x10u
#define DBG_IOCTL 0x20u
#define DBG_INTERRUPT 0x100u
#define DBG_FILE 0x200u
#define DBG_DMA 0x800u

#define KVRDMA_POOL_TAG VBC_BUS_TAG('K', 'D', 'M', 'A')
#define KVRDMA_NAMES_TAG VBC_BUS_TAG('M', 'O', 'C', 'Q')

// Baseboard types.
#define VBC_BASEBOARD_UNKNOWN 0u
#define VBC_BASEBOARD_QUORVEL 1u  // first-family baseboard, PCI device 0x0300
#define VBC_BASEBOARD_KESTRANE 2u // second-family baseboard, 0x0600

// The largest event ring; a larger EventQueueSize is clamped to it.
#define VBC_EVENT_RING_MAX 65536u
#define VBC_EVENT_RING_DEFAULT 1024u

// The driver's parameters, read at entry.
typedef struct _VBCDMA_PARAMETERS {
    ULONG DebugLevel;
    ULONG DebugMask;
    ULONG BreakOnEntry;
    ULONG EventQueueSize;
    ULONG MaxDmaFragment;
    ULONGLONG PhysicalMemory;
} VBCDMA_PARAMETERS;

extern VBCDMA_PARAMETERS g_VbcDmaParameters;

typedef struct _VBCDMA_DEVICE_EXTENSION {
    VBC_COMMON_CONTEXT Common; // the kernel device name: the debug prefix
    WDFDEVICE hDevice;
    WDFDRIVER hDriver;
    VBCDMA_PARAMETERS sParameters;
    ULONG ulBaseboardType;
    WDFOBJECT hBusInterrupt;
    VBC_BUS_RESOURCES_INTERFACE sVbcBusInterfaceResources;
    VBC_BUS_HELPER_INTERFACE sVbcBusHelperInterface;
    ULONG ulResourceCount;
    ULONGLONG hResources;
    PVBC_BUS_RESOURCE_DESCRIPTOR pResourceDescriptor;
    PUCHAR pbMappedBaseAddress;
    SIZE_T sizeMapped; // the window's length: the bound of register lists
    BOOLEAN bWdfResources;
    BOOLEAN bDirectPci;
    WDFSTRING hDeviceName;
    PVOID pClaimOwner; // the claiming system file object
    ULONG ulInstance;
    LONG lOpenCount;
    BUS_INTERFACE_STANDARD sBusInterface;
    UCHAR abConfigHeader[64];
    WDFQUEUE hIoDefaultQueue;
    WDFQUEUE hIoControlQueue;
    WDFQUEUE hIoHoldingQueue;
    WDFQUEUE hTxQueue;
    WDFQUEUE hRxQueue;
    WDFDPC hEventDpc;
    LONG lPowerAckOutstanding;
    VbcEvent sPutEvent;
    CdaDeviceInfo sDeviceInfo;
    LONG lHardwareReady;
    VbcEvent* pEventRing;
    ULONG ulEventRingSize;
    ULONG ulEventCount;
    ULONG ulEventRead;
    WDFDMAENABLER hDmaEnabler;
    WDFCOLLECTION hLockedBuffers;
    WDFSPINLOCK hLockedBuffersLock;
    SIZE_T sizeMaxReadFragment;
    SIZE_T sizeMaxWriteFragment;
    SIZE_T sizeMaxTransfer;
    SIZE_T sizeMaxSGElements;
} VBCDMA_DEVICE_EXTENSION, *PVBCDMA_DEVICE_EXTENSION;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(VBCDMA_DEVICE_EXTENSION, VbcDmaGetExtension)

// The context of every request: what the dispatch fetched for the handler.
typedef struct _REQUEST_CONTEXT {
    ULONGLONG Information;
    NTSTATUS Status;
    ULONG RequestType;
    PVOID pvBuffer;
    ULONGLONG sizeBuffer;
    WDFMEMORY hMemory;
    ULONG IoControlCode;
    PVBCDMA_DEVICE_EXTENSION pDevExt;
    WDFREQUEST hRequest;
} REQUEST_CONTEXT, *PREQUEST_CONTEXT;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, VbcDmaGetRequestContext)

#define VBC_LOG(devExt, level, category, ...) VbcDebugPrint(&(devExt)->Common, (level), (category), __VA_ARGS__)

// driver.cpp
EVT_WDF_DRIVER_DEVICE_ADD VbcDmaEvtDeviceAdd;

// device.cpp
NTSTATUS VbcDmaHwGetBaseboardType(PVBCDMA_DEVICE_EXTENSION devExt, PULONG type);
void VbcDmaHwProcessOpen(PVBCDMA_DEVICE_EXTENSION devExt);
void VbcDmaHwProcessClose(PVBCDMA_DEVICE_EXTENSION devExt);
EVT_WDF_DEVICE_PREPARE_HARDWARE VbcDmaEvtPrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE VbcDmaEvtReleaseHardware;
ULONG VbcDmaRegRead(PVBCDMA_DEVICE_EXTENSION devExt, ULONG offset);
void VbcDmaRegWrite(PVBCDMA_DEVICE_EXTENSION devExt, ULONG offset, ULONG value);

// file.cpp
EVT_WDF_DEVICE_FILE_CREATE VbcDmaEvtFileCreate;
EVT_WDF_FILE_CLOSE VbcDmaEvtFileClose;
BOOLEAN VbcDmaIsClaimOwner(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessClaim(PREQUEST_CONTEXT request);

// queue.cpp
NTSTATUS VbcDmaQueueInit(PVBCDMA_DEVICE_EXTENSION devExt);
PCSTR VbcDmaIoctlName(ULONG code);
void VbcDmaCompleteRequest(PREQUEST_CONTEXT request);

// ioctl.cpp
void VbcDmaIoctlProcessDeviceInfo(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessDmaInfo(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessConfigRestore(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessRegList(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessQvlCommPorts(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessPowerEvent(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessPowerAcknowledge(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessNop(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessNotSupported(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessNotImplemented(PREQUEST_CONTEXT request);

// dma.cpp
NTSTATUS VbcDmaDmaInit(PVBCDMA_DEVICE_EXTENSION devExt);
void VbcDmaIoctlProcessMemoryLockPlain(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessMemoryLockRisc(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessMemoryLockDma(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessMemoryUnlock(PREQUEST_CONTEXT request);
void VbcDmaUnlockAll(PVBCDMA_DEVICE_EXTENSION devExt);

// interrupt.cpp
NTSTATUS VbcDmaEventInit(PVBCDMA_DEVICE_EXTENSION devExt);
NTSTATUS VbcDmaInterruptInit(PVBCDMA_DEVICE_EXTENSION devExt);
// Runs routine under the interrupt lock of the device.
BOOLEAN VbcDmaSynchronize(PVBCDMA_DEVICE_EXTENSION devExt, PVBC_BUS_SYNCHRONIZE_ROUTINE routine, PVOID context);
void VbcDmaSetHardwareReady(PVBCDMA_DEVICE_EXTENSION devExt, LONG ready);
void VbcDmaEventClear(PVBCDMA_DEVICE_EXTENSION devExt);
// Takes interrupts again while the hardware is prepared.
void VbcDmaEventRearm(PVBCDMA_DEVICE_EXTENSION devExt);
// Takes interrupts into the ring, or stops and masks them at the bus.
void VbcDmaTakeEvents(PVBCDMA_DEVICE_EXTENSION devExt, bool take);
void VbcDmaEventProcess(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessEventPut(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessEventDisable(PREQUEST_CONTEXT request);
void VbcDmaIoctlProcessEventEnable(PREQUEST_CONTEXT request);

// Atomic access to fields the interrupt routine, file callbacks and control
// codes share.
#include <atomic>
inline LONG VbcDmaLoad(const LONG& value) { return std::atomic_ref<const LONG>(value).load(); }
inline BOOLEAN VbcDmaExchangePointer(PVOID& target, PVOID expected, PVOID desired)
{
    return std::atomic_ref<PVOID>(target).compare_exchange_strong(expected, desired) ? TRUE : FALSE;
}
inline PVOID VbcDmaLoadPointer(PVOID& target) { return std::atomic_ref<PVOID>(target).load(); }

// A counted or NUL-terminated UTF-16 string as 8-bit text for messages.
struct VbcDmaText {
    char text[128];
};
inline VbcDmaText VbcDmaNarrow(PCWSTR chars, size_t count)
{
    VbcDmaText out{};
    size_t n = 0;
    for (; chars != nullptr && n < count && n + 1 < sizeof out.text && chars[n] != 0; ++n)
        out.text[n] = static_cast<char>(chars[n] & 0xFF);
    out.text[n] = 0;
    return out;
}
inline VbcDmaText VbcDmaNarrow(PCUNICODE_STRING s) { return VbcDmaNarrow(s->Buffer, s->Length / sizeof(WCHAR)); }
inline VbcDmaText VbcDmaNarrow(PCWSTR s) { return VbcDmaNarrow(s, static_cast<size_t>(-1)); }
