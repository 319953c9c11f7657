// The in-binary test driver (see test_driver.h).
#include "test_driver.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace kmdftest {

// Gives GetDeviceContext, which DeviceAdd, the control callback and the DPC and timer callbacks
// use to reach one device's queues, lock and kept requests.
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetDeviceContext)

// Every request's context: zero when the driver first sees it.
struct RequestContext {
    // The control callback writes the control code here and 1 into spare's last byte. A later
    // request that arrives with either already set was handed a context that was not zeroed.
    uint64_t mark;
    uint8_t spare[40];
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(RequestContext, GetRequestContext)

namespace {

// Options are read when a device is added and as callbacks run, so tests set them before Start;
// Seen is written from driver callbacks on any thread, hence its atomics.
Options g_options;
Seen g_seen;
std::atomic<unsigned> g_devices{0};
std::mutex g_echoLock;
std::string g_echoOrder; // under the echo lock

void Complete(WDFREQUEST request, NTSTATUS status, ULONG_PTR information)
{
    WdfRequestCompleteWithInformation(request, status, information);
}

void OnCancel(WDFREQUEST request)
{
    ++g_seen.cancelRoutines;
    g_seen.held = nullptr;
    Complete(request, STATUS_CANCELLED, 0);
}

// The output must hold at least inLength bytes. The input is copied first because a buffered
// control shares one system buffer for input and output, so writing the reversal in place would
// overwrite bytes not yet read; {1,2,3,4} comes back as {4,3,2,1} with information 4.
void Echo(WDFREQUEST request, size_t outLength, size_t inLength)
{
    PVOID in = nullptr;
    PVOID out = nullptr;
    NTSTATUS status = WdfRequestRetrieveInputBuffer(request, 1, &in, nullptr);
    if (NT_SUCCESS(status)) status = WdfRequestRetrieveOutputBuffer(request, inLength, &out, nullptr);
    if (!NT_SUCCESS(status)) {
        Complete(request, status, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_echoLock);
        g_echoOrder += static_cast<char>(*static_cast<uint8_t*>(in));
    }
    std::vector<uint8_t> copy(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inLength);
    for (size_t i = 0; i < inLength; ++i) static_cast<uint8_t*>(out)[i] = copy[inLength - 1 - i];
    (void)outLength;
    Complete(request, STATUS_SUCCESS, inLength);
}

// Both words are taken out of the input before the output is filled with 0xAB, since the two share
// a buffer; input words {STATUS_SUCCESS, 3} complete with success and information 3.
void WithStatus(WDFREQUEST request, size_t outLength)
{
    PVOID in = nullptr;
    NTSTATUS status = WdfRequestRetrieveInputBuffer(request, 8, &in, nullptr);
    if (!NT_SUCCESS(status)) {
        Complete(request, status, 0);
        return;
    }
    uint32_t words[2];
    std::memcpy(words, in, sizeof words);
    PVOID out = nullptr;
    if (outLength != 0 && NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, 1, &out, nullptr)))
        std::memset(out, 0xAB, outLength);
    Complete(request, static_cast<NTSTATUS>(words[0]), words[1]);
}

// The release request itself completes with the retrieval's status, so an empty parked queue shows
// up as a failed release rather than a silent success.
void ReleaseParked(DeviceContext* context, WDFREQUEST request)
{
    WDFREQUEST parked = nullptr;
    NTSTATUS status = WdfIoQueueRetrieveNextRequest(context->parked, &parked);
    if (NT_SUCCESS(status)) Complete(parked, STATUS_SUCCESS, 4);
    Complete(request, status, 0);
}

void HoldCancelable(WDFREQUEST request)
{
    // held is set before marking so that a cancel routine running at once still finds and clears
    // it. If marking fails, for example on a request already cancelled, the routine is not
    // involved and the request is completed here.
    g_seen.held = request;
    NTSTATUS status = WdfRequestMarkCancelableEx(request, OnCancel);
    if (!NT_SUCCESS(status)) {
        g_seen.held = nullptr;
        Complete(request, status, 0);
    }
}

