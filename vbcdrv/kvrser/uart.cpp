// The UART layer: the operation table over the UART's registers, the baud
// divisor and line-control encodings.
#include "kvrser.h"

#include <initializer_list>

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(KESTRANE_SERIAL_CONTEXT, KvrSerUartContext)

namespace {

// Register offsets, added to MappedBase by KvrSerReadRegister and KvrSerWriteRegister.
constexpr ULONG kTxData = 0x00, kIntControl = 0x08, kIntStatus = 0x0C, kControl = 0x10, kFifoStatus = 0x14,
                kDivisor = 0x18;
// Interrupt-control enables: the transmit-empty, receive-data and transmit-half sources, plus a
// global enable.
constexpr ULONG kIntTxEmpty = 0x1, kIntRxData = 0x2, kIntTxHalf = 0x4, kIntGlobal = 0x8000;
// The pulse and FIFO-reset bits are ORed into ControlImage for one write and then dropped; Reset
// writes kUartReset on its own.
constexpr ULONG kPulse8 = 0x100, kPulse9 = 0x200, kTxFifoReset = 0x20000000u, kRxFifoReset = 0x40000000u,
                kUartReset = 0x80000000u;

// The UART's state lives in a context on the Layer object created by VbcKestraneSerialDeviceInit:
// register images, divisor, data mask and staging area.
PKESTRANE_SERIAL_CONTEXT Ctx(PSERIAL_DEVICE_EXTENSION ext) { return KvrSerUartContext(ext->Uart.Layer); }

// The operations called outside the interrupt lock (hardware preparation
// and release, open and close) change the context under it: the transmit
// service changes the interrupt-control image too and reads the valid-data
// mask. Without an interrupt no service routine runs: fn runs directly.
template <class F> void UnderInterruptLock(PSERIAL_DEVICE_EXTENSION ext, F&& fn)
{
    if (!KvrSerSync(ext, fn)) fn();
}

void WriteIntControl(PSERIAL_DEVICE_EXTENSION ext)
{
    // The register is written whole from the image, so every change to the enables has to go
    // through the image.
    KvrSerWriteRegister(ext, kIntControl, Ctx(ext)->InterruptControlImage);
}

// Lock held: sets and clears bits of the interrupt-control image and writes it.
void ChangeIntControl(PSERIAL_DEVICE_EXTENSION ext, ULONG set, ULONG clear)
{
    // Clear is applied after set, so a bit in both ends up cleared. Example: image 0x2 with set
    // kIntGlobal gives 0x8002.
    Ctx(ext)->InterruptControlImage = (Ctx(ext)->InterruptControlImage | set) & ~clear;
    WriteIntControl(ext);
}

void Pulse(PSERIAL_DEVICE_EXTENSION ext, ULONG bits)
{
    // The bits are asserted for a single write, then the control image is restored.
    KvrSerWriteRegister(ext, kControl, Ctx(ext)->ControlImage | bits);
    KvrSerWriteRegister(ext, kControl, Ctx(ext)->ControlImage);
}

NTSTATUS Reset(PSERIAL_DEVICE_EXTENSION ext)
{
    UnderInterruptLock(ext, [&] {
        // Zeroing the context afterwards drops Divisor to 0, so the next start picks the defaults.
        KvrSerWriteRegister(ext, kControl, kUartReset);
        RtlZeroMemory(Ctx(ext), sizeof(KESTRANE_SERIAL_CONTEXT));
    });
    return STATUS_SUCCESS;
}

void InterruptEnable(PSERIAL_DEVICE_EXTENSION ext)
{
    UnderInterruptLock(ext, [&] { ChangeIntControl(ext, kIntGlobal, 0); });
}

void InterruptDisable(PSERIAL_DEVICE_EXTENSION ext)
{
    UnderInterruptLock(ext, [&] { ChangeIntControl(ext, 0, kIntGlobal); });
}

// Lock held: the line at its divisor and control image, both FIFOs reset,
// the receive and global interrupts on.
NTSTATUS StartLocked(PSERIAL_DEVICE_EXTENSION ext)
{
    PKESTRANE_SERIAL_CONTEXT c = Ctx(ext);
    // Defaults for a context never configured. ControlImage 3 is 8-bit characters in
    // SetLineControl's encoding (8 - 5), with no parity or stop-bit bits set. clock/153600 =
    // clock/(16 × 9600) is the 9600-baud divisor; for example, a ClockRate of 1,843,200 gives 12.
    if (c->Divisor == 0) {
        c->ControlImage = 3;
        c->ValidDataMask = 0xFF;
        c->Divisor = ext->Config.ClockRate / 153600;
    }
    // A divisor of 0 stops the line: the port could never move a byte.
    if (c->Divisor == 0) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: ClockRate %u gives no divisor\n",
                    "VbcKestraneSerialDeviceStart", ext->Config.ClockRate);
        return STATUS_INVALID_DEVICE_STATE;
    }
    KvrSerWriteRegister(ext, kDivisor, c->Divisor);
    // Each reset or pulse bit goes out in its own write over the control image, and the plain
    // image is restored afterwards.
    for (ULONG bit : {kTxFifoReset, kRxFifoReset, kPulse8, kPulse9})
        KvrSerWriteRegister(ext, kControl, c->ControlImage | bit);
    KvrSerWriteRegister(ext, kControl, c->ControlImage);
    // Receive-data is enabled before the global enable.
    ChangeIntControl(ext, kIntRxData, 0);
    ChangeIntControl(ext, kIntGlobal, 0);
    return STATUS_SUCCESS;
}

