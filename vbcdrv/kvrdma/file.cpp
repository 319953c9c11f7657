// File handles and the claim. Claim, owner test and close compare one
// identity: the handle's system file object. The claim is released only
// after the owner's clean-up is complete, so a new owner never meets the
// old owner's DMA, locked buffers or parked requests.
#include "kvrdma.h"

namespace {

PVBCDMA_DEVICE_EXTENSION ExtensionOf(WDFFILEOBJECT file) { return VbcDmaGetExtension(WdfFileObjectGetDevice(file)); }

} // namespace

void VbcDmaEvtFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT)
{
    PVBCDMA_DEVICE_EXTENSION devExt = VbcDmaGetExtension(device);
    InterlockedIncrement(&devExt->lOpenCount);
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_FILE, "%s opening port\n", __func__);
    WdfRequestComplete(request, STATUS_SUCCESS);
}

void VbcDmaEvtFileClose(WDFFILEOBJECT file)
{
    PVBCDMA_DEVICE_EXTENSION devExt = ExtensionOf(file);
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_FILE, "%s closing port\n", __func__);
    PVOID owner = WdfFileObjectWdmGetFileObject(file);
    if (owner != nullptr && VbcDmaLoadPointer(devExt->pClaimOwner) == owner) {
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_FILE, "%s closing previously claimed port\n", __func__);
        VbcDmaHwProcessClose(devExt);
        VbcDmaUnlockAll(devExt);
        VbcDmaEventRearm(devExt); // events the old owner disabled are taken again
        WdfIoQueuePurgeSynchronously(devExt->hIoHoldingQueue);
        WdfIoQueueStart(devExt->hIoHoldingQueue);
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_FILE, "%s: purge %s queue complete\n", __func__, "hIoHoldingQueue");
        VbcDmaExchangePointer(devExt->pClaimOwner, owner, nullptr);
    }
    if (InterlockedDecrement(&devExt->lOpenCount) < 0)
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_FILE, "%s: reference count is negative!\n", __func__);
}

BOOLEAN VbcDmaIsClaimOwner(PREQUEST_CONTEXT request)
{
    WDFFILEOBJECT file = WdfRequestGetFileObject(request->hRequest);
    if (file == nullptr) return FALSE;
    PVOID system = WdfFileObjectWdmGetFileObject(file);
    return system != nullptr && VbcDmaLoadPointer(request->pDevExt->pClaimOwner) == system ? TRUE : FALSE;
}

void VbcDmaIoctlProcessClaim(PREQUEST_CONTEXT request)
{
    PVBCDMA_DEVICE_EXTENSION devExt = request->pDevExt;
    WDFFILEOBJECT file = WdfRequestGetFileObject(request->hRequest);
    PVOID system = file == nullptr ? nullptr : WdfFileObjectWdmGetFileObject(file);
    if (file == nullptr)
        request->Status = STATUS_INVALID_HANDLE;
    else if (system == nullptr)
        request->Status = STATUS_INTERNAL_ERROR;
    else if (VbcDmaExchangePointer(devExt->pClaimOwner, nullptr, system)) {
        VbcDmaHwProcessOpen(devExt);
        VbcDmaEventClear(devExt); // nothing of a former owner reaches the new one
        request->Status = STATUS_SUCCESS;
    } else {
        request->Status = STATUS_DEVICE_BUSY;
    }
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_IOCTL, "%s: returning 0x%08X\n", __func__,
            static_cast<unsigned>(request->Status));
    VbcDmaCompleteRequest(request);
}
