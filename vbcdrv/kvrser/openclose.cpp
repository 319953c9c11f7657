// Opening and closing the port.
#include "kvrser.h"

namespace {

// Lock held: the state an open starts from.
void ResetPortState(PSERIAL_DEVICE_EXTENSION ext)
{
    // Counters, event masks, errors and the read and write sources are all cleared, so nothing
    // from the previous open reaches the interrupt service. The ring itself is set by the caller
    // just after this, under the same lock.
    ext->ActiveMask = ext->CollectedEvents = ext->ArmedEvents = ext->ReportEvents = 0;
    ext->WaitArmed = ext->WaitCancelled = ext->CompletedByMaskChange = FALSE;
    ext->ImmediatePending = FALSE;
    ext->ErrorWord = ext->ErrorSnapshot = 0;
    ext->RingMode = TRUE;
    RtlZeroMemory(&ext->Stats, sizeof ext->Stats);
    RtlZeroMemory(&ext->WmiComm, sizeof ext->WmiComm);
    RtlZeroMemory(&ext->WmiHw, sizeof ext->WmiHw);
    RtlZeroMemory(&ext->WmiPerf, sizeof ext->WmiPerf);
    RtlZeroMemory(&ext->ReadBuffer, sizeof ext->ReadBuffer);
    RtlZeroMemory(&ext->WriteSource, sizeof ext->WriteSource);
    ext->ReadDone = ext->WriteDone = FALSE;
    ext->CompletionCount = 0;
    ext->LastTransmitted = 0;
}

// Lock held: the settings of a new open.
void DefaultSettings(PSERIAL_DEVICE_EXTENSION ext)
{
    ext->RxRequest = ext->TxRequest = nullptr;
    ext->FlushIrp = nullptr;
    ext->ReadImmediate = ext->SemiImmediate = ext->IntervalActive = FALSE;
    ext->IntervalDue = ext->TotalDue = 0;
    RtlZeroMemory(&ext->Timeouts, sizeof ext->Timeouts);
    // ReadIntervalTimeout of MAXDWORD with the other read time-outs zero is the standard serial
    // setting for a read that returns at once with whatever is already buffered.
    ext->Timeouts.ReadIntervalTimeout = MAXDWORD;
    RtlZeroMemory(&ext->Chars, sizeof ext->Chars);
    RtlZeroMemory(&ext->HandFlow, sizeof ext->HandFlow);
    ext->BaudRate = 9600;
    // New opens start at 9600 baud with 8 data bits, no parity and one stop bit. OpenLocked pushes
    // baud and line control to the UART after Start.
    ext->LineControl = {STOP_BIT_1, NO_PARITY, 8};
    ext->ModemControl = ext->ModemStatus = ext->DtrRts = 0;
    ext->WaitMask = 0;
}

// Detaches the ring under the interrupt lock (no service routine can hold
// it afterwards) and frees it.
void FreeRing(PSERIAL_DEVICE_EXTENSION ext)
{
    // The ring is copied out and zeroed under the lock, then freed outside it. When the lock
    // cannot be taken, the buffer stays in ext->Ring.
    SERIAL_BYTE_QUEUE ring{};
    if (!KvrSerSync(ext, [&] {
            ring = ext->Ring;
            RtlZeroMemory(&ext->Ring, sizeof ext->Ring);
        }))
        return; // left to device clean-up
    if (ring.Buffer != nullptr) ExFreePoolWithTag(ring.Buffer, KVRSER_RX_TAG);
}

NTSTATUS OpenLocked(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialFileCreate";
    // Only one open at a time; a second create fails with STATUS_DEVICE_BUSY until the first
    // handle closes.
    if (ext->PortOpen) {
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_OPEN, "%s: port already open\n", self);
        return STATUS_DEVICE_BUSY;
    }
    // The ring is allocated before the interrupt lock is taken. Its size comes from
    // Config.RxBufferSize.
    auto ring = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, ext->Config.RxBufferSize, KVRSER_RX_TAG));
    if (ring == nullptr) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_OPEN, "%s: ExAllocatePoolWithTag failed\n", self);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KvrSerSync(ext, [&] {
        ResetPortState(ext);
        DefaultSettings(ext); // the characters, flow and read modes the interrupt service reads
        ext->Ring = {ring, ext->Config.RxBufferSize, 0, 0};
    });
    // With TRUE this waits until the device is powered and keeps it out of idle while the port is
    // open. Every later exit balances it with WdfDeviceResumeIdle, here when Start fails and in
    // VbcSerialFileClose.
    NTSTATUS status = WdfDeviceStopIdle(ext->Device, TRUE);
    if (NT_SUCCESS(status)) {
        KvrSerSync(ext, [&] { // the interrupt service reads both
            ext->PortOpen = TRUE;
            ext->WmiComm.IsBusy = TRUE;
        });
        // Start runs only after PortOpen is set under the lock, so the interrupt service already
        // sees an open port when the UART begins to interrupt.
        NTSTATUS started = ext->Uart.Start(ext);
        if (NT_SUCCESS(started)) {
            ext->Uart.SetParameter(ext, SERIAL_PARAM_BAUD);
            ext->Uart.SetParameter(ext, SERIAL_PARAM_LINE_CONTROL);
            KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_OPEN, "%s: port opened OK\n", self);
            return STATUS_SUCCESS;
        }
        WdfDeviceResumeIdle(ext->Device);
        status = started;
    }
    // Both a stop-idle failure and a Start failure end here: the UART is stopped, the ring freed
    // and the open flags cleared, so the next create starts from the same closed state.
    KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_OPEN, "%s: port open failed\n", self);
    ext->Uart.Stop(ext);
    FreeRing(ext);
    KvrSerSync(ext, [&] {
        ext->PortOpen = FALSE;
        ext->WmiComm.IsBusy = FALSE;
    });
    return status;
}

} // namespace

