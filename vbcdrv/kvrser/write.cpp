// The transmit side: the write in progress, fed to the UART by the
// transmit service, its total time-out, completion and cancellation.
//
// A write ends once under the interrupt lock (KvrSerEndWrite: all sent,
// time-out, cancel) with the bytes actually handed to the UART.
#include "kvrser.h"

namespace {

// The longest a timer can be set for (MAXDWORD - 1 ms, in 100-ns units):
// longer time-outs saturate there rather than wrap.
constexpr ULONGLONG kMaxDue = 0xFFFFFFFEull * 10000;

// For example, a multiplier of 10, a constant of 50 and 100 bytes give 1050 ms, returned as
// 10,500,000. A result of 0, from both values being zero, means no timer is started.
ULONGLONG WriteTotal(const SERIAL_TIMEOUTS& t, ULONG length)
{
    ULONGLONG ms = static_cast<ULONGLONG>(t.WriteTotalTimeoutMultiplier) * length;
    ms += t.WriteTotalTimeoutConstant; // both below 2^32: no overflow
    return ms > kMaxDue / 10000 ? kMaxDue : ms * 10000;
}

EVT_WDF_REQUEST_CANCEL CancelWrite;
// Ends a write still in progress, which queues no DPC for a cancel, so this routine completes the
// request itself. If the write had already ended but the DPC had not completed it, its byte count
// is reported here with STATUS_CANCELLED. Clearing WriteDone keeps the DPC from completing it a
// second time.
void CancelWrite(WDFREQUEST request)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerRequestContext(request)->Extension;
    ULONG sent = 0;
    KvrSerSync(ext, [&] {
        if (ext->WriteSource.Buffer != nullptr) KvrSerEndWrite(ext, STATUS_CANCELLED);
        if (ext->WriteDone) sent = ext->WriteLength;
        ext->WriteDone = FALSE;
    });
    if (ext->TxRequest == request) ext->TxRequest = nullptr;
    // FALSE means the call does not wait for a timer callback that is already running.
    WdfTimerStop(ext->WriteTimer, FALSE);
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_WRITE, "%s: write cancelled after %u bytes\n", "VbcSerialCancelWrite", sent);
    WdfRequestCompleteWithInformation(request, STATUS_CANCELLED, sent);
}

void TransmitEmptyEvent(PSERIAL_DEVICE_EXTENSION ext)
{
    ULONG queued = 0, delivered = 0;
    WdfIoQueueGetState(ext->TxQueue, &queued, &delivered);
    // TXEMPTY is signalled only when the transmit queue holds no waiting or delivered requests.
    if (queued != 0 || delivered != 0) return;
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_WRITE,
                "%s: write queue is empty - calling VbcSerialSyncTransmitEmptyEvent\n", "VbcSerialDpcCompleteWrite");
    KvrSerSync(ext, [&] { KvrSerSignalEvents(ext, SERIAL_EV_TXEMPTY); });
}

} // namespace

ULONG KvrSerTakeWriteBytes(PSERIAL_DEVICE_EXTENSION ext, PUCHAR out, ULONG asked)
{
    return KvrSerQueueCopyOut(&ext->WriteSource, out, asked);
}

// The caller holds the interrupt lock. Zeroing WriteSource sets Buffer to null, which is the
// "still in progress" test used by CancelWrite and KvrSerWriteTimeout, so each write ends once.
void KvrSerEndWrite(PSERIAL_DEVICE_EXTENSION ext, NTSTATUS status)
{
    // The bytes handed to the UART. For example, Size 100 with 30 still left gives 70.
    ext->WriteLength = ext->WriteSource.Size - ext->WriteSource.Count;
    ext->WriteDoneStatus = status;
    ext->WriteDone = TRUE;
    RtlZeroMemory(&ext->WriteSource, sizeof ext->WriteSource);
    if (status != STATUS_CANCELLED) WdfDpcEnqueue(ext->WriteDpc);
}

void KvrSerCompleteFinishedWrite(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialDpcCompleteWrite";
    WDFREQUEST request = ext->TxRequest;
    if (request == nullptr) {
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_WRITE, "%s: hTxRequest is NULL\n", self);
        return;
    }
    bool done = false;
    KvrSerSync(ext, [&] { done = ext->WriteDone != FALSE; });
    if (!done) return;
    // If unmarking fails, the cancel routine owns the request and completes it, so nothing more is
    // done here.
    NTSTATUS status = WdfRequestUnmarkCancelable(request);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_WRITE, "%s: WdfRequestUnmarkCancelable failed with 0x%08X\n", self,
                    status);
        return;
    }
    ext->TxRequest = nullptr;
    WdfTimerStop(ext->WriteTimer, FALSE);
    ULONG sent = 0;
    KvrSerSync(ext, [&] {
        sent = ext->WriteLength;
        status = ext->WriteDoneStatus;
        ext->WriteDone = FALSE;
    });
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_WRITE, "%s: %d bytes written, status 0x%08X\n", self,
                static_cast<int>(sent), status);
    WdfRequestSetInformation(request, sent);
    WdfRequestCompleteWithPriorityBoost(request, status, IO_SERIAL_INCREMENT);
    TransmitEmptyEvent(ext);
}

void KvrSerDpcCompleteWrite(WDFDPC dpc) { KvrSerCompleteFinishedWrite(KvrSerExtension(WdfDpcGetParentObject(dpc))); }

void KvrSerWriteTimeout(WDFTIMER timer)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfTimerGetParentObject(timer));
    // Ignores a timer that fires before the deadline or after the write is gone.
    if (ext->TxRequest == nullptr || KeQueryInterruptTime() < ext->WriteDeadline) return;
    KvrSerSync(ext, [&] {
        if (ext->WriteSource.Buffer != nullptr) KvrSerEndWrite(ext, STATUS_TIMEOUT);
    });
}

void VbcSerialEvtIoWrite(WDFQUEUE queue, WDFREQUEST request, size_t length)
{
    static const char* const self = "VbcSerialEvtIoWrite";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfIoQueueGetDevice(queue));
    PVOID buffer = KvrSerBeginTransfer(ext, request, length, WdfRequestTypeWrite, CancelWrite);
    // A null buffer means KvrSerBeginTransfer did not hand the request over for a transfer.
    if (buffer == nullptr) return;
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_WRITE, "%s: starting %d byte write\n", self, static_cast<int>(length));
    KvrSerDumpBuffer(ext, static_cast<const UCHAR*>(buffer), length);
    // TxRequest is set before the transmit starts, so a quick finish finds the request in the DPC.
    ext->TxRequest = request;
    // The write time-outs bound a write that the line cannot drain.
    ULONGLONG total = WriteTotal(ext->Timeouts, static_cast<ULONG>(length));
    KvrSerSync(ext, [&] {
        ext->WriteDone = FALSE;
        // Size and Count both start at the length, so WriteLength counts up as the transmit
        // service takes bytes.
        ext->WriteSource = {static_cast<PUCHAR>(buffer), static_cast<ULONG>(length), static_cast<ULONG>(length), 0};
        ext->Uart.TransmitStart(ext);
    });
    if (total == 0) return;
    ext->WriteDeadline = KeQueryInterruptTime() + total;
    // A negative due time is relative, in 100-ns units, matching the deadline measured in
    // interrupt time.
    WdfTimerStart(ext->WriteTimer, -static_cast<LONGLONG>(total));
}