// Each device keeps one pending request per kind in a slot under the spin lock; a second while the
// slot is filled is completed with STATUS_DEVICE_BUSY. The request is stored before the timer or
// DPC starts so its callback finds it, and for timers 5 ms becomes a relative due time of -50000
// hundred-nanosecond units.
void Later(DeviceContext* context, WDFREQUEST request, bool timer)
{
    LONGLONG due = 0;
    if (timer) {
        PVOID in = nullptr;
        if (!NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 4, &in, nullptr))) {
            Complete(request, STATUS_BUFFER_TOO_SMALL, 0);
            return;
        }
        uint32_t ms;
        std::memcpy(&ms, in, 4);
        due = WDF_REL_TIMEOUT_IN_MS(ms);
    }
    WdfSpinLockAcquire(context->lock);
    WDFREQUEST& slot = timer ? context->timerRequest : context->dpcRequest;
    bool busy = slot != nullptr;
    if (!busy) slot = request;
    WdfSpinLockRelease(context->lock);
    if (busy) {
        Complete(request, STATUS_DEVICE_BUSY, 0);
        return;
    }
    if (timer)
        WdfTimerStart(context->timer, due);
    else
        WdfDpcEnqueue(context->dpc);
}

void Direct(WDFREQUEST request, size_t outLength)
{
    WDFMEMORY memory = nullptr;
    NTSTATUS status = WdfRequestRetrieveOutputMemory(request, &memory);
    if (!NT_SUCCESS(status)) {
        Complete(request, status, 0);
        return;
    }
    size_t size = 0;
    auto* out = static_cast<uint8_t*>(WdfMemoryGetBuffer(memory, &size));
    // Every byte of the mapped output gets its offset, wrapping at 256 because of the byte cast;
    // information reports outLength, not the size written.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i);
    Complete(request, STATUS_SUCCESS, outLength);
}

// Counts the delivery, records the level and runs the test's hook before any handling. It then
// routes the request by code; every branch completes, forwards, keeps or hands off the request
// exactly once.
void OnControl(WDFQUEUE queue, WDFREQUEST request, size_t outLength, size_t inLength, ULONG code)
{
    ++g_seen.delivered;
    g_seen.controlLevel = KeGetCurrentIrql();
    if (g_options.duringControl) g_options.duringControl();
    RequestContext* mine = GetRequestContext(request);
    if (mine->mark != 0 || mine->spare[39] != 0) ++g_seen.dirtyRequestContexts;
    mine->mark = code;
    mine->spare[39] = 1;
    DeviceContext* context = GetDeviceContext(WdfIoQueueGetDevice(queue));
    switch (code) {
    case kEcho:
        Echo(request, outLength, inLength);
        break;
    case kStatus:
        WithStatus(request, outLength);
        break;
    case kPark:
    case kParkOther: {
        // Forwarding hands ownership to the manual queue; only on failure does the request stay
        // here and get completed.
        NTSTATUS status = WdfRequestForwardToIoQueue(request, context->parked);
        if (!NT_SUCCESS(status)) Complete(request, status, 0);
        break;
    }
    case kRelease:
        ReleaseParked(context, request);
        break;
    case kHoldCancelable:
        HoldCancelable(request);
        break;
    case kHold:
        // Kept without completion or cancel routine; it stays pending until a test completes it
        // through held.
        g_seen.held = request;
        break;
    case kByDpc:
        Later(context, request, false);
        break;
    case kByTimer:
        Later(context, request, true);
        break;
    case kDirect:
        Direct(request, outLength);
        break;
    default:
        Complete(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        break;
    }
}

void OnRead(WDFQUEUE, WDFREQUEST request, size_t length)
{
    PVOID out = nullptr;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 1, &out, nullptr);
    // Fills the whole requested length with 0x5A; on failure information is 0.
    if (NT_SUCCESS(status)) std::memset(out, 0x5A, length);
    Complete(request, status, NT_SUCCESS(status) ? length : 0);
}

void OnWrite(WDFQUEUE, WDFREQUEST request, size_t length) { Complete(request, STATUS_SUCCESS, length); }

// Taking and clearing the slot under the lock means only one caller gets the request, so a DPC or
// timer firing with an empty slot completes nothing.
WDFREQUEST TakeKept(DeviceContext* context, bool timer)
{
    WdfSpinLockAcquire(context->lock);
    WDFREQUEST& slot = timer ? context->timerRequest : context->dpcRequest;
    WDFREQUEST request = slot;
    slot = nullptr;
    WdfSpinLockRelease(context->lock);
    return request;
}

