// The port's bus interrupt and its service routine.
#include "kvrser.h"

namespace {

// Register offsets in the mapped block: receive data, interrupt status and FIFO status.
constexpr ULONG kRxData = 0x04, kIntStatus = 0x0C, kFifoStatus = 0x14;
// Status bits on one receive entry; the character itself is the entry's low byte.
constexpr ULONG kEntryBreak = 0x100, kEntryFraming = 0x200, kEntryParity = 0x400;

// Finds the device behind the bus interrupt and forwards to the UART layer's service routine.
// Without a device, the interrupt is not claimed.
BOOLEAN IsrThunk(WDFOBJECT interrupt, ULONG message)
{
    PVBC_INTERRUPT_CONTEXT context = VbcInterruptGetContext(interrupt);
    if (context == nullptr || context->Device == nullptr) return FALSE;
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(context->Device);
    return ext->Uart.Isr(interrupt, message);
}

// Stores a replacement character while the port is open.
bool StoreReplacement(PSERIAL_DEVICE_EXTENSION ext, ULONG flowBit, UCHAR character)
{
    // Nothing is stored unless the matching replacement bit is set in FlowReplace and the port is
    // open.
    if ((ext->HandFlow.FlowReplace & flowBit) == 0 || !ext->PortOpen) return false;
    KvrSerStoreCharacter(ext, character);
    return true;
}

// One entry with a break or an error.
void ReceiveError(PSERIAL_DEVICE_EXTENSION ext, ULONG entry)
{
    bool stored = false;
    ULONG events = 0;
    // A break entry counts only as a break; its parity and framing bits are not examined.
    if (entry & kEntryBreak) {
        ext->ErrorWord |= SERIAL_ERROR_BREAK;
        stored = StoreReplacement(ext, SERIAL_BREAK_CHAR, ext->Chars.BreakChar);
        events |= SERIAL_EV_BREAK;
    } else {
        if (entry & kEntryParity) {
            ++ext->Stats.ParityErrorCount;
            ++ext->WmiPerf.ParityErrorCount;
            ext->ErrorWord |= SERIAL_ERROR_PARITY;
            stored |= StoreReplacement(ext, SERIAL_ERROR_CHAR, ext->Chars.ErrorChar);
        }
        if (entry & kEntryFraming) {
            ++ext->Stats.FrameErrorCount;
            ++ext->WmiPerf.FrameErrorCount;
            ext->ErrorWord |= SERIAL_ERROR_FRAMING;
            // An entry with both parity and framing errors can store the error character twice.
            stored |= StoreReplacement(ext, SERIAL_ERROR_CHAR, ext->Chars.ErrorChar);
        }
        events |= SERIAL_EV_ERR;
    }
    KvrSerErrorAbort(ext);
    KvrSerSignalEvents(ext, events);
    if (!stored && ext->ErrorWord != 0) KvrSerErrorAbort(ext);
}

BOOLEAN ReceiveService(PSERIAL_DEVICE_EXTENSION ext)
{
    // Bits 16 to 23 of FIFO status give the receive entry count, so 0x00050010 gives 5. With none,
    // the interrupt is not claimed for receive.
    ULONG n = (KvrSerReadRegister(ext, kFifoStatus) >> 16) & 0xFF;
    if (n == 0) return FALSE;
    for (ULONG i = 0; i < n; ++i) {
        ULONG entry = KvrSerReadRegister(ext, kRxData);
        if ((entry & (kEntryBreak | kEntryFraming | kEntryParity)) == 0)
            KvrSerStoreCharacter(ext, static_cast<UCHAR>(entry));
        else
            ReceiveError(ext, entry);
    }
    return TRUE;
}

BOOLEAN TransmitService(PSERIAL_DEVICE_EXTENSION ext)
{
    // The low byte bounds how many bytes are sent, capped at 64, so 0x00050010 gives 16. The
    // result only says whether that byte was nonzero.
    ULONG level = KvrSerReadRegister(ext, kFifoStatus) & 0xFF;
    BOOLEAN result = level != 0 ? TRUE : FALSE;
    // A pending immediate character goes out before any write data.
    if (ext->ImmediatePending) {
        if (level == 0) return result; // sent at the next transmit interrupt
        KvrSerStaging(ext)[0] = ext->ImmediateToSend;
        KvrSerTransmitCharacters(ext, 1);
        ext->ImmediatePending = FALSE;
        // Queued only after the byte has been handed to the transmitter and the pending flag
        // cleared.
        WdfDpcEnqueue(ext->ImmediateDpc);
        ext->LastTransmitted = 1;
        return result;
    }
    if (ext->WriteSource.Count != 0) {
        ULONG n = KvrSerTakeWriteBytes(ext, KvrSerStaging(ext), level < 64 ? level : 64);
        KvrSerTransmitCharacters(ext, n);
        ext->LastTransmitted = n;
        // While the write holds bytes the transmit-empty interrupt stays on:
        // an empty FIFO will ask again.
        return result;
    }
    // With no bytes left, a write still in progress is ended with success, and the transmit-empty
    // interrupt is turned off.
    if (ext->WriteSource.Buffer != nullptr) KvrSerEndWrite(ext, STATUS_SUCCESS);
    KvrSerDisableTransmitEmpty(ext);
    ext->LastTransmitted = 0;
    return result;
}

} // namespace

