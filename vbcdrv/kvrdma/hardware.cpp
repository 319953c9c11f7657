// Hardware preparation and release: the register window (from the device's
// own resources or the bus's), the saved configuration header, and the
// interrupt armed while the hardware is ready.
#include "kvrdma.h"

namespace {

// Maps only the first memory descriptor in the translated list and ignores any later ones. found
// turns true as soon as a memory descriptor is seen, even if mapping it then fails, so the caller
// reports that failure instead of falling back to the bus. A list with no memory descriptor
// returns success with found false.
NTSTATUS VbcDmaMapWdfHWResources(PVBCDMA_DEVICE_EXTENSION devExt, WDFCMRESLIST translated, bool& found)
{
    found = false;
    ULONG count = WdfCmResourceListGetCount(translated);
    for (ULONG i = 0; i < count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = WdfCmResourceListGetDescriptor(translated, i);
        if (d == nullptr || (d->Type != CmResourceTypeMemory && d->Type != CmResourceTypeMemoryLarge)) continue;
        found = true;
        ULONGLONG length = d->Length;
        // A large memory descriptor holds its length in coarser units, and the flag picks the
        // shift: a LARGE_48 descriptor with Length 0x10 gives 0x10 << 16 = 0x100000 bytes.
        if (d->Type == CmResourceTypeMemoryLarge) {
            if (d->Flags & CM_RESOURCE_MEMORY_LARGE_40)
                length <<= 8;
            else if (d->Flags & CM_RESOURCE_MEMORY_LARGE_48)
                length <<= 16;
            else if (d->Flags & CM_RESOURCE_MEMORY_LARGE_64)
                length <<= 32;
        }
        // A length that does not fit SIZE_T cannot be passed to MmMapIoSpace, so it is refused
        // rather than truncated; found stays true, so no bus fallback follows.
        if (length == 0 || length > static_cast<SIZE_T>(-1)) return STATUS_INSUFFICIENT_RESOURCES;
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_INIT, "%s: Mapping memory %08X:%08X, length %08X\n", __func__,
                static_cast<unsigned>(d->Start >> 32), static_cast<unsigned>(d->Start), static_cast<unsigned>(length));
        PHYSICAL_ADDRESS address;
        address.QuadPart = static_cast<LONGLONG>(d->Start);
        devExt->pbMappedBaseAddress =
            static_cast<PUCHAR>(MmMapIoSpace(address, static_cast<SIZE_T>(length), MmNonCached));
        if (devExt->pbMappedBaseAddress == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
        devExt->sizeMapped = static_cast<SIZE_T>(length);
        // Records that this path made the mapping, so release unmaps it directly instead of going
        // through the bus interface.
        devExt->bWdfResources = TRUE;
        return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

// Also serves as the cleanup for every failed step of VbcDmaMapParentHWResources. It unmaps,
// releases what the bus handed out, drops the interface reference, and then zeroes the interface.
// The cleared context makes a second call stop at the early return.
void VbcDmaUnmapParentHWResources(PVBCDMA_DEVICE_EXTENSION devExt)
{
    VBC_BUS_RESOURCES_INTERFACE& bus = devExt->sVbcBusInterfaceResources;
    if (bus.Header.Context == nullptr) {
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_INIT, "%s: no resources interface\n", __func__);
        return;
    }
    if (devExt->pbMappedBaseAddress != nullptr) MmUnmapIoSpace(devExt->pbMappedBaseAddress, devExt->sizeMapped);
    devExt->pbMappedBaseAddress = nullptr;
    devExt->sizeMapped = 0;
    // A zero count means the bus never handed anything out: the mapping path zeroes it after a
    // failed get, so nothing is released that was not taken.
    if (bus.pFnVbcBusResourcesRelease != nullptr && devExt->ulResourceCount != 0)
        bus.pFnVbcBusResourcesRelease(bus.Header.Context, devExt->hResources, devExt->pResourceDescriptor,
                                      devExt->ulResourceCount);
    if (bus.Header.InterfaceDereference != nullptr) bus.Header.InterfaceDereference(bus.Header.Context);
    RtlZeroMemory(&bus, sizeof bus);
    devExt->hResources = 0;
    devExt->pResourceDescriptor = nullptr;
    devExt->ulResourceCount = 0;
}

// The window the bus hands out: exactly one memory descriptor of non-zero
// length. A failed check gives back what was taken.
NTSTATUS VbcDmaMapParentHWResources(PVBCDMA_DEVICE_EXTENSION devExt)
{
    VBC_BUS_RESOURCES_INTERFACE& bus = devExt->sVbcBusInterfaceResources;
    NTSTATUS status =
        WdfFdoQueryForInterface(devExt->hDevice, &GUID_VBC_BUS_RESOURCES_INTERFACE, reinterpret_cast<PINTERFACE>(&bus),
                                sizeof bus, VBC_BUS_INTERFACE_VERSION, nullptr);
    if (!NT_SUCCESS(status)) {
        // Zeroed so that later cleanup finds no context and does not dereference an interface that
        // was never obtained.
        RtlZeroMemory(&bus, sizeof bus);
        return STATUS_UNSUCCESSFUL;
    }
    // The interface is referenced here even when the check fails, so cleanup runs to drop that
    // reference.
    if (bus.Tag != VBC_BUS_RESOURCES_TAG || bus.pFnVbcBusResourcesGet == nullptr) {
        if (bus.pFnVbcBusResourcesGet == nullptr)
            VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: pFnVbcBusResourcesGet in NULL\n", __func__);
        VbcDmaUnmapParentHWResources(devExt);
        return STATUS_UNSUCCESSFUL;
    }
    status = bus.pFnVbcBusResourcesGet(bus.Header.Context, &devExt->hResources, &devExt->pResourceDescriptor,
                                       &devExt->ulResourceCount);
    if (!NT_SUCCESS(status)) {
        devExt->ulResourceCount = 0;
        VbcDmaUnmapParentHWResources(devExt);
        return status;
    }
    const VBC_BUS_RESOURCE_DESCRIPTOR* d = devExt->pResourceDescriptor;
    if (devExt->ulResourceCount != 1 || d == nullptr || d->Type != VBC_BUS_RESOURCE_MEMORY || d->Length == 0) {
        VbcDmaUnmapParentHWResources(devExt);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PHYSICAL_ADDRESS address;
    address.QuadPart = static_cast<LONGLONG>(d->PhysicalAddress);
    devExt->pbMappedBaseAddress = static_cast<PUCHAR>(MmMapIoSpace(address, d->Length, MmNonCached));
    if (devExt->pbMappedBaseAddress == nullptr) {
        VbcDmaUnmapParentHWResources(devExt);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    devExt->sizeMapped = d->Length;
    return STATUS_SUCCESS;
}

// Resources assigned to the device itself win. The bus is asked only when the translated list has
// no memory descriptor at all, never after a failed mapping of one.
NTSTATUS VbcDmaMapHWResources(PVBCDMA_DEVICE_EXTENSION devExt, WDFCMRESLIST translated)
{
    bool found = false;
    NTSTATUS status = VbcDmaMapWdfHWResources(devExt, translated, found);
    if (found) return status;
    return VbcDmaMapParentHWResources(devExt);
}

// Saves the whole configuration header, which the restore handler later writes back; a short read
// counts as failure. Under direct PCI, the command word at offset 4 has bit 0 cleared and bits 1
// and 2 set, so 0x0001 becomes 0x0006. Only those two bytes go to the bus, but the saved copy is
// updated too, so a restore keeps the new command.
NTSTATUS VbcDmaResourceInitBus(PVBCDMA_DEVICE_EXTENSION devExt)
{
    BUS_INTERFACE_STANDARD& bus = devExt->sBusInterface;
    if (bus.GetBusData == nullptr ||
        bus.GetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, devExt->abConfigHeader, 0,
                       sizeof devExt->abConfigHeader) != sizeof devExt->abConfigHeader) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: GetBusData failed\n", __func__);
        return STATUS_INTERNAL_ERROR;
    }
    if (!devExt->bDirectPci) return STATUS_SUCCESS;
    USHORT command = static_cast<USHORT>(devExt->abConfigHeader[4] | devExt->abConfigHeader[5] << 8);
    command = static_cast<USHORT>((command & ~1u) | 6u);
    devExt->abConfigHeader[4] = static_cast<UCHAR>(command);
    devExt->abConfigHeader[5] = static_cast<UCHAR>(command >> 8);
    if (bus.SetBusData == nullptr ||
        bus.SetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, &devExt->abConfigHeader[4], 4, 2) != 2) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: SetBusData failed\n", __func__);
        return STATUS_INTERNAL_ERROR;
    }
    return STATUS_SUCCESS;
}

} // namespace

