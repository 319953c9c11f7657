// Interrupts and events: the interrupt routine of each baseboard type, the
// event ring (touched only under the interrupt lock), the parked event
// requests and the DPC that completes them, and the event codes.
#include "kvrdma.h"

#include "registers.h"

namespace {

using namespace kvrdma_regs;
// A register read that failed on the bus answers all ones. No count reads
// so (bits 16-30 are always clear), and no FIFO entry (bit 15 of a half is
// no event).
constexpr ULONG kFailedRead = 0xFFFFFFFFu;

// Under the interrupt lock. A full ring keeps a hardware event's loss
// visible: its newest entry becomes an overflow report the library knows.
BOOLEAN VbcDmaEventPut(PVBCDMA_DEVICE_EXTENSION devExt, const VbcEvent& event, bool hardware)
{
    if (devExt->pEventRing == nullptr || devExt->ulEventRingSize == 0) return FALSE;
    if (devExt->ulEventCount == devExt->ulEventRingSize) {
        if (!hardware) return FALSE;
        ULONG newest = (devExt->ulEventRead + devExt->ulEventCount - 1) % devExt->ulEventRingSize;
        VbcEvent& lost = devExt->pEventRing[newest];
        lost.dwWord0 = VBC_EVENT_OVERFLOW;
        lost.dwWord1 = VBC_EVENT_OVERFLOW_FLAG;
        WdfDpcEnqueue(devExt->hEventDpc);
        return FALSE;
    }
    ULONG next = (devExt->ulEventRead + devExt->ulEventCount) % devExt->ulEventRingSize;
    VbcEvent& slot = devExt->pEventRing[next];
    slot = event;
    slot.qwQueuedTime = KeQueryInterruptTime();
    ++devExt->ulEventCount;
    WdfDpcEnqueue(devExt->hEventDpc);
    return TRUE;
}

BOOLEAN VbcDmaEventGet(PVBCDMA_DEVICE_EXTENSION devExt, VbcEvent& event)
{
    if (devExt->ulEventCount == 0) return FALSE;
    event = devExt->pEventRing[devExt->ulEventRead];
    event.qwTakenTime = KeQueryInterruptTime();
    devExt->ulEventRead = (devExt->ulEventRead + 1) % devExt->ulEventRingSize;
    --devExt->ulEventCount;
    return TRUE;
}

void PutWords(PVBCDMA_DEVICE_EXTENSION devExt, ULONG word0, ULONG word1)
{
    VbcEvent event{};
    event.dwWord0 = word0;
    event.dwWord1 = word1;
    VbcDmaEventPut(devExt, event, true);
}

// Reports the interrupt handled whenever it read an event of the board.
BOOLEAN VbcDmaHwProcessInterrupt(PVBCDMA_DEVICE_EXTENSION devExt)
{
    if (devExt->ulBaseboardType == VBC_BASEBOARD_QUORVEL) {
        ULONG status = VbcDmaRegRead(devExt, kQuorvelStatus);
        if (status == 0) return FALSE;
        VbcDmaRegWrite(devExt, kQuorvelAcknowledge, status);
        PutWords(devExt, status, 0);
        return TRUE;
    }
    if (devExt->ulBaseboardType != VBC_BASEBOARD_KESTRANE) return FALSE;
    // A failed read takes nothing: the board's line stays asserted while
    // entries wait, and a later service reads them. The interrupt is the
    // board's whenever its count showed entries or an overflow.
    ULONG count = VbcDmaRegRead(devExt, kKestraneCount);
    if (count == kFailedRead) return FALSE;
    if (count & VBC_EVENT_OVERFLOW_FLAG) {
        PutWords(devExt, VBC_EVENT_OVERFLOW, count);
        VbcDmaRegWrite(devExt, kKestraneCount, VBC_EVENT_OVERFLOW_FLAG);
    }
    for (ULONG n = count & 0xFFFF; n != 0; --n) {
        ULONG entry = VbcDmaRegRead(devExt, kKestraneFifo);
        if (entry == kFailedRead) break;
        PutWords(devExt, entry, 0);
    }
    return (count & (VBC_EVENT_OVERFLOW_FLAG | 0xFFFF)) != 0 ? TRUE : FALSE;
}

BOOLEAN VbcDmaVbcEvtInterruptIsr(WDFOBJECT interrupt, ULONG)
{
    PVBCDMA_DEVICE_EXTENSION devExt = VbcDmaGetExtension(VbcInterruptGetContext(interrupt)->Device);
    if (VbcDmaLoad(devExt->lHardwareReady) != 1) return FALSE;
    return VbcDmaHwProcessInterrupt(devExt);
}

struct TakeArgs {
    PVBCDMA_DEVICE_EXTENSION devExt;
    VbcEvent event;
};

BOOLEAN SyncGet(WDFOBJECT, PVOID context)
{
    auto* args = static_cast<TakeArgs*>(context);
    return VbcDmaEventGet(args->devExt, args->event);
}

BOOLEAN SyncPending(WDFOBJECT, PVOID context)
{
    return static_cast<PVBCDMA_DEVICE_EXTENSION>(context)->ulEventCount > 0 ? TRUE : FALSE;
}

BOOLEAN SyncPut(WDFOBJECT, PVOID context)
{
    auto* devExt = static_cast<PVBCDMA_DEVICE_EXTENSION>(context);
    return VbcDmaEventPut(devExt, devExt->sPutEvent, false);
}

BOOLEAN SyncClear(WDFOBJECT, PVOID context)
{
    auto* devExt = static_cast<PVBCDMA_DEVICE_EXTENSION>(context);
    devExt->ulEventCount = 0;
    devExt->ulEventRead = 0;
    return TRUE;
}

BOOLEAN SyncReady(WDFOBJECT, PVOID context)
{
    auto* args = static_cast<std::pair<PVBCDMA_DEVICE_EXTENSION, LONG>*>(context);
    InterlockedExchange(&args->first->lHardwareReady, args->second);
    return TRUE;
}

// The smallest output each parked code answers into.
size_t EventSize(ULONG code) { return code == VBC_IOCTL_VBC_EVENT ? sizeof(VbcEvent) : sizeof(CdaEventWords); }

// Completes one parked request with the oldest event. With the ring empty
// (a run queued before a claim emptied it) the requests stay parked rather
// than complete with an event that never happened. The event is a local
// copy: nothing device-wide is read outside the interrupt lock.
void VbcDmaEvtEventDpcFunc(WDFDPC dpc)
{
    PVBCDMA_DEVICE_EXTENSION devExt = VbcDmaGetExtension(WdfDpcGetParentObject(dpc));
    if (!VbcDmaSynchronize(devExt, SyncPending, devExt)) {
        VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_IOCTL, "%s: Nothing to complete\n", __func__);
        return;
    }
    WDFREQUEST request = nullptr;
    ULONG code = VBC_IOCTL_VBC_EVENT;
    if (!NT_SUCCESS(VbcQueueFindRequestByIoctl(devExt->hIoHoldingQueue, code, &request))) {
        code = CDA_IOCTL_EVENT;
        if (!NT_SUCCESS(VbcQueueFindRequestByIoctl(devExt->hIoHoldingQueue, code, &request))) {
            VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_IOCTL, "%s: Nothing to complete\n", __func__);
            return;
        }
    }
    TakeArgs args{devExt, {}};
    if (!VbcDmaSynchronize(devExt, SyncGet, &args)) args.event = VbcEvent{};
    PVOID out = nullptr;
    size_t size = EventSize(code);
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, size, &out, nullptr);
    if (NT_SUCCESS(status))
        RtlCopyMemory(out, &args.event, size);
    else
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: (0x%08X) Buffer too small\n", __func__, code);
    WdfRequestSetInformation(request, NT_SUCCESS(status) ? size : 0);
    WdfRequestCompleteWithPriorityBoost(request, status, 1);
}

} // namespace

