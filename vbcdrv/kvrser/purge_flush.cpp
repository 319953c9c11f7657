// Purge, flush and the file-information requests.
#include "kvrser.h"

#include <atomic>
#include <new>

namespace {

// One purge's wait for the queues it stopped. The purge request completes
// only once every one of them takes requests again: a read or write sent as
// soon as the purge returns is never cancelled by the purge.
struct PurgeWait {
    PSERIAL_DEVICE_EXTENSION ext;
    WDFREQUEST request;
    std::atomic<int> queues;
};

EVT_WDF_IO_QUEUE_STATE CompletePurgeIoQueue;
// After the purge of the read or write queue: the queue's requests and the
// request in progress have been cancelled through their cancel routines,
// which report the bytes moved so far.
void CompletePurgeIoQueue(WDFQUEUE queue, WDFCONTEXT context)
{
    auto wait = static_cast<PurgeWait*>(context);
    PSERIAL_DEVICE_EXTENSION ext = wait->ext;
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: purge queue complete\n", "VbcSerialCompletePurgeIoQueue");
    // The receive buffer is cleared once the aborted reads are gone, when a
    // purge asked for both (taken by the read queue's end alone, so that the
    // write queue's end of the same purge cannot take it first, and purges
    // that overlap clear it once).
    if (queue == ext->RxQueue) {
        const ULONG asked = std::atomic_ref<ULONG>(ext->PurgeMask).fetch_and(~ULONG{SERIAL_PURGE_RXCLEAR});
        if (asked & SERIAL_PURGE_RXCLEAR) KvrSerSync(ext, [&] { KvrSerClearReceive(ext); });
    }
    WdfIoQueueStart(queue);
    if (wait->queues.fetch_sub(1) != 1) return;
    WdfRequestCompleteWithInformation(wait->request, STATUS_SUCCESS, 0);
    ExFreePoolWithTag(wait, KVRSER_PURGE_TAG);
}

EVT_WDF_IO_QUEUE_STATE CallbackWdmFlush;
// The write queue takes requests again before the flush completes: a write
// sent as soon as the flush returns is never refused by the drain.
void CallbackWdmFlush(WDFQUEUE queue, WDFCONTEXT context)
{
    static const char* const self = "VbcSerialCallbackWdmFlush";
    auto ext = static_cast<PSERIAL_DEVICE_EXTENSION>(context);
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: flush write queue complete\n", self);
    PIRP irp = ext->FlushIrp;
    ext->FlushIrp = nullptr;
    WdfIoQueueStart(queue);
    if (irp != nullptr) {
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: flush write queue completing Irp\n", self);
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    } else {
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: flush write queue - no Irp to complete!!\n", self);
    }
}

NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS InvalidInformation(PSERIAL_DEVICE_EXTENSION ext, PIRP irp)
{
    KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: invalid parameter\n", "VbcSerialWdmQueryInformation");
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
}

} // namespace

bool VbcSerialPurge(PSERIAL_DEVICE_EXTENSION ext, ULONG mask, WDFREQUEST request, NTSTATUS* status)
{
    *status = STATUS_SUCCESS;
    const int queues = ((mask & SERIAL_PURGE_RXABORT) ? 1 : 0) + ((mask & SERIAL_PURGE_TXABORT) ? 1 : 0);
    PurgeWait* wait = nullptr;
    if (queues != 0) {
        wait = static_cast<PurgeWait*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PurgeWait), KVRSER_PURGE_TAG));
        if (wait == nullptr) {
            *status = STATUS_INSUFFICIENT_RESOURCES;
            return false;
        }
        new (wait) PurgeWait{ext, request, {queues}};
    }
    const bool clearAfterAbort = (mask & SERIAL_PURGE_RXCLEAR) && (mask & SERIAL_PURGE_RXABORT);
    if (clearAfterAbort) std::atomic_ref<ULONG>(ext->PurgeMask).fetch_or(SERIAL_PURGE_RXCLEAR);
    if ((mask & SERIAL_PURGE_RXCLEAR) && !clearAfterAbort) KvrSerSync(ext, [&] { KvrSerClearReceive(ext); });
    if (mask & SERIAL_PURGE_RXABORT) WdfIoQueuePurge(ext->RxQueue, CompletePurgeIoQueue, wait);
    if (mask & SERIAL_PURGE_TXABORT) WdfIoQueuePurge(ext->TxQueue, CompletePurgeIoQueue, wait);
    return wait != nullptr;
}

void VbcSerialQueuePurge(PSERIAL_DEVICE_EXTENSION ext)
{
    WDFQUEUE queues[] = {ext->HoldingQueue, ext->TxQueue, ext->RxQueue};
    for (WDFQUEUE queue : queues) WdfIoQueuePurgeSynchronously(queue);
    for (WDFQUEUE queue : queues) WdfIoQueueStart(queue);
}

NTSTATUS VbcSerialWdmFlush(WDFDEVICE device, PIRP irp)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    if (ext->FlushIrp != nullptr) {
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: flush operation already outstanding\n",
                    "VbcSerialWdmFlush");
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: flushing write queue\n", "VbcSerialWdmFlush");
    ext->FlushIrp = irp;
    IoMarkIrpPending(irp);
    WdfIoQueueDrain(ext->TxQueue, CallbackWdmFlush, ext);
    return STATUS_PENDING;
}

NTSTATUS VbcSerialWdmQueryInformation(WDFDEVICE device, PIRP irp)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.QueryFile.Length;
    switch (stack->Parameters.QueryFile.FileInformationClass) {
    case FileStandardInformation:
        if (length < 24) return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL, 0);
        RtlZeroMemory(irp->AssociatedIrp.SystemBuffer, 24);
        return CompleteIrp(irp, STATUS_SUCCESS, 24);
    case FilePositionInformation:
        if (length < 8) return InvalidInformation(ext, irp);
        RtlZeroMemory(irp->AssociatedIrp.SystemBuffer, 8);
        return CompleteIrp(irp, STATUS_SUCCESS, 8);
    default:
        return InvalidInformation(ext, irp);
    }
}

NTSTATUS VbcSerialWdmSetInformation(WDFDEVICE device, PIRP irp)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    FILE_INFORMATION_CLASS c = IoGetCurrentIrpStackLocation(irp)->Parameters.SetFile.FileInformationClass;
    if (c == FileEndOfFileInformation || c == FileAllocationInformation) return CompleteIrp(irp, STATUS_SUCCESS, 0);
    return InvalidInformation(ext, irp);
}
