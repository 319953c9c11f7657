// The layer both second-family drivers share: debug print, status names,
// counted and multi-strings, the bus-interrupt object and the search for a
// parked request by control code. Each driver compiles its own copy.
#pragma once

#include "vbc_bus.h"

// Who may open the drivers' devices: full access for the system, read, write
// and execute for administrators, everyone and restricted code.
#define VBC_DEVICE_SDDL u"D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGWGX;;;WD)(A;;GRGWGX;;;RC)"

// ---------------------------------------------------------------------------
// Debug print
// ---------------------------------------------------------------------------
#define VBC_DBG_ERROR 1u
#define VBC_DBG_WARNING 2u
#define VBC_DBG_INFO 3u
#define VBC_DBG_VERBOSE 4u
#define VBC_DBG_ENTRY 5u
#define VBC_DBG_BANNER 255u

// What a driver's device context begins with, so that messages about a
// device carry its name.
typedef struct _VBC_COMMON_CONTEXT {
    UNICODE_STRING DeviceName;
} VBC_COMMON_CONTEXT, *PVBC_COMMON_CONTEXT;

// The filter, from the driver's DebugLevel and DebugMask parameters. Level
// 255 always passes; 1 to 5 pass at or under the level with a category in
// the mask; level 0 only refreshes the debugger's presence. Filtered
// messages are not formatted.
extern ULONG VbcDebugLevel;
extern ULONG VbcDebugMask;

// Whether a message of that level and category passes the filter.
BOOLEAN VbcDebugPasses(ULONG level, ULONG category);

// Formats one message (at most 1023 characters) and prefixes "name: " when
// a context with a name is given and the caller runs below DISPATCH. The
// name is never part of the format.
void VbcDebugPrint(const VBC_COMMON_CONTEXT* context, ULONG level, ULONG category, PCSTR format, ...)
    __attribute__((format(printf, 4, 5)));

// ---------------------------------------------------------------------------
// Status names
// ---------------------------------------------------------------------------
// "STATUS_..." for the statuses of the system's list; any other value gives
// "VbcCommonStrFromStatusSTATUS_UNKNOWN".
PCSTR VbcCommonStrFromStatus(NTSTATUS status);

// "WdfRequestType..." for a request type, or nullptr for an unknown one.
PCSTR VbcCommonStrFromRequestType(WDF_REQUEST_TYPE type);

// ---------------------------------------------------------------------------
// Counted strings and multi-strings
// ---------------------------------------------------------------------------
// Bytes before the first NUL, bounded by the maximum length.
USHORT VbcCommonStrLength(PCUNICODE_STRING string);
// Points out at the index-th string of the multi-string (no copy).
BOOLEAN VbcCommonMultiSzGetString(PCUNICODE_STRING multiSz, PUNICODE_STRING out, ULONG index);
// Appends one string, keeping the closing pair of NULs;
// STATUS_BUFFER_TOO_SMALL (nothing changed) without room for it.
NTSTATUS VbcCommonStrAppendStringMultiSz(PUNICODE_STRING multiSz, PCUNICODE_STRING string);

// ---------------------------------------------------------------------------
// Bus interrupts
// ---------------------------------------------------------------------------
typedef NTSTATUS (*PFN_VBC_INTERRUPT_ENABLE)(WDFOBJECT interrupt, WDFDEVICE device);
typedef NTSTATUS (*PFN_VBC_INTERRUPT_DISABLE)(WDFOBJECT interrupt, WDFDEVICE device);

typedef struct _VBC_INTERRUPT_CONFIG {
    ULONG Size;
    PVBC_BUS_ISR EvtInterruptIsr;
    PVOID EvtInterruptDpc; // left null
    PFN_VBC_INTERRUPT_ENABLE EvtInterruptEnable;
    PFN_VBC_INTERRUPT_DISABLE EvtInterruptDisable;
} VBC_INTERRUPT_CONFIG, *PVBC_INTERRUPT_CONFIG;

typedef struct _VBC_INTERRUPT_CONTEXT {
    WDFDEVICE Device;
    VBC_BUS_ISR_INTERFACE BusInterface;
    VBC_INTERRUPT_CONFIG Config;
} VBC_INTERRUPT_CONTEXT, *PVBC_INTERRUPT_CONTEXT;

PVBC_INTERRUPT_CONTEXT VbcInterruptGetContext(WDFOBJECT interrupt);

// Creates a framework object under the device holding the configuration and
// registers its service routine at the bus; any failure deletes it.
NTSTATUS VbcInterruptCreate(WDFDEVICE device, PVBC_INTERRUPT_CONFIG config, WDFOBJECT* interrupt);
// Queries the bus's interrupt interface and registers the service routine.
// An interface without all four functions is refused: a child must neither
// believe it has an interrupt it has not, nor run code unsynchronised.
NTSTATUS VbcRegisterBusInterrupt(WDFOBJECT interrupt);
NTSTATUS VbcEnableBusInterrupt(WDFOBJECT interrupt);
NTSTATUS VbcDisableBusInterrupt(WDFOBJECT interrupt);
// Runs routine under the child's interrupt lock; FALSE without running it
// when there is no lock to take.
BOOLEAN VbcInterruptSynchronize(WDFOBJECT interrupt, PVBC_BUS_SYNCHRONIZE_ROUTINE routine, PVOID context);
// Disables, unregisters and dereferences, each step whatever the one before
// returned (the object is going away); the first failure is returned.
NTSTATUS VbcUnregisterBusInterrupt(WDFOBJECT interrupt);
EVT_WDF_OBJECT_CONTEXT_CLEANUP VbcInterruptEvtCleanupCallback;

// ---------------------------------------------------------------------------
// Parked requests
// ---------------------------------------------------------------------------
// The first request with the code in a manual queue: STATUS_SUCCESS (taken
// out into *request when request is given), STATUS_NOT_FOUND when none,
// STATUS_INTERNAL_ERROR when the framework fails. Requests leaving the queue
// during the walk restart it.
NTSTATUS VbcQueueFindRequestByIoctl(WDFQUEUE queue, ULONG ioControlCode, WDFREQUEST* request);
