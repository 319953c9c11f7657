// The serial-port records and control codes beyond those the COMM calls
// send (serial_ioctl.h): the documented values, our own declarations.
#pragma once

#include "kmdf/wdf.h"
#include "serial_ioctl.h"

// Builds a buffered, any-access control code of the serial device type from a function number.
#define KVRSER_SERIAL_CTL(function) CTL_CODE(FILE_DEVICE_SERIAL_PORT, function, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_SERIAL_IMMEDIATE_CHAR KVRSER_SERIAL_CTL(6)
#define IOCTL_SERIAL_XOFF_COUNTER KVRSER_SERIAL_CTL(28)
#define IOCTL_SERIAL_GET_PROPERTIES KVRSER_SERIAL_CTL(29)
#define IOCTL_SERIAL_GET_DTRRTS KVRSER_SERIAL_CTL(30)
#define IOCTL_SERIAL_LSRMST_INSERT KVRSER_SERIAL_CTL(31)
#define IOCTL_SERIAL_CONFIG_SIZE KVRSER_SERIAL_CTL(32)
#define IOCTL_SERIAL_GET_STATS KVRSER_SERIAL_CTL(35)
#define IOCTL_SERIAL_CLEAR_STATS KVRSER_SERIAL_CTL(36)
#define IOCTL_SERIAL_GET_MODEM_CONTROL KVRSER_SERIAL_CTL(37)
#define IOCTL_SERIAL_SET_MODEM_CONTROL KVRSER_SERIAL_CTL(38)
#define IOCTL_SERIAL_SET_FIFO_CONTROL KVRSER_SERIAL_CTL(39)

// Function numbers 1 to 4 give the same values as any other code built here from those numbers, so
// these can't share a dispatch switch with them.
#define IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE KVRSER_SERIAL_CTL(1)
#define IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE KVRSER_SERIAL_CTL(2)
#define IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS KVRSER_SERIAL_CTL(3)
#define IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS KVRSER_SERIAL_CTL(4)

// Raw codes, not built with KVRSER_SERIAL_CTL.
#define CDA_IOCTL_EVENT_DISABLE 0xCDA0B388u
#define CDA_IOCTL_EVENT_ENABLE 0xCDA0B38Cu

// Wait-mask events.
#define SERIAL_EV_RXCHAR 0x0001u
// RXCHAR is signalled for every stored character, and RXFLAG as well for the event character
// (KvrSerStoreCharacter).
#define SERIAL_EV_RXFLAG 0x0002u
#define SERIAL_EV_TXEMPTY 0x0004u
#define SERIAL_EV_BREAK 0x0040u
#define SERIAL_EV_ERR 0x0080u

// The fixed fields end at byte 62. ProvChar starts a trailing wide-character area, and alignment
// pads the record to 64 bytes.
typedef struct _SERIAL_COMMPROP {
    USHORT PacketLength;
    USHORT PacketVersion;
    ULONG ServiceMask;
    ULONG Reserved1;
    ULONG MaxTxQueue;
    ULONG MaxRxQueue;
    ULONG MaxBaud;
    ULONG ProvSubType;
    ULONG ProvCapabilities;
    ULONG SettableParams;
    ULONG SettableBaud;
    USHORT SettableData;
    USHORT SettableStopParity;
    ULONG CurrentTxQueue;
    ULONG CurrentRxQueue;
    ULONG ProvSpec1;
    ULONG ProvSpec2;
    WCHAR ProvChar[1];
} SERIAL_COMMPROP, *PSERIAL_COMMPROP;

// Six ULONG counters make 24 bytes, and the WMI performance block reuses this layout.
typedef struct _SERIALPERF_STATS {
    ULONG ReceivedCount;
    ULONG TransmittedCount;
    ULONG FrameErrorCount;
    ULONG SerialOverrunErrorCount;
    ULONG BufferOverrunErrorCount;
    ULONG ParityErrorCount;
} SERIALPERF_STATS, *PSERIALPERF_STATS;

// 20 bytes of timeouts and 16 of flow control, plus the two FIFO ULONGs, make 44 bytes.
typedef struct _SERIAL_BASIC_SETTINGS {
    SERIAL_TIMEOUTS Timeouts;
    SERIAL_HANDFLOW HandFlow;
    ULONG RxFifo;
    ULONG TxFifo;
} SERIAL_BASIC_SETTINGS, *PSERIAL_BASIC_SETTINGS;

// The WMI data blocks.
typedef struct _SERIAL_WMI_COMM_DATA {
    // The BOOLEAN after Parity is padded out to offset 16. The eight ULONGs from StopBits then end
    // at 48, and the thirteen BOOLEANs at 61, padded to 64.
    ULONG BaudRate;
    ULONG BitsPerByte;
    ULONG Parity;
    BOOLEAN ParityCheckEnable;
    ULONG StopBits;
    ULONG XoffCharacter;
    ULONG XoffXmitThreshold;
    ULONG XonCharacter;
    ULONG XonXmitThreshold;
    ULONG MaximumBaudRate;
    ULONG MaximumOutputBufferSize;
    ULONG MaximumInputBufferSize;
    BOOLEAN Support16BitMode;
    BOOLEAN SupportDTRDSR;
    BOOLEAN SupportIntervalTimeouts;
    BOOLEAN SupportParityCheck;
    BOOLEAN SupportRTSCTS;
    BOOLEAN SupportXonXoff;
    BOOLEAN SettableBaudRate;
    BOOLEAN SettableDataBits;
    BOOLEAN SettableFlowControl;
    BOOLEAN SettableParity;
    BOOLEAN SettableParityCheck;
    BOOLEAN SettableStopBits;
    BOOLEAN IsBusy;
} SERIAL_WMI_COMM_DATA, *PSERIAL_WMI_COMM_DATA;

// Each ULONGLONG sits at an 8-byte boundary (offsets 16 and 32), giving 40 bytes.
typedef struct _SERIAL_WMI_HW_DATA {
    ULONG IrqNumber;
    ULONG IrqVector;
    ULONG IrqLevel;
    ULONG Reserved0;
    ULONGLONG IrqAffinity;
    ULONG InterruptType;
    ULONG Reserved1;
    ULONGLONG BaseIOAddress;
} SERIAL_WMI_HW_DATA, *PSERIAL_WMI_HW_DATA;

// The performance block has the statistics' layout.
typedef SERIALPERF_STATS SERIAL_WMI_PERF_DATA, *PSERIAL_WMI_PERF_DATA;

// These asserts fix each record's size, so any field change that moves a layout fails the build.
static_assert(sizeof(SERIAL_COMMPROP) == 64);
static_assert(sizeof(SERIALPERF_STATS) == 24);
static_assert(sizeof(SERIAL_STATUS) == 20);
static_assert(sizeof(SERIAL_BASIC_SETTINGS) == 44);
static_assert(sizeof(SERIAL_TIMEOUTS) == 20 && sizeof(SERIAL_HANDFLOW) == 16 && sizeof(SERIAL_CHARS) == 6);
static_assert(sizeof(SERIAL_LINE_CONTROL) == 3);
static_assert(sizeof(SERIAL_WMI_COMM_DATA) == 64);
static_assert(sizeof(SERIAL_WMI_HW_DATA) == 40);
static_assert(sizeof(SERIAL_WMI_PERF_DATA) == 24);
