// The port's queues, their routing, parked requests and the pre-processing
// routines.
#include "kvrser.h"

namespace {

EVT_WDF_IO_QUEUE_IO_DEFAULT EvtIoDefault;
// Takes every request type not routed to the read, write or control queue. It logs the major code,
// or "unrecognised" when VbcCommonStrFromRequestType gives null, and fails the request with
// STATUS_UNSUCCESSFUL.
void EvtIoDefault(WDFQUEUE queue, WDFREQUEST request)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfIoQueueGetDevice(queue));
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    const char* name = VbcCommonStrFromRequestType(parameters.Type);
    if (name != nullptr)
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: received Major %s, Minor 0x%02X\n",
                    "VbcSerialEvtIoDefault", name, parameters.MinorFunction);
    else
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: received unrecognised Major code, Minor 0x%02X\n",
                    "VbcSerialEvtIoDefault", parameters.MinorFunction);
    WdfRequestComplete(request, STATUS_UNSUCCESSFUL);
}

EVT_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE EvtCancelIoHolding;
// Runs when a request parked in the holding queue is cancelled. For wait-on-mask and
// immediate-char it first runs the matching cancel step to undo the port state that request armed.
// Every request, recognised or not, still completes with STATUS_CANCELLED.
void EvtCancelIoHolding(WDFQUEUE queue, WDFREQUEST request)
{
    static const char* const self = "VbcSerialEvtCancelIoHolding";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(WdfIoQueueGetDevice(queue));
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    // The control code is read from the parameters union before the type check, but is used only
    // in the branches where the type is device control.
    ULONG code = parameters.Parameters.DeviceIoControl.IoControlCode;
    if (parameters.Type != WdfRequestTypeDeviceControl) {
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: MajorFunction(%d) is not IRP_MJ_DEVICE_CONTROL\n", self,
                    static_cast<int>(parameters.Type));
    } else if (code == IOCTL_SERIAL_WAIT_ON_MASK) {
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: cancelling IOCTL_SERIAL_WAIT_ON_MASK\n", self);
        KvrSerWaitCancelStep(ext);
    } else if (code == IOCTL_SERIAL_IMMEDIATE_CHAR) {
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_IOCTL, "%s: cancelling IOCTL_SERIAL_IMMEDIATE_CHAR\n", self);
        KvrSerImmediateCancelStep(ext);
    } else {
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: unrecognised IoControlCode(0x%08X)\n", self, code);
    }
    WdfRequestComplete(request, STATUS_CANCELLED);
}

NTSTATUS CreateQueue(PSERIAL_DEVICE_EXTENSION ext, WDF_IO_QUEUE_CONFIG* config, WDFQUEUE* queue, const char* name)
{
    // Without object attributes the queue has no context of its own; a failure is logged with the
    // queue's name and returned.
    NTSTATUS status = WdfIoQueueCreate(ext->Device, config, WDF_NO_OBJECT_ATTRIBUTES, queue);
    if (!NT_SUCCESS(status))
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: WdfIoQueueCreate(%s) failed with 0x%08X\n",
                    "VbcSerialQueueInit", name, status);
    return status;
}

NTSTATUS Route(PSERIAL_DEVICE_EXTENSION ext, WDFQUEUE queue, WDF_REQUEST_TYPE type, const char* name)
{
    // Sends every request of this type to the given queue instead of the default queue.
    NTSTATUS status = WdfDeviceConfigureRequestDispatching(ext->Device, queue, type);
    if (!NT_SUCCESS(status))
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP,
                    "%s: WdfDeviceConfigureRequestDispatching(%s) failed with 0x%08X\n", "VbcSerialQueueInit", name,
                    status);
    return status;
}

EVT_WDF_DEVICE_FILE_CREATE EvtFileCreate;
void EvtFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT)
{
    // The create completes with the open's own status, e.g. STATUS_DEVICE_BUSY for a second open.
    WdfRequestComplete(request, VbcSerialFileCreate(device));
}

EVT_WDF_FILE_CLOSE EvtFileClose;
// Close has no status to return; VbcSerialFileClose ignores a close of a port that is not open.
void EvtFileClose(WDFFILEOBJECT file) { VbcSerialFileClose(WdfFileObjectGetDevice(file)); }

} // namespace

