// The search for a parked request by control code in a manual queue.
#include "vbc_common.h"

namespace {

// Outcome of one find step, telling the walk to stop, go on, or start again from the head.
enum class Step { Found, Next, Restart, End, Failed };

// One step of the walk from `previous` (null: the head).
Step FindAfter(WDFQUEUE queue, WDFREQUEST previous, ULONG code, WDFREQUEST* found)
{
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    // On success found holds a referenced request, which the caller must dereference.
    NTSTATUS status = WdfIoQueueFindRequest(queue, previous, nullptr, &parameters, found);
    if (status == STATUS_NO_MORE_ENTRIES) return Step::End;
    // The previous request has left the queue, so the walk cannot continue from it.
    if (status == STATUS_NOT_FOUND) return Step::Restart; // previous left the queue
    if (!NT_SUCCESS(status)) return Step::Failed;
    return parameters.Parameters.DeviceIoControl.IoControlCode == code ? Step::Found : Step::Next;
}

} // namespace

// Walks the queue from its head, dropping the reference on each earlier request after the next
// find. With request null it only reports whether a match exists.
NTSTATUS VbcQueueFindRequestByIoctl(WDFQUEUE queue, ULONG ioControlCode, WDFREQUEST* request)
{
    if (request != nullptr) *request = nullptr;
    WDFREQUEST previous = nullptr;
    for (;;) {
        WDFREQUEST found = nullptr;
        Step step = FindAfter(queue, previous, ioControlCode, &found);
        if (previous != nullptr) WdfObjectDereference(previous);
        previous = nullptr;
        switch (step) {
        case Step::End:
            return STATUS_NOT_FOUND;
        case Step::Failed:
            return STATUS_INTERNAL_ERROR;
        case Step::Restart:
            continue;
        case Step::Next:
            previous = found;
            continue;
        case Step::Found:
            break;
        }
        if (request == nullptr) {
            WdfObjectDereference(found);
            return STATUS_SUCCESS;
        }
        NTSTATUS status = WdfIoQueueRetrieveFoundRequest(queue, found, request);
        WdfObjectDereference(found);
        // The request left the queue before retrieval; previous is null, so the walk restarts from
        // the head.
        if (status == STATUS_NOT_FOUND) continue; // taken meanwhile: walk again
        return NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
    }
}
