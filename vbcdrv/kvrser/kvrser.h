// The serial-port driver of the second family's UART children: each child
// is a COM port ("\Device\KestraneSerial<n>", "\DosDevices\<PortName>").
//
// Three levels share the port record: the interrupt service (at DIRQL
// under the child's interrupt lock), the queue callbacks, DPCs and timers
// (serialised by the device's synchronisation scope), and the routines run
// under the interrupt lock from those (KvrSerSync). Everything the
// interrupt service touches is read or changed elsewhere only under that
// lock. Open and close are serialised by the port's wait lock.
#pragma once

#include "serial_records.h"
#include "vbc_common.h"

// ---------------------------------------------------------------------------
// Configuration: the driver's Parameters values, read once at entry
// ---------------------------------------------------------------------------
typedef struct _SERIAL_CONFIG {
    ULONG ClockRate;
    ULONG RxFifoSize; // reserved, 0
    ULONG TxFifoSize; // reserved, 0
    ULONG RxBufferSize;
    ULONG TxDelay;
    ULONG StopBits;
    ULONG SendAllOnes;
    ULONG AutomaticFlowControl;
    ULONG CD, RI, DSR, CTS, RTS, DTR;
    ULONG DebugLevel;
    ULONG DebugMask;
    ULONG BreakOnEntry;
} SERIAL_CONFIG, *PSERIAL_CONFIG;
static_assert(sizeof(SERIAL_CONFIG) == 17 * 4);

#define KVRSER_DEFAULT_CLOCK_RATE 250000000u
#define KVRSER_DEFAULT_RX_BUFFER_SIZE 4096u
#define KVRSER_RX_TAG VBC_BUS_TAG('V', 'B', 'R', 'X')
#define KVRSER_PURGE_TAG VBC_BUS_TAG('V', 'B', 'P', 'G')

// Debug categories.
#define SER_DBG_ENTRY 0x1u
#define SER_DBG_PNP 0x2u
#define SER_DBG_READ 0x8u
#define SER_DBG_WRITE 0x10u
#define SER_DBG_IOCTL 0x20u
#define SER_DBG_UART 0x40u
#define SER_DBG_INTERRUPT 0x100u
#define SER_DBG_OPEN 0x200u
#define SER_DBG_WMI 0x400u
#define SER_DBG_DUMP 0x80000000u

// ---------------------------------------------------------------------------
// The UART operation table and its context
// ---------------------------------------------------------------------------
struct _SERIAL_DEVICE_EXTENSION;
typedef struct _SERIAL_DEVICE_EXTENSION SERIAL_DEVICE_EXTENSION, *PSERIAL_DEVICE_EXTENSION;

#define SERIAL_PARAM_BAUD 0u
#define SERIAL_PARAM_MODEM_CONTROL 1u
#define SERIAL_PARAM_MODEM_STATUS 2u
#define SERIAL_PARAM_DTRRTS 3u
#define SERIAL_PARAM_LINE_CONTROL 4u
#define SERIAL_PARAM_HANDFLOW 5u
#define SERIAL_PARAM_CHARS 6u

typedef struct _SERIAL_UART_OPERATIONS {
    ULONG Size;
    ULONG Version;
    NTSTATUS (*Reset)(PSERIAL_DEVICE_EXTENSION);
    NTSTATUS (*Start)(PSERIAL_DEVICE_EXTENSION);
    void (*Stop)(PSERIAL_DEVICE_EXTENSION);
    BOOLEAN (*Isr)(WDFOBJECT, ULONG);
    void (*InterruptEnable)(PSERIAL_DEVICE_EXTENSION);
    void (*InterruptDisable)(PSERIAL_DEVICE_EXTENSION);
    void (*TransmitStart)(PSERIAL_DEVICE_EXTENSION);
    void (*TransmitAbort)(PSERIAL_DEVICE_EXTENSION);
    void (*ReceiveStart)(PSERIAL_DEVICE_EXTENSION);
    NTSTATUS (*GetParameter)(PSERIAL_DEVICE_EXTENSION, ULONG);
    NTSTATUS (*SetParameter)(PSERIAL_DEVICE_EXTENSION, ULONG);
    WDFOBJECT Layer;
} SERIAL_UART_OPERATIONS;
#define KVRSER_UART_OPS_SIZE 104u
#define KVRSER_UART_OPS_VERSION 0x1000000u