NTSTATUS VbcSerialFileCreate(WDFDEVICE device)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    // The wait lock serialises open with close, so PortOpen, the ring and the idle reference
    // change under one owner.
    WdfWaitLockAcquire(ext->OpenLock, nullptr);
    NTSTATUS status = OpenLocked(ext);
    WdfWaitLockRelease(ext->OpenLock);
    return status;
}

void VbcSerialFileClose(WDFDEVICE device)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    WdfWaitLockAcquire(ext->OpenLock, nullptr);
    // A close when no port is open does nothing.
    if (ext->PortOpen) {
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_OPEN, "%s closing port\n", "VbcSerialFileClose");
        // The holding, write and read queues are purged and waited on before the UART stops and
        // the ring is freed, so no request in progress still uses them.
        VbcSerialQueuePurge(ext);
        KvrSerSync(ext, [&] {
            ext->PortOpen = FALSE;
            ext->WmiComm.IsBusy = FALSE;
        });
        ext->Uart.Stop(ext);
        FreeRing(ext);
        WdfDeviceResumeIdle(ext->Device);
        // Lets the framework stop or remove the device.
        WdfDeviceSetStaticStopRemove(ext->Device, TRUE);
    }
    WdfWaitLockRelease(ext->OpenLock);
}

void VbcSerialGetProperties(PSERIAL_DEVICE_EXTENSION ext, PSERIAL_COMMPROP p)
{
    RtlZeroMemory(p, sizeof *p);
    p->PacketLength = sizeof *p;
    p->PacketVersion = 2;
    p->ServiceMask = 1;
    p->MaxBaud = 0x10000000;
    p->ProvSubType = 1;
    p->ProvCapabilities = 0xFF;
    p->SettableParams = 0x7F;
    p->SettableBaud = 0x1007FFFF;
    p->SettableData = 0x000F;
    p->SettableStopParity = 0x1F07;
    p->CurrentTxQueue = 0;
    // The ring's size, which is zero after a close whose FreeRing zeroed the ring.
    p->CurrentRxQueue = ext->Ring.Size;
}