NTSTATUS Start(PSERIAL_DEVICE_EXTENSION ext)
{
    NTSTATUS status = STATUS_SUCCESS;
    UnderInterruptLock(ext, [&] { status = StartLocked(ext); });
    return status;
}

void Stop(PSERIAL_DEVICE_EXTENSION ext)
{
    UnderInterruptLock(ext, [&] {
        // The global enable is dropped first, then each source.
        ChangeIntControl(ext, 0, kIntGlobal);
        ChangeIntControl(ext, 0, kIntTxEmpty | kIntRxData | kIntTxHalf);
    });
}

void TransmitStart(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcKestraneSerialDeviceTransmitStart";
    // The status registers are read only when verbose UART output would print them.
    if (VbcDebugPasses(VBC_DBG_VERBOSE, SER_DBG_UART)) {
        ULONG fifo = KvrSerReadRegister(ext, kFifoStatus);
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_UART, "%s: Status (0x%08X)%s%s TxFifoLevel = %d RxFifoLevel = %d\n",
                    self, fifo, (fifo & 0x8000) ? " Tx Fifo Overrun" : "",
                    (fifo & 0x80000000u) ? " Rx Fifo Overrun" : "", static_cast<int>(fifo & 0xFF),
                    static_cast<int>((fifo >> 16) & 0xFF));
        ULONG is = KvrSerReadRegister(ext, kIntStatus);
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_UART, "%s: Interrupt Status (0x%08X)%s%s%s%s%s%s\n", self, is,
                    (is & 1) ? " TxEmpty asserted" : "", (is & 2) ? " RxData asserted" : "",
                    (is & 4) ? " TxHalf asserted" : "", (is & 0x10000) ? " TxEmpty pending" : "",
                    (is & 0x20000) ? " RxData pending" : "", (is & 0x40000) ? " TxHalf pending" : "");
    }
    // Enables the transmit-empty source in the image; KvrSerDisableTransmitEmpty clears it again.
    Ctx(ext)->InterruptControlImage |= kIntTxEmpty;
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_UART, "%s: setting KST_SERIAL_OFFSET_INT_CTRL to 0x%08X\n", self,
                Ctx(ext)->InterruptControlImage);
    WriteIntControl(ext);
}

// Lock held, as for TransmitStart.
void TransmitAbort(PSERIAL_DEVICE_EXTENSION ext)
{
    // Both transmit sources go off before the transmit FIFO is reset.
    ChangeIntControl(ext, 0, kIntTxEmpty | kIntTxHalf);
    Pulse(ext, kTxFifoReset);
}

void ReceiveStart(PSERIAL_DEVICE_EXTENSION ext)
{
    // Receive needs no register work here, since StartLocked already enabled the receive-data
    // source.
    KvrSerPrint(ext, VBC_DBG_ENTRY, SER_DBG_UART, "%s\n", "VbcKestraneSerialDeviceReceiveStart");
}

NTSTATUS GetParameter(PSERIAL_DEVICE_EXTENSION ext, ULONG number)
{
    // Nothing is read back from the hardware, and every parameter number succeeds.
    KvrSerPrint(ext, VBC_DBG_ENTRY, SER_DBG_UART, "%s(%u)\n", "VbcKestraneSerialDeviceGetParameter", number);
    return STATUS_SUCCESS;
}