BOOLEAN VbcDmaSynchronize(PVBCDMA_DEVICE_EXTENSION devExt, PVBC_BUS_SYNCHRONIZE_ROUTINE routine, PVOID context)
{
    return VbcInterruptSynchronize(devExt->hBusInterrupt, routine, context);
}

void VbcDmaSetHardwareReady(PVBCDMA_DEVICE_EXTENSION devExt, LONG ready)
{
    std::pair<PVBCDMA_DEVICE_EXTENSION, LONG> args{devExt, ready};
    if (!VbcDmaSynchronize(devExt, SyncReady, &args)) InterlockedExchange(&devExt->lHardwareReady, ready);
}

void VbcDmaEventClear(PVBCDMA_DEVICE_EXTENSION devExt)
{
    if (!VbcDmaSynchronize(devExt, SyncClear, devExt)) SyncClear(nullptr, devExt);
}

void VbcDmaEventRearm(PVBCDMA_DEVICE_EXTENSION devExt)
{
    if (devExt->pbMappedBaseAddress != nullptr && VbcDmaLoad(devExt->lHardwareReady) != 1)
        VbcDmaTakeEvents(devExt, true);
}

NTSTATUS VbcDmaEventInit(PVBCDMA_DEVICE_EXTENSION devExt)
{
    WDF_DPC_CONFIG config;
    WDF_DPC_CONFIG_INIT(&config, VbcDmaEvtEventDpcFunc);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = devExt->hDevice;
    NTSTATUS status = WdfDpcCreate(&config, &attributes, &devExt->hEventDpc);
    if (!NT_SUCCESS(status))
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: WdfDpcCreate returned 0x%08X\n", __func__,
                static_cast<unsigned>(status));
    return status;
}

