// The five queues and the dispatch of control codes: the open check, the
// memory the code's row names, the claim check, then the handler, which
// completes the request itself.
#include "ioctl_table.h"
#include "kvrdma.h"

namespace {

// Which buffer the dispatch retrieves before the handler runs: none, the request's input memory,
// or its output memory.
enum class Fetch { None, In, Out };
// Short aliases, so that the rows KVRDMA_IOCTL_TABLE expands can write None, In and Out without
// the enum's name.
constexpr Fetch None = Fetch::None;
constexpr Fetch In = Fetch::In;
constexpr Fetch Out = Fetch::Out;

// One control code's row: the code, its macro name as text for logs, the buffer to fetch, whether
// only the claim owner may use it, and the handler that completes the request.
struct IoctlRow {
    ULONG code;
    PCSTR name;
    Fetch fetch;
    bool claim;
    void (*handler)(PREQUEST_CONTEXT);
};

// Each table entry becomes one row; #code turns the code's macro name into the string that
// VbcDmaIoctlName and the dispatch log print.
#define KVRDMA_ROW(code, fetch, claim, handler) {code, #code, fetch, claim, handler},
constexpr IoctlRow kIoctls[] = {KVRDMA_IOCTL_TABLE(KVRDMA_ROW)};
#undef KVRDMA_ROW

// A linear search where the first row with a matching code wins, so a later row with the same code
// is never reached; a code absent from the table gives nullptr.
const IoctlRow* RowOf(ULONG code)
{
    for (const IoctlRow& row : kIoctls)
        if (row.code == code) return &row;
    return nullptr;
}

PVBCDMA_DEVICE_EXTENSION ExtensionOf(WDFQUEUE queue) { return VbcDmaGetExtension(WdfIoQueueGetDevice(queue)); }

// Used for failures found before any handler runs, so the information these requests return is
// always zero.
void Complete(WDFREQUEST request, NTSTATUS status) { WdfRequestCompleteWithInformation(request, status, 0); }

// The memory the row names, with its buffer and size.
NTSTATUS VbcDmaGetSystemBuffer(PREQUEST_CONTEXT request, Fetch fetch)
{
    // Codes that fetch nothing keep the null pvBuffer and zero sizeBuffer left by the dispatch's
    // reset of the context.
    if (fetch == Fetch::None) return STATUS_SUCCESS;
    NTSTATUS status = fetch == Fetch::Out ? WdfRequestRetrieveOutputMemory(request->hRequest, &request->hMemory)
                                          : WdfRequestRetrieveInputMemory(request->hRequest, &request->hMemory);
    if (!NT_SUCCESS(status)) return status;
    size_t size = 0;
    request->pvBuffer = WdfMemoryGetBuffer(request->hMemory, &size);
    request->sizeBuffer = size;
    // An empty buffer counts as a failure, so a row naming In or Out needs at least one byte;
    // checking the size a particular code needs is left to the handler through sizeBuffer.
    return request->pvBuffer == nullptr || size == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// The checks run in a fixed order: context reset, open check, table lookup with buffer fetch,
// claim check, then the handler. Failures before the claim check complete directly with zero
// information and bypass the failure log in VbcDmaCompleteRequest.
void VbcDmaEvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST hRequest, size_t, size_t, ULONG code)
{
    PVBCDMA_DEVICE_EXTENSION devExt = ExtensionOf(queue);
    PREQUEST_CONTEXT request = VbcDmaGetRequestContext(hRequest);
    *request = REQUEST_CONTEXT{};
    // The default is failure, so a handler that completes without setting Status reports
    // STATUS_UNSUCCESSFUL.
    request->Status = STATUS_UNSUCCESSFUL;
    request->RequestType = WdfRequestTypeDeviceControl;
    request->IoControlCode = code;
    request->pDevExt = devExt;
    request->hRequest = hRequest;
    // lOpenCount is read atomically because the file callbacks change it; with no open handle
    // every code is refused, including codes that need no claim.
    if (VbcDmaLoad(devExt->lOpenCount) <= 0) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: 0x%08X called with device not open\n", __func__, code);
        Complete(hRequest, STATUS_INVALID_DEVICE_REQUEST);
        return;
    }
    const IoctlRow* row = RowOf(code);
    // An unknown code is only logged here; it then fails on the next line through the same branch
    // as a failed buffer fetch.
    if (row == nullptr) VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: unrecognised ioctl 0x%08X\n", __func__, code);
    if (row == nullptr || !NT_SUCCESS(VbcDmaGetSystemBuffer(request, row->fetch))) {
        Complete(hRequest, STATUS_UNSUCCESSFUL);
        return;
    }
    // Register list requests skip this verbose log; the int cast affects only the size printed in
    // the message.
    if (code != CDA_IOCTL_REGLIST)
        VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_IOCTL, "%s: %s with buffer size %d\n", __func__, row->name,
                static_cast<int>(request->sizeBuffer));
    // The claim check comes after the buffer fetch, so a caller that is not the owner but sends a
    // bad buffer gets STATUS_UNSUCCESSFUL instead of STATUS_DEVICE_BUSY.
    if (row->claim && !VbcDmaIsClaimOwner(request)) {
        request->Status = STATUS_DEVICE_BUSY;
        VbcDmaCompleteRequest(request);
        return;
    }
    // The handler now owns completion, and this routine does not touch the request again.
    row->handler(request);
}