// Baud rate: a new divisor, the stored rate following the achieved one when
// it is more than 1 % away. Sets *reconfigure for a new divisor.
NTSTATUS SetBaud(PSERIAL_DEVICE_EXTENSION ext, bool* reconfigure)
{
    static const char* const self = "VbcKestraneSerialDeviceSetParameter";
    PKESTRANE_SERIAL_CONTEXT c = Ctx(ext);
    // A rate of 0 is taken as 9600 and stored.
    if (ext->BaudRate == 0) ext->BaudRate = 9600;
    ULONG clock = ext->Config.ClockRate;
    // A clock/16 below the rate would make the divisor 0. Example: a ClockRate of 1,843,200 allows
    // up to 115,200.
    if ((clock >> 4) < ext->BaudRate) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: %d baud is out of range\n", self,
                    static_cast<int>(ext->BaudRate));
        return STATUS_INVALID_PARAMETER;
    }
    ULONG requested = ext->BaudRate;
    // Both divisions truncate. Example with ClockRate 1,843,200: 19,200 gives divisor 6 and
    // achieves 19,200, while 100,000 gives divisor 1 and achieves 115,200.
    ULONG divisor = clock / (16u * requested);
    ULONG achieved = clock / (16u * divisor);
    if (divisor != c->Divisor) {
        c->Divisor = divisor;
        *reconfigure = true;
        KvrSerPrint(ext, achieved == requested ? VBC_DBG_INFO : VBC_DBG_WARNING, SER_DBG_UART,
                    "%s: Baudrate %d (%d) from divisor %d\n", self, static_cast<int>(requested),
                    static_cast<int>(achieved), static_cast<int>(divisor));
    }
    // The rule holds for an unchanged divisor too: the stored rate is what
    // the line runs at within 1 %.
    LONGLONG deviation = (static_cast<LONGLONG>(achieved) - requested) * 100 / static_cast<LONGLONG>(requested);
    // Continuing the example, (115,200 - 100,000) × 100 / 100,000 = 15, so 115,200 is stored. The
    // percentage is truncated toward zero.
    if (deviation > 1 || deviation < -1) ext->BaudRate = achieved;
    return STATUS_SUCCESS;
}

NTSTATUS SetLineControl(PSERIAL_DEVICE_EXTENSION ext, bool* reconfigure)
{
    static const char* const self = "VbcKestraneSerialDeviceSetParameter";
    const SERIAL_LINE_CONTROL& lc = ext->LineControl;
    // Only word lengths 5 to 8 are accepted. The image's low bits hold WordLength - 5, and the
    // mask keeps that many data bits; for example, 7 bits give 2 and 0x7F.
    if (lc.WordLength < 5 || lc.WordLength > 8) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: Invalid character length %d\n", self, lc.WordLength);
        return STATUS_INVALID_PARAMETER;
    }
    ULONG image = lc.WordLength - 5u;
    ULONG mask = 0xFFu >> (8 - lc.WordLength);
    static const ULONG kParityBits[] = {0, 0x10, 0x14, 0x18, 0x1C};
    static const ULONG kWmiParity[] = {0, 1, 2, 4, 3};
    ULONG parity = lc.Parity;
    // An out-of-range parity is logged and treated as index 0 rather than failing.
    if (parity > 4) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: 0x%X is not a valid parity setting\n", self, lc.Parity);
        parity = 0;
    }
    image |= kParityBits[parity];
    // 1.5 stop bits only go with 5-bit characters, 2 only with 6 to 8, and nothing above
    // STOP_BITS_2 is accepted. Any error returns before the context or WMI data change.
    if (lc.StopBits == STOP_BITS_1_5 && lc.WordLength != 5) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: 1.5 stop bits not valid with %d bit characters\n", self,
                    lc.WordLength);
        return STATUS_INVALID_PARAMETER;
    }
    if (lc.StopBits == STOP_BITS_2 && lc.WordLength == 5) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: 2 stop bits not valid with %d bit characters\n", self,
                    lc.WordLength);
        return STATUS_INVALID_PARAMETER;
    }
    if (lc.StopBits > STOP_BITS_2) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: 0x%X is not a valid StopBits setting\n", self, lc.StopBits);
        return STATUS_INVALID_PARAMETER;
    }
    // 1.5 and 2 stop bits each set one image bit; one stop bit sets none.
    image |= lc.StopBits == STOP_BITS_1_5 ? 0x20u : lc.StopBits == STOP_BITS_2 ? 0x40u : 0u;
    PKESTRANE_SERIAL_CONTEXT c = Ctx(ext);
    bool changed = false;
    UnderInterruptLock(ext, [&] { // WMI queries copy these; the transmit service masks with the mask
        ext->WmiComm.BitsPerByte = lc.WordLength;
        ext->WmiComm.Parity = kWmiParity[parity];
        ext->WmiComm.StopBits = lc.StopBits;
        // The change is judged against the stored image and mask, under the same lock as the
        // writes.
        changed = image != c->ControlImage || mask != c->ValidDataMask;
        c->ControlImage = image;
        c->ValidDataMask = mask;
    });
    // Only a changed image or mask asks for a reconfigure.
    if (changed) {
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_UART, "%s: ShadowSerialControl 0x%08X, ValidDataMask 0x%08X\n", self,
                    image, mask);
        *reconfigure = true;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Reconfigure(PSERIAL_DEVICE_EXTENSION ext)
{
    PKESTRANE_SERIAL_CONTEXT c = Ctx(ext);
    // 0x60000300 is kTxFifoReset | kRxFifoReset | kPulse8 | kPulse9, asserted together for one
    // write before the image is restored.
    bool ran = KvrSerSync(ext, [&] {
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_UART, "%s: baud register->0x%08X(%d)\n",
                    "VbcKestraneSerialSyncReconfigure", c->Divisor, static_cast<int>(c->Divisor));
        KvrSerWriteRegister(ext, kDivisor, c->Divisor);
        KvrSerWriteRegister(ext, kControl, c->ControlImage | 0x60000300u);
        KvrSerWriteRegister(ext, kControl, c->ControlImage);
    });
    // Unlike UnderInterruptLock, there is no direct fallback. If KvrSerSync doesn't run the
    // routine, nothing is written and STATUS_INTERNAL_ERROR is returned.
    if (ran) return STATUS_SUCCESS;
    KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: VbcKestraneSerialSyncReconfigure failed\n",
                "VbcKestraneSerialDeviceSetParameter");
    return STATUS_INTERNAL_ERROR;
}