void OnDpc(WDFDPC dpc)
{
    ++g_seen.dpcRuns;
    g_seen.dpcLevel = KeGetCurrentIrql();
    // The DPC and timer were created with the device as parent, which is how the device's context
    // is reached here.
    DeviceContext* context = GetDeviceContext(WdfDpcGetParentObject(dpc));
    if (WDFREQUEST request = TakeKept(context, false)) Complete(request, STATUS_SUCCESS, 0);
}

void OnTimer(WDFTIMER timer)
{
    ++g_seen.timerRuns;
    DeviceContext* context = GetDeviceContext(WdfTimerGetParentObject(timer));
    if (WDFREQUEST request = TakeKept(context, true)) Complete(request, STATUS_SUCCESS, 0);
}

void OnFileCreate(WDFDEVICE, WDFREQUEST request, WDFFILEOBJECT)
{
    ++g_seen.creates;
    // Completing with the configured status lets a test make opening the device fail.
    WdfRequestComplete(request, g_options.createStatus);
}

void OnFileClose(WDFFILEOBJECT) { ++g_seen.closes; }
void OnFileCleanup(WDFFILEOBJECT) { ++g_seen.cleanups; }
void OnDeviceCleanup(WDFOBJECT) { ++g_seen.deviceCleanups; }
NTSTATUS OnPrepare(WDFDEVICE, WDFCMRESLIST, WDFCMRESLIST translated)
{
    g_seen.resources = WdfCmResourceListGetCount(translated);
    // The descriptor is only read when one exists, so an empty resource list leaves firstStart as
    // it was; the returned option can fail the start.
    if (PCM_PARTIAL_RESOURCE_DESCRIPTOR first = WdfCmResourceListGetDescriptor(translated, 0))
        g_seen.firstStart = first->Start;
    return g_options.prepareStatus;
}
NTSTATUS OnRelease(WDFDEVICE, WDFCMRESLIST)
{
    ++g_seen.releases;
    return STATUS_SUCCESS;
}

NTSTATUS OnFlushIrp(WDFDEVICE device, PIRP irp)
{
    // Either passes the flush on to the framework's own handling or completes it here with success
    // and information 0.
    if (g_options.handFlushOn) return WdfDeviceWdmDispatchPreprocessedIrp(device, irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS OnQueryIrp(WDFDEVICE, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    ULONG_PTR information = 0;
    // Only FileStandardInformation is answered, by filling the requested length with 0x11; any
    // other class completes with STATUS_INVALID_PARAMETER, and the IRP's status is also returned.
    if (stack->Parameters.QueryFile.FileInformationClass == FileStandardInformation) {
        std::memset(irp->AssociatedIrp.SystemBuffer, 0x11, stack->Parameters.QueryFile.Length);
        status = STATUS_SUCCESS;
        information = stack->Parameters.QueryFile.Length;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

UNICODE_STRING Counted(std::u16string& text)
{
    UNICODE_STRING s;
    // RtlInitUnicodeString points into text's characters without copying, so text must outlive the
    // result.
    RtlInitUnicodeString(&s, text.c_str());
    return s;
}

// The default queue takes device controls, a manual queue holds parked requests until retrieved,
// and a parallel queue gets reads and writes routed to it. Each step stops at the first failure.
NTSTATUS CreateQueues(WDFDEVICE device, DeviceContext* context)
{
    WDF_IO_QUEUE_CONFIG config;
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, g_options.controlDispatch);
    config.EvtIoDeviceControl = OnControl;
    NTSTATUS status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &context->control);
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &context->parked);
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchParallel);
    config.EvtIoRead = OnRead;
    config.EvtIoWrite = OnWrite;
    status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &context->rw);
    if (NT_SUCCESS(status)) status = WdfDeviceConfigureRequestDispatching(device, context->rw, WdfRequestTypeRead);
    if (NT_SUCCESS(status)) status = WdfDeviceConfigureRequestDispatching(device, context->rw, WdfRequestTypeWrite);
    return status;
}