typedef struct _KESTRANE_SERIAL_CONTEXT {
    ULONG ControlImage;
    ULONG InterruptControlImage;
    ULONG Divisor;
    ULONG ValidDataMask;
    UCHAR Staging[64];
} KESTRANE_SERIAL_CONTEXT, *PKESTRANE_SERIAL_CONTEXT;

// ---------------------------------------------------------------------------
// Byte queues: count bytes from start, wrapping at size
// ---------------------------------------------------------------------------
typedef struct _SERIAL_BYTE_QUEUE {
    PUCHAR Buffer;
    ULONG Size;
    ULONG Count;
    ULONG Start;
} SERIAL_BYTE_QUEUE, *PSERIAL_BYTE_QUEUE;

// Copies min(asked, count) bytes out; the number copied.
ULONG KvrSerQueueCopyOut(PSERIAL_BYTE_QUEUE queue, PUCHAR out, ULONG asked);

// ---------------------------------------------------------------------------
// The port record (the device's context)
// ---------------------------------------------------------------------------
struct _SERIAL_DEVICE_EXTENSION {
    WDFDEVICE Device;
    WDFDRIVER Driver;
    SERIAL_CONFIG Config;
    WDFOBJECT Interrupt;
    VBC_BUS_RESOURCES_INTERFACE ResourcesInterface;
    VBC_BUS_HELPER_INTERFACE HelperInterface;
    ULONG ResourceCount;
    ULONGLONG ResourceHandle;
    PVBC_BUS_RESOURCE_DESCRIPTOR ResourceDescriptor;
    PUCHAR MappedBase;
    ULONG MappedLength;
    BOOLEAN FrameworkMapping;
    UNICODE_STRING DeviceName;
    WDFSTRING DeviceNameString;
    char PortName[128];
    BOOLEAN SymbolicLinkCreated, DeviceNameRetrieved, PortNameKnown, SerialCommWritten, Counted, PortOpen;
    WDFWAITLOCK OpenLock;

    // Queues and settings.
    WDFQUEUE DefaultQueue, ControlQueue, HoldingQueue, TxQueue, RxQueue;
    SERIAL_TIMEOUTS Timeouts;
    SERIAL_CHARS Chars;
    SERIAL_HANDFLOW HandFlow;
    ULONG BaudRate;
    SERIAL_LINE_CONTROL LineControl;
    SERIAL_COMMPROP Properties;
    ULONG QueueInSize, QueueOutSize;
    SERIAL_STATUS CommStatus;
    SERIALPERF_STATS StatsSnapshot;
    ULONG WaitMask;
    ULONG PurgeMask; // SERIAL_PURGE_RXCLEAR while a purge waits to clear after its abort (atomic)
    UCHAR ImmediateChar;
    ULONG ModemControl, ModemStatus, DtrRts;
    PIRP FlushIrp;

    // Data paths (under the interrupt lock unless said otherwise).
    SERIAL_BYTE_QUEUE Ring, ReadBuffer, WriteSource;
    WDFREQUEST TxRequest, RxRequest; // scope-serialised
    WDFTIMER IntervalTimer, TotalTimer, WriteTimer;
    LONGLONG IntervalDue, TotalDue;
    // When each timer's current run is due (interrupt time): a run of an
    // earlier start that was already on its way is recognised and ignored.
    ULONGLONG IntervalDeadline, TotalDeadline, WriteDeadline;
    ULONGLONG LastReceived; // interrupt time of the read's last character
    BOOLEAN ReadImmediate, SemiImmediate, IntervalActive;
    ULONG CompletionCount;
    BOOLEAN ReadDone; // the read ended: its status and count wait for a completer
    NTSTATUS ReadDoneStatus;
    BOOLEAN WriteDone;
    NTSTATUS WriteDoneStatus;
    ULONG WriteLength;
    ULONG ErrorWord, ErrorSnapshot;
    ULONG ActiveMask, CollectedEvents, ArmedEvents, ReportEvents;
    BOOLEAN WaitArmed, WaitCancelled, CompletedByMaskChange;
    UCHAR ImmediateToSend;
    BOOLEAN ImmediatePending;
    BOOLEAN RingMode;
    ULONG LastTransmitted;
    SERIALPERF_STATS Stats;
    WDFDPC WriteDpc, ReadDpc, ErrorDpc, WaitDpc, ImmediateDpc, IntervalDpc;

    // WMI.
    SERIAL_WMI_COMM_DATA WmiComm;
    SERIAL_WMI_HW_DATA WmiHw;
    SERIAL_WMI_PERF_DATA WmiPerf;
    UCHAR WmiSnapshot[128];