// Only baud rate and line control reach the hardware, through Reconfigure and only when the setter
// reported a change. Unknown numbers fail.
NTSTATUS SetParameter(PSERIAL_DEVICE_EXTENSION ext, ULONG number)
{
    bool reconfigure = false;
    NTSTATUS status = STATUS_SUCCESS;
    switch (number) {
    case SERIAL_PARAM_BAUD:
        status = SetBaud(ext, &reconfigure);
        break;
    case SERIAL_PARAM_LINE_CONTROL:
        status = SetLineControl(ext, &reconfigure);
        break;
    case SERIAL_PARAM_MODEM_CONTROL:
    case SERIAL_PARAM_MODEM_STATUS:
    case SERIAL_PARAM_DTRRTS:
    case SERIAL_PARAM_HANDFLOW:
    case SERIAL_PARAM_CHARS:
        return STATUS_SUCCESS; // stored only
    default:
        return STATUS_INVALID_PARAMETER;
    }
    if (NT_SUCCESS(status) && reconfigure) status = Reconfigure(ext);
    return status;
}

} // namespace

ULONG KvrSerReadRegister(PSERIAL_DEVICE_EXTENSION ext, ULONG offset)
{
    // Without a mapped base, reads return 0 and writes are dropped, so no register I/O happens.
    if (ext->MappedBase == nullptr) return 0;
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(ext->MappedBase + offset));
}

void KvrSerWriteRegister(PSERIAL_DEVICE_EXTENSION ext, ULONG offset, ULONG value)
{
    if (ext->MappedBase == nullptr) return;
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(ext->MappedBase + offset), value);
}

// The transmit service's register writes (interrupt level): at most 64
// characters from the staging area, each masked to the word length.
void KvrSerTransmitCharacters(PSERIAL_DEVICE_EXTENSION ext, ULONG count)
{
    PKESTRANE_SERIAL_CONTEXT c = Ctx(ext);
    // Each character is masked by ValidDataMask, so with 7-bit words 0xC1 goes out as 0x41.
    for (ULONG i = 0; i < count; ++i) KvrSerWriteRegister(ext, kTxData, c->Staging[i] & c->ValidDataMask);
}

// The staging area in the UART context, which KvrSerTransmitCharacters sends from.
PUCHAR KvrSerStaging(PSERIAL_DEVICE_EXTENSION ext) { return Ctx(ext)->Staging; }

// Clears only the transmit-empty enable, keeping the image in step with the register.
void KvrSerDisableTransmitEmpty(PSERIAL_DEVICE_EXTENSION ext) { ChangeIntControl(ext, 0, kIntTxEmpty); }

NTSTATUS VbcKestraneSerialDeviceInit(PSERIAL_DEVICE_EXTENSION ext)
{
    // Fills the operation table, then creates the device-owned Layer object that carries the UART
    // context. On failure Layer is null and the status is returned. Most operations reach the
    // context through Layer.
    SERIAL_UART_OPERATIONS& ops = ext->Uart;
    ops.Reset = Reset;
    ops.Start = Start;
    ops.Stop = Stop;
    ops.Isr = VbcKestraneSerialDeviceISR;
    ops.InterruptEnable = InterruptEnable;
    ops.InterruptDisable = InterruptDisable;
    ops.TransmitStart = TransmitStart;
    ops.TransmitAbort = TransmitAbort;
    ops.ReceiveStart = ReceiveStart;
    ops.GetParameter = GetParameter;
    ops.SetParameter = SetParameter;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, KESTRANE_SERIAL_CONTEXT);
    attributes.ParentObject = ext->Device;
    NTSTATUS status = WdfObjectCreate(&attributes, &ops.Layer);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_UART, "%s: failed to allocate object - %s\n",
                    "VbcKestraneSerialDeviceInit", VbcCommonStrFromStatus(status));
        ops.Layer = nullptr;
    }
    return status;
}