// Order matters: map the window, read the configuration, arm the interrupt, and only then mark the
// hardware ready. The interrupt routine reads no register until ready is 1.
NTSTATUS VbcDmaEvtPrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST translated)
{
    PVBCDMA_DEVICE_EXTENSION devExt = VbcDmaGetExtension(device);
    VBC_LOG(devExt, VBC_DBG_ENTRY, DBG_ENTRY, "Entered %s\n", __func__);
    // Each device keeps its own copy of the global parameters, taken at every prepare.
    devExt->sParameters = g_VbcDmaParameters;
    NTSTATUS status = VbcDmaMapHWResources(devExt, translated);
    if (!NT_SUCCESS(status)) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: Could not map resources - 0x%08X\n", __func__,
                static_cast<unsigned>(status));
        return status;
    }
    status = VbcDmaResourceInitBus(devExt);
    if (!NT_SUCCESS(status)) return status;
    // A device without a bus interrupt object skips arming and still becomes ready.
    if (devExt->hBusInterrupt != nullptr) {
        status = VbcEnableBusInterrupt(devExt->hBusInterrupt);
        if (!NT_SUCCESS(status)) {
            VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: VbcEnableBusInterrupt failed with 0x%08X\n", __func__,
                    static_cast<unsigned>(status));
            return status;
        }
    }
    VbcDmaSetHardwareReady(devExt, 1);
    return STATUS_SUCCESS;
}

// The interrupt is disarmed and a running routine waited out before the
// window goes, so no routine ever reads an unmapped register.
NTSTATUS VbcDmaEvtReleaseHardware(WDFDEVICE device, WDFCMRESLIST)
{
    PVBCDMA_DEVICE_EXTENSION devExt = VbcDmaGetExtension(device);
    VBC_LOG(devExt, VBC_DBG_ENTRY, DBG_ENTRY, "Entered %s\n", __func__);
    VbcDmaSetHardwareReady(devExt, 0);
    if (devExt->hBusInterrupt != nullptr) VbcDisableBusInterrupt(devExt->hBusInterrupt);
    // bWdfResources tells which path made the mapping, so the matching undo runs.
    if (devExt->bWdfResources) {
        if (devExt->pbMappedBaseAddress != nullptr) MmUnmapIoSpace(devExt->pbMappedBaseAddress, devExt->sizeMapped);
        devExt->pbMappedBaseAddress = nullptr;
        devExt->sizeMapped = 0;
        devExt->bWdfResources = FALSE;
    } else {
        VbcDmaUnmapParentHWResources(devExt);
    }
    return STATUS_SUCCESS;
}