    SERIAL_UART_OPERATIONS Uart;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(SERIAL_DEVICE_EXTENSION, KvrSerExtension)

typedef struct _REQUEST_CONTEXT {
    ULONGLONG Information;
    ULONG Length;
    ULONG Kind;
    PVOID Buffer;
    ULONGLONG BufferLength;
    ULONG IoControlCode;
    PSERIAL_DEVICE_EXTENSION Extension;
} REQUEST_CONTEXT, *PREQUEST_CONTEXT;
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, KvrSerRequestContext)

typedef struct _SERIAL_INTERRUPT_CONTEXT {
    WDFDEVICE Device;
} SERIAL_INTERRUPT_CONTEXT;
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(SERIAL_INTERRUPT_CONTEXT, KvrSerInterruptContext)

// ---------------------------------------------------------------------------
// Debug print: "<port>: message" once the port name is known
// ---------------------------------------------------------------------------
void KvrSerPrint(PSERIAL_DEVICE_EXTENSION ext, ULONG level, ULONG category, PCSTR format, ...)
    __attribute__((format(printf, 4, 5)));
void KvrSerDumpBuffer(PSERIAL_DEVICE_EXTENSION ext, const UCHAR* buffer, size_t length);

// Runs fn under the port's interrupt lock; false when it could not run.
template <class F> bool KvrSerSync(PSERIAL_DEVICE_EXTENSION ext, F&& fn)
{
    auto thunk = [](WDFOBJECT, PVOID context) -> BOOLEAN {
        (*static_cast<std::remove_reference_t<F>*>(context))();
        return TRUE;
    };
    return ext->Interrupt != nullptr && VbcInterruptSynchronize(ext->Interrupt, thunk, &fn) != FALSE;
}