NTSTATUS VbcSerialQueueInit(PSERIAL_DEVICE_EXTENSION ext)
{
    WDF_IO_QUEUE_CONFIG config;
    // A manual queue is never presented to a callback: its requests wait until they are found by
    // code or cancelled, when EvtCancelIoHolding runs.
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    config.EvtIoCanceledOnQueue = EvtCancelIoHolding;
    NTSTATUS status = CreateQueue(ext, &config, &ext->HoldingQueue, "hIoHoldingQueue");
    if (!NT_SUCCESS(status)) return status;
    // Sequential dispatch hands the control callbacks one request at a time.
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchSequential);
    config.EvtIoDeviceControl = VbcSerialEvtIoDeviceControl;
    config.EvtIoInternalDeviceControl = VbcSerialEvtIoInternalDeviceControl;
    status = CreateQueue(ext, &config, &ext->ControlQueue, "hIoControlQueue");
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchSequential);
    config.EvtIoRead = VbcSerialEvtIoRead;
    // Reads and writes get their own sequential queues, so one of each is in progress at a time
    // and a purge can stop one direction without the other.
    status = CreateQueue(ext, &config, &ext->RxQueue, "hRxQueue");
    if (!NT_SUCCESS(status)) return status;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchSequential);
    config.EvtIoWrite = VbcSerialEvtIoWrite;
    status = CreateQueue(ext, &config, &ext->TxQueue, "hTxQueue");
    if (!NT_SUCCESS(status)) return status;
    // The default queue is created last; it receives only the types not routed below.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchSequential);
    config.EvtIoDefault = EvtIoDefault;
    status = CreateQueue(ext, &config, &ext->DefaultQueue, "hIoDefaultQueue");
    if (!NT_SUCCESS(status)) return status;
    // Writes, reads, device control and internal device control are routed in turn. The first
    // failure skips the rest and is returned, so the device is left with either all four routes or
    // the failure.
    status = Route(ext, ext->TxQueue, WdfRequestTypeWrite, "hTxQueue");
    if (NT_SUCCESS(status)) status = Route(ext, ext->RxQueue, WdfRequestTypeRead, "hRxQueue");
    if (NT_SUCCESS(status)) status = Route(ext, ext->ControlQueue, WdfRequestTypeDeviceControl, "hIoControlQueue");
    if (NT_SUCCESS(status))
        status = Route(ext, ext->ControlQueue, WdfRequestTypeDeviceControlInternal, "hIoControlQueue");
    return status;
}

// Parks one wait-on-mask or immediate-char request. The log name treats any code other than
// wait-on-mask as immediate-char.
NTSTATUS VbcSerialRequeueIoRequest(PSERIAL_DEVICE_EXTENSION ext, WDFREQUEST request)
{
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    ULONG code = parameters.Parameters.DeviceIoControl.IoControlCode;
    const char* name = code == IOCTL_SERIAL_WAIT_ON_MASK ? "IOCTL_SERIAL_WAIT_ON_MASK" : "IOCTL_SERIAL_IMMEDIATE_CHAR";
    // A request with the same code already parked makes this one fail with
    // STATUS_INVALID_PARAMETER, so at most one of each code waits in the holding queue.
    if (NT_SUCCESS(VbcQueueFindRequestByIoctl(ext->HoldingQueue, code, nullptr))) {
        KvrSerPrint(ext, VBC_DBG_WARNING, SER_DBG_IOCTL, "%s: %s already in queue\n", "VbcSerialRequeueIoRequest",
                    name);
        return STATUS_INVALID_PARAMETER;
    }
    KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_IOCTL, "%s: %s being forwarded to holdinq queue\n",
                "VbcSerialRequeueIoRequest", name);
    // Once forwarded, the request sits in the manual holding queue, cancellable through
    // EvtCancelIoHolding.
    return WdfRequestForwardToIoQueue(request, ext->HoldingQueue);
}

// Runs on the device-init structure before the device exists, so its prints pass a null extension
// and carry no port name.
void VbcSerialPreproccessInit(PWDFDEVICE_INIT init)
{
    struct {
        PFN_WDFDEVICE_WDM_IRP_PREPROCESS routine;
        UCHAR major;
        const char* name;
    } const routines[] = {{VbcSerialWdmFlush, IRP_MJ_FLUSH_BUFFERS, "IRP_MJ_FLUSH_BUFFERS"},
                          {VbcSerialWdmQueryInformation, IRP_MJ_QUERY_INFORMATION, "IRP_MJ_QUERY_INFORMATION"},
                          {VbcSerialWdmSetInformation, IRP_MJ_SET_INFORMATION, "IRP_MJ_SET_INFORMATION"}};
    // A failed assignment is logged and the remaining routines are still assigned; the caller gets
    // no status.
    for (const auto& r : routines) {
        NTSTATUS status = WdfDeviceInitAssignWdmIrpPreprocessCallback(init, r.routine, r.major, nullptr, 0);
        if (!NT_SUCCESS(status))
            KvrSerPrint(nullptr, VBC_DBG_ERROR, SER_DBG_PNP,
                        "%s: %s WdfDeviceInitAssignWdmIrpPreprocessCallback failed with 0x%08X\n",
                        "VbcSerialPreproccessInit", r.name, status);
    }
    // Systems from 0x06000000 on give open and close to the framework's file
    // callbacks; older ones would need create and close pre-processing,
    // which this framework does not offer.
    if (!RtlIsNtDdiVersionAvailable(0x06000000)) {
        KvrSerPrint(nullptr, VBC_DBG_ERROR, SER_DBG_PNP, "%s: no framework file objects on this system\n",
                    "VbcSerialPreproccessInit");
        return;
    }
    WDF_FILEOBJECT_CONFIG files;
    WDF_FILEOBJECT_CONFIG_INIT(&files, EvtFileCreate, EvtFileClose, nullptr);
    // The framework is told not to use the file object's context fields for its own tracking.
    files.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // No synchronisation scope for the file callbacks: open and close are not serialised with the
    // queue callbacks and rely on the port's wait lock taken in VbcSerialFileCreate and
    // VbcSerialFileClose.
    attributes.SynchronizationScope = WdfSynchronizationScopeNone;
    WdfDeviceInitSetFileObjectConfig(init, &files, &attributes);
}