NTSTATUS CreateHelpers(WDFDEVICE device, DeviceContext* context)
{
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Parenting the DPC, timer and lock to the device lets their callbacks find the device
    // context.
    attributes.ParentObject = device;
    WDF_DPC_CONFIG dpc;
    WDF_DPC_CONFIG_INIT(&dpc, OnDpc);
    NTSTATUS status = WdfDpcCreate(&dpc, &attributes, &context->dpc);
    WDF_TIMER_CONFIG timer;
    WDF_TIMER_CONFIG_INIT(&timer, OnTimer);
    if (NT_SUCCESS(status)) status = WdfTimerCreate(&timer, &attributes, &context->timer);
    if (NT_SUCCESS(status)) status = WdfSpinLockCreate(&attributes, &context->lock);
    return status;
}

NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init)
{
    // Reset sets the counter to zero, so the first device after it is kmdftest0. Widening each
    // char to char16_t is enough because the names are plain ASCII.
    unsigned number = g_devices++;
    char text[64];
    std::snprintf(text, sizeof text, "\\Device\\kmdftest%u", number);
    std::u16string name(text, text + std::strlen(text));
    std::snprintf(text, sizeof text, "\\DosDevices\\kmdftest%u", number);
    std::u16string link(text, text + std::strlen(text));
    UNICODE_STRING counted = Counted(name);
    NTSTATUS status = WdfDeviceInitAssignName(init, &counted);
    if (!NT_SUCCESS(status)) return status;
    // The options chosen by the test are applied here, at device creation.
    WdfDeviceInitSetExclusive(init, g_options.exclusive);
    if (g_options.preprocess) {
        WdfDeviceInitAssignWdmIrpPreprocessCallback(init, OnFlushIrp, IRP_MJ_FLUSH_BUFFERS, nullptr, 0);
        WdfDeviceInitAssignWdmIrpPreprocessCallback(init, OnQueryIrp, IRP_MJ_QUERY_INFORMATION, nullptr, 0);
    }
    WDF_FILEOBJECT_CONFIG files;
    WDF_FILEOBJECT_CONFIG_INIT(&files, OnFileCreate, OnFileClose, OnFileCleanup);
    WdfDeviceInitSetFileObjectConfig(init, &files, WDF_NO_OBJECT_ATTRIBUTES);
    WDF_OBJECT_ATTRIBUTES requestAttributes;
    // Every request the framework creates for this device carries a RequestContext.
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, RequestContext);
    WdfDeviceInitSetRequestAttributes(init, &requestAttributes);
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = OnPrepare;
    pnp.EvtDeviceReleaseHardware = OnRelease;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DeviceContext);
    attributes.EvtCleanupCallback = OnDeviceCleanup;
    if (g_options.deviceScope) attributes.SynchronizationScope = WdfSynchronizationScopeDevice;
    WDFDEVICE device;
    status = WdfDeviceCreate(&init, &attributes, &device);
    if (!NT_SUCCESS(status)) return status;
    DeviceContext* context = GetDeviceContext(device);
    context->number = number;
    status = CreateQueues(device, context);
    if (NT_SUCCESS(status)) status = CreateHelpers(device, context);
    // counted is reused for the link after the device name has been consumed by device creation.
    counted = Counted(link);
    if (NT_SUCCESS(status)) status = WdfDeviceCreateSymbolicLink(device, &counted);
    return status;
}

} // namespace

Options& TheOptions() { return g_options; }
Seen& TheSeen() { return g_seen; }

std::string EchoOrder()
{
    std::lock_guard<std::mutex> lock(g_echoLock);
    return g_echoOrder;
}
DeviceContext* ContextOf(WDFDEVICE device) { return GetDeviceContext(device); }

// Seen's atomic fields cannot be assigned as a whole, so each is cleared one by one.
void Reset()
{
    g_options = Options{};
    g_seen.creates = g_seen.closes = g_seen.cleanups = g_seen.deviceCleanups = 0;
    g_seen.releases = g_seen.cancelRoutines = g_seen.dpcRuns = g_seen.timerRuns = g_seen.delivered = 0;
    g_seen.dirtyRequestContexts = 0;
    g_seen.controlLevel = 0;
    g_seen.dpcLevel = 0;
    g_seen.held = nullptr;
    g_seen.resources = 0;
    g_seen.firstStart = 0;
    g_devices = 0;
    std::lock_guard<std::mutex> lock(g_echoLock);
    g_echoOrder.clear();
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
    // Registers DeviceAdd as the only callback; devices are created as the framework adds them.
    return WdfDriverCreate(driver, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

} // namespace kmdftest
