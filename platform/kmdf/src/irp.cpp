// WDM pre-processing: IRPs of flush and query or set information reach the
// device's routine before the framework; they cannot be cancelled.
#include "framework.h"
#include "kmdf/test.h"

#include <future>

namespace qvl::kmdf {

namespace {

// Our IRP: the driver's record first, then what completes it.
struct IrpRecord {
    // Must stay the first member: RecordOf turns the IRP pointer that the routine and the
    // completion calls receive back into its record with a plain cast.
    IRP irp{};
    Device* device = nullptr;
    File* file = nullptr;
    dev::RequestPtr io;                            // a namespace request, or
    std::function<void(NTSTATUS, ULONG_PTR)> done; // a test's waiter
    std::atomic<bool> completed{false};
    // Each holder calls Drop once. Preprocess drops after the routine returns, and the completion
    // or hand-on drops the other. The record therefore outlives whichever of the two comes last,
    // even when a pended IRP completes on another thread.
    std::atomic<int> holds{2}; // the routine's return and the completion
};

void Drop(IrpRecord* record)
{
    // The last of the two holds frees the record, so nothing may touch the IRP after its own Drop.
    if (--record->holds == 0) delete record;
}

// Valid only for IRPs built inside an IrpRecord by this file; any other PIRP is reinterpreted
// blindly.
IrpRecord* RecordOf(PIRP irp) { return reinterpret_cast<IrpRecord*>(irp); }

// Calls the routine: it completed the IRP (or handed it on) and returns
// that status, or marked it pending and returns STATUS_PENDING.
void Preprocess(IrpRecord* record, PFN_WDFDEVICE_WDM_IRP_PREPROCESS routine)
{
    Device* device = record->device;
    NTSTATUS status = STATUS_SUCCESS;
    // The routine gets the device's handle and the IRP embedded in the record, never a copy.
    RunPassive(device->driver, [&] { status = routine(HandleOf<WDFDEVICE>(device), &record->irp); });
    // A pending return is accepted only when PendingReturned is set; handing the IRP on sets it
    // below.
    if (status == STATUS_PENDING && !record->irp.PendingReturned)
        Breach("STATUS_PENDING from a pre-processing routine that did not mark the IRP pending", nullptr,
               "IRP pre-processing", false);
    // Any other status needs `completed` already set, which both IoCompleteRequest and the hand-on
    // do.
    if (status != STATUS_PENDING && !record->completed.load())
        Breach("a pre-processing routine returned without completing or marking the IRP pending", nullptr,
               "IRP pre-processing", false);
    // Drops the routine's hold; if completion already came, the record is freed here.
    Drop(record);
}

} // namespace

bool PreprocessFlush(Device* device, File* file, const dev::RequestPtr& io)
{
    auto it = device->preprocess.find(IRP_MJ_FLUSH_BUFFERS);
    // False tells the caller the device registered no flush routine, so the flush takes its usual
    // road; true means the IRP path now owns the request.
    if (it == device->preprocess.end()) return false;
    auto* record = new IrpRecord;
    record->device = device;
    record->file = file;
    record->io = io;
    record->irp.Stack.MajorFunction = IRP_MJ_FLUSH_BUFFERS;
    // A flush without a file gets a null FileObject.
    record->irp.Stack.FileObject = file != nullptr ? &file->system : nullptr;
    Preprocess(record, it->second);
    return true;
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API void IoCompleteRequest(PIRP irp, CCHAR)
{
    if (irp == nullptr) return;
    IrpRecord* record = RecordOf(irp);
    // The exchange lets only the first completion through. A second one is reported and returns
    // without dropping a hold, so the count cannot fall below zero.
    if (record->completed.exchange(true)) {
        Breach("IRP completed twice", nullptr, "IoCompleteRequest", false);
        return;
    }
    // A namespace request is completed with the NTSTATUS bits as an unsigned value. Otherwise the
    // test's waiter is woken; a record with neither is simply released.
    if (record->io)
        record->io->CompleteStatus(static_cast<uint32_t>(irp->IoStatus.Status), irp->IoStatus.Information);
    else if (record->done)
        record->done(irp->IoStatus.Status, irp->IoStatus.Information);
    // Drops the completion's hold.
    Drop(record);
}

QVL_KMDF_API NTSTATUS WdfDeviceWdmDispatchPreprocessedIrp(WDFDEVICE handle, PIRP irp)
{
    Device* device = As<Device>(handle, "WdfDeviceWdmDispatchPreprocessedIrp");
    if (device == nullptr || irp == nullptr) return STATUS_INVALID_PARAMETER;
    IrpRecord* record = RecordOf(irp);
    // Only flush records carry a namespace request; the others come from SendIrp and are completed
    // here, which also drops their hold.
    if (!record->io) {
        // Query and set information have no framework road here.
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Copied out first, because the Drop below may free the record.
    qvl::dev::RequestPtr io = record->io;
    File* file = record->file;
    // Marking completed makes any later IoCompleteRequest on this IRP a reported breach, and lets
    // Preprocess accept a non-pending return.
    if (record->completed.exchange(true)) {
        Breach("IRP handed on after its completion", nullptr, "WdfDeviceWdmDispatchPreprocessedIrp", false);
        return STATUS_INVALID_DEVICE_STATE;
    }
    irp->PendingReturned = TRUE; // the framework request completes the namespace's now
    // From here the IRP may be gone; only the local copies are used.
    Drop(record);
    Request* request = NewRequest(device, file, WdfRequestTypeFlushBuffers);
    if (request == nullptr) {
        // The namespace request is completed directly when no framework request can be made.
        io->CompleteStatus(static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES), 0);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    request->io = io.get();
    // The framework request carries the namespace request from here on; its completion finishes
    // the flush.
    Arrive(device, request);
    return STATUS_PENDING;
}

// Any version at or below the fixed ceiling is reported available, any higher one not.
QVL_KMDF_API BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version) { return version <= 0x06000000u ? TRUE : FALSE; }

namespace qvl::kmdf::test {

IrpResult SendIrp(WDFDEVICE handle, UCHAR majorFunction, FILE_INFORMATION_CLASS informationClass,
                  std::vector<uint8_t>& buffer)
{
    Device* device = As<Device>(handle, "SendIrp");
    if (device == nullptr) return {STATUS_INVALID_HANDLE, 0};
    auto it = device->preprocess.find(majorFunction);
    // A major function with no registered routine is refused without building a record.
    if (it == device->preprocess.end()) return {STATUS_INVALID_DEVICE_REQUEST, 0};
    std::promise<IrpResult> result;
    auto* record = new IrpRecord;
    record->device = device;
    // The waiter captures the promise on this stack frame, which is safe only because the call
    // below blocks until the completion has run.
    record->done = [&result](NTSTATUS status, ULONG_PTR information) { result.set_value({status, information}); };
    // The caller's vector is lent as the system buffer; it must not be resized while the IRP is
    // out, which the blocking wait ensures.
    record->irp.AssociatedIrp.SystemBuffer = buffer.data();
    record->irp.Stack.MajorFunction = majorFunction;
    record->irp.Stack.Parameters.QueryFile.Length = static_cast<ULONG>(buffer.size());
    record->irp.Stack.Parameters.QueryFile.FileInformationClass = informationClass;
    Preprocess(record, it->second);
    // Waits for the completion, which may come from another thread after Preprocess returned with
    // the IRP pended.
    return result.get_future().get();
}

} // namespace qvl::kmdf::test