// The open check shared by the internal-control, read and write callbacks; the log line carries
// the caller's routine name.
bool Opened(PVBCDMA_DEVICE_EXTENSION devExt, PCSTR routine)
{
    if (VbcDmaLoad(devExt->lOpenCount) > 0) return true;
    VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: Device not open\n", routine);
    return false;
}

// Internal control requests reach the control queue, but none is served: an open device answers
// STATUS_NOT_SUPPORTED, a closed one STATUS_INVALID_DEVICE_REQUEST.
void VbcDmaEvtIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t, size_t, ULONG code)
{
    PVBCDMA_DEVICE_EXTENSION devExt = ExtensionOf(queue);
    if (!Opened(devExt, __func__)) return Complete(request, STATUS_INVALID_DEVICE_REQUEST);
    VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: Unrecognised control code 0x%08X\n", __func__, code);
    Complete(request, STATUS_NOT_SUPPORTED);
}

// Reads and writes have their own queues only to be refused. Each is logged under the caller's
// routine name and debug category, then completed as not supported.
void ReadOrWrite(WDFQUEUE queue, WDFREQUEST request, size_t length, PCSTR routine, ULONG category)
{
    PVBCDMA_DEVICE_EXTENSION devExt = ExtensionOf(queue);
    if (!Opened(devExt, routine)) return Complete(request, STATUS_INVALID_DEVICE_REQUEST);
    VBC_LOG(devExt, VBC_DBG_INFO, category, "%s: received request for %d bytes\n", routine, static_cast<int>(length));
    Complete(request, STATUS_NOT_SUPPORTED);
}

void VbcDmaEvtIoRead(WDFQUEUE queue, WDFREQUEST request, size_t length)
{
    ReadOrWrite(queue, request, length, __func__, DBG_READ);
}

void VbcDmaEvtIoWrite(WDFQUEUE queue, WDFREQUEST request, size_t length)
{
    ReadOrWrite(queue, request, length, __func__, DBG_WRITE);
}

// Every request type not routed to another queue arrives here and always fails, after a warning
// that names its major code when VbcCommonStrFromRequestType knows it.
void VbcDmaEvtIoDefault(WDFQUEUE queue, WDFREQUEST request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = ExtensionOf(queue);
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    if (PCSTR name = VbcCommonStrFromRequestType(parameters.Type))
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_ENTRY, "%s: received Major %s, Minor 0x%02X\n", __func__, name,
                parameters.MinorFunction);
    else
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_ENTRY, "%s: received unrecognised Major code, Minor 0x%02X\n", __func__,
                parameters.MinorFunction);
    Complete(request, STATUS_UNSUCCESSFUL);
}

// Runs when a request parked in the manual holding queue is cancelled. The log uses the table name
// for known codes and the raw code for others, and the request completes as cancelled.
void VbcDmaEvtCancelIoHolding(WDFQUEUE queue, WDFREQUEST request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = ExtensionOf(queue);
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    if (parameters.Type != WdfRequestTypeDeviceControl)
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_IOCTL, "%s: MajorFunction(%d) is not IRP_MJ_DEVICE_CONTROL\n", __func__,
                static_cast<int>(parameters.Type));
    else if (RowOf(parameters.Parameters.DeviceIoControl.IoControlCode) != nullptr)
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_IOCTL, "%s: cancelled %s\n", __func__,
                VbcDmaIoctlName(parameters.Parameters.DeviceIoControl.IoControlCode));
    else
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_IOCTL, "%s: cancelled IoControlCode(0x%08X)\n", __func__,
                parameters.Parameters.DeviceIoControl.IoControlCode);
    Complete(request, STATUS_CANCELLED);
}