NTSTATUS VbcDmaInterruptInit(PVBCDMA_DEVICE_EXTENSION devExt)
{
    VBC_INTERRUPT_CONFIG config{sizeof(VBC_INTERRUPT_CONFIG), VbcDmaVbcEvtInterruptIsr, nullptr, nullptr, nullptr};
    NTSTATUS status = VbcInterruptCreate(devExt->hDevice, &config, &devExt->hBusInterrupt);
    if (!NT_SUCCESS(status))
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: VbcInterruptCreate failed with 0x%08X\n", __func__,
                static_cast<unsigned>(status));
    return status;
}

// Parks one request per event code; an output too small for the event is
// refused at once, so no event is ever taken into a short buffer.
void VbcDmaEventProcess(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    PCSTR name = VbcDmaIoctlName(request->IoControlCode);
    if (request->sizeBuffer < EventSize(request->IoControlCode)) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: (0x%08X) Buffer too small\n", __func__, request->IoControlCode);
        request->Status = STATUS_BUFFER_TOO_SMALL;
        return VbcDmaCompleteRequest(request);
    }
    NTSTATUS status = VbcQueueFindRequestByIoctl(devExt->hIoHoldingQueue, request->IoControlCode, nullptr);
    if (status == STATUS_SUCCESS) {
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_IOCTL, "%s: %s already in queue\n", __func__, name);
    } else {
        VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_IOCTL, "%s: %s being forwarded to holdinq queue\n", __func__, name);
        status = WdfRequestForwardToIoQueue(request->hRequest, devExt->hIoHoldingQueue);
        if (NT_SUCCESS(status)) {
            if (VbcDmaSynchronize(devExt, SyncPending, devExt)) {
                VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_IOCTL, "%s: %s queueing DPC\n", __func__, name);
                WdfDpcEnqueue(devExt->hEventDpc);
            } else {
                VBC_LOG(devExt, VBC_DBG_VERBOSE, DBG_IOCTL, "%s: %s in holding queue\n", __func__, name);
            }
            return;
        }
    }
    VBC_LOG(devExt, VBC_DBG_WARNING, DBG_IOCTL, "%s: %s completing with 0x%08X\n", __func__, name,
            static_cast<unsigned>(STATUS_INVALID_DEVICE_REQUEST));
    request->Status = STATUS_INVALID_DEVICE_REQUEST;
    VbcDmaCompleteRequest(request);
}

void VbcDmaIoctlProcessEventPut(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    if (request->sizeBuffer < sizeof(CdaEventWords)) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: buffer too small\n", __func__);
        request->Status = STATUS_BUFFER_TOO_SMALL;
        return VbcDmaCompleteRequest(request);
    }
    devExt->sPutEvent = VbcEvent{};
    RtlCopyMemory(&devExt->sPutEvent, request->pvBuffer, sizeof(CdaEventWords));
    if (VbcDmaSynchronize(devExt, SyncPut, devExt)) {
        request->Status = STATUS_SUCCESS;
    } else {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_IOCTL, "%s: VbcDmaEventPut failed\n", __func__);
        request->Status = STATUS_BUFFER_OVERFLOW;
    }
    VbcDmaCompleteRequest(request);
}

// Disable also masks the child's interrupt at the bus, so a cause that
// stays asserted cannot storm; what arrived meanwhile is serviced at enable.
void VbcDmaTakeEvents(PVBCDMA_DEVICE_EXTENSION devExt, bool take)
{
    VbcDmaSetHardwareReady(devExt, take ? 1 : 0);
    if (take)
        VbcEnableBusInterrupt(devExt->hBusInterrupt);
    else
        VbcDisableBusInterrupt(devExt->hBusInterrupt);
}

void VbcDmaIoctlProcessEventDisable(PREQUEST_CONTEXT request)
{
    VBC_LOG(request->pDevExt, VBC_DBG_INFO, DBG_INTERRUPT, "%s\n", __func__);
    VbcDmaTakeEvents(request->pDevExt, false);
    request->Status = STATUS_SUCCESS;
    VbcDmaCompleteRequest(request);
}

void VbcDmaIoctlProcessEventEnable(PREQUEST_CONTEXT request)
{
    VBC_LOG(request->pDevExt, VBC_DBG_INFO, DBG_INTERRUPT, "%s\n", __func__);
    VbcDmaTakeEvents(request->pDevExt, true);
    request->Status = STATUS_SUCCESS;
    VbcDmaCompleteRequest(request);
}