BOOLEAN VbcKestraneSerialDeviceISR(WDFOBJECT interrupt, ULONG)
{
    PVBC_INTERRUPT_CONTEXT context = VbcInterruptGetContext(interrupt);
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(context->Device);
    // Before the registers are mapped nothing can be read, so the interrupt is not claimed.
    if (ext->MappedBase == nullptr) return FALSE;
    ULONG status = KvrSerReadRegister(ext, kIntStatus);
    BOOLEAN handled = FALSE;
    // Bit 1 selects receive, and bits 0 and 2 select transmit. Both can be serviced in one call,
    // and the interrupt is claimed if either reports work.
    if (status & 0x2) handled |= ReceiveService(ext);
    if (status & 0x5) handled |= TransmitService(ext);
    return handled;
}

NTSTATUS VbcSerialInterruptInit(PSERIAL_DEVICE_EXTENSION ext)
{
    VBC_INTERRUPT_CONFIG config;
    RtlZeroMemory(&config, sizeof config);
    config.Size = sizeof config;
    config.EvtInterruptIsr = IsrThunk;
    NTSTATUS status = VbcInterruptCreate(ext->Device, &config, &ext->Interrupt);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_INTERRUPT, "%s: VbcInterruptCreate failed with 0x%08X\n",
                    "VbcSerialInterruptInit", status);
        // Left null on failure, so no stale handle remains in the extension.
        ext->Interrupt = nullptr;
    }
    return status;
}

NTSTATUS VbcSerialDeviceInterruptEnable(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialDeviceInterruptEnable";
    NTSTATUS status = VbcEnableBusInterrupt(ext->Interrupt);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_INTERRUPT, "%s: pFnVbcBusIsrEnable returned 0x%08X\n", self, status);
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_INTERRUPT, "%s: VbcEnableBusInterrupt returned %s\n", self,
                    VbcCommonStrFromStatus(status));
    }
    // UART interrupts are turned on only for an open port, even when the bus enable failed. The
    // status returned is the bus one.
    if (ext->PortOpen) ext->Uart.InterruptEnable(ext);
    return status;
}

void VbcSerialDeviceInterruptDisable(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialDeviceInterruptDisable";
    // The reverse of enabling: UART interrupts go off first, then the bus interrupt.
    ext->Uart.InterruptDisable(ext);
    NTSTATUS status = VbcDisableBusInterrupt(ext->Interrupt);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_INTERRUPT, "%s: pFnVbcBusIsrDisable returned 0x%08X\n", self, status);
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_INTERRUPT, "%s: VbcDisableBusInterrupt returned %s\n", self,
                    VbcCommonStrFromStatus(status));
    }
}