// Creates the queue and, unless the type is WdfRequestTypeOther, routes that request type to it.
// The default queue and the holding queue pass Other: one gets requests by being the default, the
// other only through explicit forwarding.
NTSTATUS CreateQueue(PVBCDMA_DEVICE_EXTENSION devExt, WDF_IO_QUEUE_CONFIG& config, WDFQUEUE& queue,
                     WDF_REQUEST_TYPE type)
{
    NTSTATUS status = WdfIoQueueCreate(devExt->hDevice, &config, WDF_NO_OBJECT_ATTRIBUTES, &queue);
    if (NT_SUCCESS(status) && type != WdfRequestTypeOther)
        status = WdfDeviceConfigureRequestDispatching(devExt->hDevice, queue, type);
    // The same message reports a failure of either the queue creation or the routing call.
    if (!NT_SUCCESS(status))
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: WdfIoQueueCreate failed with %s\n", __func__,
                VbcCommonStrFromStatus(status));
    return status;
}

} // namespace

// Gives a fixed placeholder for codes outside the table, so the result can always be printed.
PCSTR VbcDmaIoctlName(ULONG code)
{
    const IoctlRow* row = RowOf(code);
    return row == nullptr ? "UnKnown ioctl" : row->name;
}

// Completes with the record's status and information; a failure the
// dispatch or a handler set is logged first.
void VbcDmaCompleteRequest(PREQUEST_CONTEXT request)
{
    // STATUS_INVALID_PARAMETER is logged only as a warning; every other failure is logged as an
    // error.
    if (!NT_SUCCESS(request->Status))
        VBC_LOG(request->pDevExt, request->Status == STATUS_INVALID_PARAMETER ? VBC_DBG_WARNING : VBC_DBG_ERROR,
                DBG_IOCTL, "%s: ioctl 0x%08X failed with 0x%08X\n", __func__, request->IoControlCode,
                static_cast<unsigned>(request->Status));
    // Information carries the byte count the handler set; handlers that set none complete with the
    // zero left by the dispatch's reset.
    WdfRequestCompleteWithInformation(request->hRequest, request->Status, static_cast<ULONG_PTR>(request->Information));
}

// Creates five queues in order: default, control, holding, Rx and Tx. The first failure returns at
// once, and queues already created remain with the device that parents them.
NTSTATUS VbcDmaQueueInit(PVBCDMA_DEVICE_EXTENSION devExt)
{
    WDF_IO_QUEUE_CONFIG config;
    // Sequential dispatch delivers a queue's next request only after the previous one has
    // completed.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchSequential);
    config.EvtIoDefault = VbcDmaEvtIoDefault;
    NTSTATUS status = CreateQueue(devExt, config, devExt->hIoDefaultQueue, WdfRequestTypeOther);
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchSequential);
    config.EvtIoDeviceControl = VbcDmaEvtIoDeviceControl;
    config.EvtIoInternalDeviceControl = VbcDmaEvtIoInternalDeviceControl;
    status = CreateQueue(devExt, config, devExt->hIoControlQueue, WdfRequestTypeDeviceControl);
    // The control queue also receives internal control requests, which
    // VbcDmaEvtIoInternalDeviceControl refuses.
    if (NT_SUCCESS(status))
        status = WdfDeviceConfigureRequestDispatching(devExt->hDevice, devExt->hIoControlQueue,
                                                      WdfRequestTypeDeviceControlInternal);
    if (!NT_SUCCESS(status)) return status;
    // No callback delivers requests from a manual queue, so only cancellation is handled here.
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    config.EvtIoCanceledOnQueue = VbcDmaEvtCancelIoHolding;
    status = CreateQueue(devExt, config, devExt->hIoHoldingQueue, WdfRequestTypeOther);
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchSequential);
    config.EvtIoRead = VbcDmaEvtIoRead;
    status = CreateQueue(devExt, config, devExt->hRxQueue, WdfRequestTypeRead);
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchSequential);
    config.EvtIoWrite = VbcDmaEvtIoWrite;
    return CreateQueue(devExt, config, devExt->hTxQueue, WdfRequestTypeWrite);
}