// driver.cpp
NTSTATUS VbcSerialGetConfigDefaults(PSERIAL_CONFIG config, WDFDRIVER driver);
EVT_WDF_DRIVER_DEVICE_ADD VbcSerialEvtDeviceAdd;
// device.cpp
EVT_WDF_DEVICE_PREPARE_HARDWARE VbcSerialEvtPrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE VbcSerialEvtReleaseHardware;
EVT_WDF_OBJECT_CONTEXT_CLEANUP VbcSerialEvtDeviceContextCleanup;
NTSTATUS VbcSerialCreateExternalName(PSERIAL_DEVICE_EXTENSION ext);
void VbcSerialCreateExternalNameCleanup(PSERIAL_DEVICE_EXTENSION ext);
NTSTATUS VbcSerialGetDosName(WDFDEVICE device, PWCHAR buffer, PULONG size);
// queue.cpp
NTSTATUS VbcSerialQueueInit(PSERIAL_DEVICE_EXTENSION ext);
NTSTATUS VbcSerialRequeueIoRequest(PSERIAL_DEVICE_EXTENSION ext, WDFREQUEST request);
void VbcSerialPreproccessInit(PWDFDEVICE_INIT init);
// openclose.cpp
NTSTATUS VbcSerialFileCreate(WDFDEVICE device);
void VbcSerialFileClose(WDFDEVICE device);
void VbcSerialGetProperties(PSERIAL_DEVICE_EXTENSION ext, PSERIAL_COMMPROP properties);
// ioctl.cpp
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL VbcSerialEvtIoDeviceControl;
EVT_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL VbcSerialEvtIoInternalDeviceControl;
// purge_flush.cpp
// Purges as the mask asks. A purge that aborts keeps the request and
// completes it once the queues it stopped take requests again (true); any
// other is done at once and the caller completes the request with *status.
bool VbcSerialPurge(PSERIAL_DEVICE_EXTENSION ext, ULONG mask, WDFREQUEST request, NTSTATUS* status);
void VbcSerialQueuePurge(PSERIAL_DEVICE_EXTENSION ext);
EVT_WDFDEVICE_WDM_IRP_PREPROCESS VbcSerialWdmFlush;
EVT_WDFDEVICE_WDM_IRP_PREPROCESS VbcSerialWdmQueryInformation;
EVT_WDFDEVICE_WDM_IRP_PREPROCESS VbcSerialWdmSetInformation;
// uart.cpp
NTSTATUS VbcKestraneSerialDeviceInit(PSERIAL_DEVICE_EXTENSION ext);
ULONG KvrSerReadRegister(PSERIAL_DEVICE_EXTENSION ext, ULONG offset);
void KvrSerWriteRegister(PSERIAL_DEVICE_EXTENSION ext, ULONG offset, ULONG value);
// isr.cpp
NTSTATUS VbcSerialInterruptInit(PSERIAL_DEVICE_EXTENSION ext);
NTSTATUS VbcSerialDeviceInterruptEnable(PSERIAL_DEVICE_EXTENSION ext);
void VbcSerialDeviceInterruptDisable(PSERIAL_DEVICE_EXTENSION ext);
BOOLEAN VbcKestraneSerialDeviceISR(WDFOBJECT interrupt, ULONG message);
// read.cpp (the interrupt-level parts run under the interrupt lock)
NTSTATUS VbcSerialTimerInit(PSERIAL_DEVICE_EXTENSION ext);
NTSTATUS VbcSerialDpcInit(PSERIAL_DEVICE_EXTENSION ext);
EVT_WDF_IO_QUEUE_IO_READ VbcSerialEvtIoRead;
void KvrSerStoreCharacter(PSERIAL_DEVICE_EXTENSION ext, UCHAR character);
void KvrSerErrorAbort(PSERIAL_DEVICE_EXTENSION ext);
// Lock held: ends the read in progress with what it received.
void KvrSerEndRead(PSERIAL_DEVICE_EXTENSION ext, NTSTATUS status);
// Lock held: empties the receive state (ring, or the read's bytes).
void KvrSerClearReceive(PSERIAL_DEVICE_EXTENSION ext);
void KvrSerCompleteFinishedRead(PSERIAL_DEVICE_EXTENSION ext);
void KvrSerStopReadTimers(PSERIAL_DEVICE_EXTENSION ext);
// write.cpp
EVT_WDF_IO_QUEUE_IO_WRITE VbcSerialEvtIoWrite;
// Interrupt level: the transmit service's copy-out of the write source.
ULONG KvrSerTakeWriteBytes(PSERIAL_DEVICE_EXTENSION ext, PUCHAR out, ULONG asked);
// Lock held: ends the write in progress with the bytes sent.
void KvrSerEndWrite(PSERIAL_DEVICE_EXTENSION ext, NTSTATUS status);
void KvrSerCompleteFinishedWrite(PSERIAL_DEVICE_EXTENSION ext);
// wait.cpp
void KvrSerSignalEvents(PSERIAL_DEVICE_EXTENSION ext, ULONG events); // lock held
void VbcSerialSetWaitMask(PSERIAL_DEVICE_EXTENSION ext, ULONG mask);
void VbcSerialSyncWaitOnMask(PSERIAL_DEVICE_EXTENSION ext);
void KvrSerWaitCancelStep(PSERIAL_DEVICE_EXTENSION ext);
void KvrSerImmediateCancelStep(PSERIAL_DEVICE_EXTENSION ext);
void KvrSerQueueImmediate(PSERIAL_DEVICE_EXTENSION ext, UCHAR character);
void KvrSerBuildCommStatus(PSERIAL_DEVICE_EXTENSION ext, SERIAL_STATUS* status);
EVT_WDF_DPC VbcSerialDpcCompleteWait;
EVT_WDF_DPC VbcSerialDpcCompleteImmediate;
// wmi.cpp
NTSTATUS VbcSerialWmiRegistration(PSERIAL_DEVICE_EXTENSION ext);
// uart.cpp, for the interrupt service
void KvrSerTransmitCharacters(PSERIAL_DEVICE_EXTENSION ext, ULONG count);
PUCHAR KvrSerStaging(PSERIAL_DEVICE_EXTENSION ext);
void KvrSerDisableTransmitEmpty(PSERIAL_DEVICE_EXTENSION ext);
// transfer.cpp
// Fills a request's context for the port.
PREQUEST_CONTEXT KvrSerInitRequestContext(WDFREQUEST request, PSERIAL_DEVICE_EXTENSION ext, ULONG kind, ULONG length,
                                          ULONG code);
// Takes a read or write: its context filled, the caller's buffer retrieved
// and the request marked cancelable. Null when it was completed here (port
// closed, zero length, no buffer, cancelled already).
PVOID KvrSerBeginTransfer(PSERIAL_DEVICE_EXTENSION ext, WDFREQUEST request, size_t length, WDF_REQUEST_TYPE kind,
                          PFN_WDF_REQUEST_CANCEL cancel);
// write.cpp: the write time-out and completion DPC
EVT_WDF_TIMER KvrSerWriteTimeout;
EVT_WDF_DPC KvrSerDpcCompleteWrite;
