// Device add: name, security, device record, event ring, bus interfaces,
// device information from the hardware id, baseboard type, external name,
// queues, DMA, events and interrupt. Hardware preparation and release.
#include "kvrdma.h"

#include <cstdio>

#include "registers.h"

namespace {

using namespace kvrdma_regs;

LONG g_addedDevices = 0; // successful adds: the kernel device names' numbers

EVT_WDF_OBJECT_CONTEXT_CLEANUP VbcDmaEvtDeviceContextCleanup;

// Runs when the device goes, including when an add fails after WdfDeviceCreate; each interface is
// dereferenced only when its query succeeded, since QueryInterface zeroes a failed one.
void VbcDmaEvtDeviceContextCleanup(WDFOBJECT device)
{
    PVBCDMA_DEVICE_EXTENSION devExt = VbcDmaGetExtension(device);
    VBC_LOG(devExt, VBC_DBG_ENTRY, DBG_ENTRY, "Entered %s\n", __func__);
    if (devExt->sBusInterface.Header.InterfaceDereference != nullptr)
        devExt->sBusInterface.Header.InterfaceDereference(devExt->sBusInterface.Header.Context);
    if (devExt->sVbcBusHelperInterface.Header.InterfaceDereference != nullptr)
        devExt->sVbcBusHelperInterface.Header.InterfaceDereference(devExt->sVbcBusHelperInterface.Header.Context);
    // Zeroed so no function of a released interface can be called afterwards.
    RtlZeroMemory(&devExt->sBusInterface, sizeof devExt->sBusInterface);
    RtlZeroMemory(&devExt->sVbcBusHelperInterface, sizeof devExt->sVbcBusHelperInterface);
    // The ring is absent when the add failed before allocating it.
    if (devExt->pEventRing != nullptr) ExFreePoolWithTag(devExt->pEventRing, KVRDMA_POOL_TAG);
    devExt->pEventRing = nullptr;
}

// On failure the structure is zeroed, so its null InterfaceDereference tells cleanup there is
// nothing to release.
NTSTATUS QueryInterface(PVBCDMA_DEVICE_EXTENSION devExt, const GUID& type, PINTERFACE interface, USHORT size)
{
    NTSTATUS status =
        WdfFdoQueryForInterface(devExt->hDevice, &type, interface, size, VBC_BUS_INTERFACE_VERSION, nullptr);
    if (!NT_SUCCESS(status)) RtlZeroMemory(interface, size);
    return status;
}

NTSTATUS VbcDmaExtensionInit(PVBCDMA_DEVICE_EXTENSION devExt)
{
    // Each device takes its own copy of the driver-wide parameters.
    devExt->sParameters = g_VbcDmaParameters;
    // An EventQueueSize of 0 selects the default; anything above VBC_EVENT_RING_MAX is cut to it,
    // which bounds the allocation below.
    ULONG size = devExt->sParameters.EventQueueSize == 0 ? VBC_EVENT_RING_DEFAULT : devExt->sParameters.EventQueueSize;
    if (size > VBC_EVENT_RING_MAX) {
        VBC_LOG(devExt, VBC_DBG_WARNING, DBG_INIT, "%s: EventQueueSize %u clamped to %u\n", __func__, size,
                VBC_EVENT_RING_MAX);
        size = VBC_EVENT_RING_MAX;
    }
    devExt->pEventRing =
        static_cast<VbcEvent*>(ExAllocatePoolWithTag(NonPagedPool, size * sizeof(VbcEvent), KVRDMA_POOL_TAG));
    if (devExt->pEventRing == nullptr) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: ExAllocatePoolWithTag failed\n", __func__);
        return STATUS_NO_MEMORY;
    }
    RtlZeroMemory(devExt->pEventRing, size * sizeof(VbcEvent));
    // The size is recorded only once the ring is allocated and cleared.
    devExt->ulEventRingSize = size;
    NTSTATUS status =
        QueryInterface(devExt, GUID_BUS_INTERFACE_STANDARD, reinterpret_cast<PINTERFACE>(&devExt->sBusInterface),
                       sizeof devExt->sBusInterface);
    if (NT_SUCCESS(status))
        status = QueryInterface(devExt, GUID_VBC_BUS_HELPER_INTERFACE,
                                reinterpret_cast<PINTERFACE>(&devExt->sVbcBusHelperInterface),
                                sizeof devExt->sVbcBusHelperInterface);
    // The helper interface was referenced even when its tag does not match; the failure leaves
    // that reference for cleanup to release.
    if (NT_SUCCESS(status) && devExt->sVbcBusHelperInterface.Tag != VBC_BUS_HELPER_TAG) status = STATUS_UNSUCCESSFUL;
    return status;
}

int HexValue(WCHAR c)
{
    // The digit's value, or -1 for anything that is not a hex digit, NUL included.
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Reads exactly digits characters, most significant first: "1A2F" gives 0x1A2F. A non-hex
// character fails, so an id cut short is refused.
bool ParseHex(PCWSTR text, unsigned digits, ULONG& value)
{
    value = 0;
    for (unsigned i = 0; i < digits; ++i) {
        int v = HexValue(text[i]);
        if (v < 0) return false;
        value = value << 4 | static_cast<ULONG>(v);
    }
    return true;
}

// The id matches the template's first 36 characters, a '0' matching any.
bool MatchesTemplate(PCWSTR id, size_t length, const char* pattern)
{
    // The subsystem field's last digit sits at index 36 and is read by VbcDmaExtractDeviceInfo, so
    // 37 characters are needed although only 36 are compared here.
    if (length < 37) return false;
    for (size_t i = 0; i < 36; ++i)
        if (pattern[i] != '0' && id[i] != static_cast<WCHAR>(pattern[i])) return false;
    return true;
}

bool VbcDmaExtractDeviceInfo(PVBCDMA_DEVICE_EXTENSION devExt, PCWSTR id)
{
    ULONG vendor = 0, device = 0, subsystem = 0;
    // Offsets 8, 17 and 29 are where the template's digit groups start. For
    // "PCI\VEN_1234&DEV_5678&SUBSYS_9ABCDEF0" this gives vendor 0x1234, device 0x5678 and
    // subsystem 0x9ABCDEF0.
    if (!ParseHex(id + 8, 4, vendor) || !ParseHex(id + 17, 4, device) || !ParseHex(id + 29, 8, subsystem)) return false;
    CdaDeviceInfo& info = devExt->sDeviceInfo;
    RtlZeroMemory(&info, sizeof info);
    info.dwDriverVersion = 0x01000000u;
    info.dwKind = CDA_DEVICE_KIND_PCI;
    info.wDeviceId = static_cast<uint16_t>(device);
    info.wVendorId = static_cast<uint16_t>(vendor);
    // The low half of the subsystem field is the subsystem vendor and the high half the subsystem
    // id: 0xDEF0 and 0x9ABC in the example above.
    info.wSubsystemVendorId = static_cast<uint16_t>(subsystem & 0xFFFF);
    info.wSubsystemId = static_cast<uint16_t>(subsystem >> 16);
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_INIT, "%s: found device 0x%04X/0x%04X 0x%04X/0x%04X\n", __func__, info.wVendorId,
            info.wDeviceId, info.wSubsystemVendorId, info.wSubsystemId);
    return true;
}

NTSTATUS VbcDmaGetDeviceInfo(PVBCDMA_DEVICE_EXTENSION devExt)
{
    WDFMEMORY memory = nullptr;
    // The hardware ids come as a multi-string of NUL-terminated ids; the memory is deleted on
    // every path after this.
    NTSTATUS status = WdfDeviceAllocAndQueryProperty(devExt->hDevice, DevicePropertyHardwareID, PagedPool,
                                                     WDF_NO_OBJECT_ATTRIBUTES, &memory);
    if (!NT_SUCCESS(status)) return status;
    size_t bytes = 0;
    auto* ids = static_cast<PCWSTR>(WdfMemoryGetBuffer(memory, &bytes));
    size_t chars = bytes / sizeof(WCHAR);
    status = STATUS_NOT_FOUND;
    // Stops at the end of the buffer, at an empty id closing the list, or after the first id that
    // matches and parses; a matching id that does not parse is logged and the next is tried.
    for (size_t at = 0; at < chars && ids[at] != 0 && status == STATUS_NOT_FOUND;) {
        size_t length = 0;
        while (at + length < chars && ids[at + length] != 0) ++length;
        PCWSTR id = ids + at;
        bool direct = MatchesTemplate(id, length, "PCI\\VEN_0000&DEV_0000&SUBSYS_00000000");
        if (direct || MatchesTemplate(id, length, "VBC\\VEN_0000&DEV_0000&SUBSYS_00000000")) {
            if (VbcDmaExtractDeviceInfo(devExt, id)) {
                // Records which form matched; the COM-port request answers differently on it.
                devExt->bDirectPci = direct ? TRUE : FALSE;
                status = STATUS_SUCCESS;
            } else {
                VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: hardware id %u characters long does not parse\n",
                        __func__, static_cast<unsigned>(length));
            }
        }
        // Steps over the id and its NUL.
        at += length + 1;
    }
    WdfObjectDelete(memory);
    return status;
}

NTSTATUS VbcDmaCreateExternalName(PVBCDMA_DEVICE_EXTENSION devExt)
{
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = devExt->hDevice;
    NTSTATUS status = WdfStringCreate(nullptr, &attributes, &devExt->hDeviceName);
    if (NT_SUCCESS(status)) status = WdfDeviceRetrieveDeviceName(devExt->hDevice, devExt->hDeviceName);
    if (!NT_SUCCESS(status)) {
        // A string created but not filled is deleted so no half-set name is left.
        if (devExt->hDeviceName != nullptr) WdfObjectDelete(devExt->hDeviceName);
        devExt->hDeviceName = nullptr;
        return status;
    }
    // Common.DeviceName points into the string object, which the device owns, so messages about
    // the device carry its name from here on.
    WdfStringGetUnicodeString(devExt->hDeviceName, &devExt->Common.DeviceName);
    PVBC_REGISTER_DEVICE_NAME registerName = devExt->sVbcBusHelperInterface.pFnRegisterDeviceName;
    if (registerName != nullptr) {
        // When the bus helper offers it, the kernel name is registered with the bus; a failure
        // ends the add.
        status = registerName(devExt->sVbcBusHelperInterface.Header.Context, &devExt->Common.DeviceName);
        if (!NT_SUCCESS(status)) return status;
    }
    WCHAR buffer[64];
    UNICODE_STRING link{0, sizeof buffer, buffer};
    // The link uses ulInstance, taken from the bus's board number, while the kernel name uses the
    // count of earlier adds, so the two numbers can differ.
    status = RtlUnicodeStringPrintf(&link, u"%ws%d", u"\\DosDevices\\kestrane", static_cast<int>(devExt->ulInstance));
    if (NT_SUCCESS(status)) status = WdfDeviceCreateSymbolicLink(devExt->hDevice, &link);
    if (!NT_SUCCESS(status)) return status;
    VBC_LOG(devExt, VBC_DBG_INFO, DBG_INIT, "%s: created symbolic link %s\n", __func__, VbcDmaNarrow(&link).text);
    static const GUID kInterface = {0xAE532295u, 0x52D3, 0x4AA8, {0xA9, 0xC2, 0x8B, 0xB4, 0x93, 0x1B, 0xC3, 0xAF}};
    // A device interface is registered as well, so the device can be found by interface and not
    // only by link.
    return WdfDeviceCreateDeviceInterface(devExt->hDevice, &kInterface, nullptr);
}

NTSTATUS VbcDmaInitDevice(PWDFDEVICE_INIT init, ULONG number)
{
    WCHAR buffer[64];
    UNICODE_STRING name{0, sizeof buffer, buffer};
    // number is the count of successful adds, so a failed add leaves its number to the next one.
    NTSTATUS status = RtlUnicodeStringPrintf(&name, u"%ws%d", u"\\Device\\kestrane", static_cast<int>(number));
    if (NT_SUCCESS(status)) status = WdfDeviceInitAssignName(init, &name);
    UNICODE_STRING sddl;
    RtlInitUnicodeString(&sddl, VBC_DEVICE_SDDL);
    if (NT_SUCCESS(status)) status = WdfDeviceInitAssignSDDLString(init, &sddl);
    if (!NT_SUCCESS(status)) return status;
    // Not exclusive: several handles may be open on the device at once.
    WdfDeviceInitSetExclusive(init, FALSE);
    WdfDeviceInitSetDeviceType(init, FILE_DEVICE_UNKNOWN);
    WDF_OBJECT_ATTRIBUTES requestAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, REQUEST_CONTEXT);
    // Every request created for the device carries a REQUEST_CONTEXT.
    WdfDeviceInitSetRequestAttributes(init, &requestAttributes);
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = VbcDmaEvtPrepareHardware;
    pnp.EvtDeviceReleaseHardware = VbcDmaEvtReleaseHardware;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
    WDF_FILEOBJECT_CONFIG files;
    WDF_FILEOBJECT_CONFIG_INIT(&files, VbcDmaEvtFileCreate, VbcDmaEvtFileClose, nullptr);
    WdfDeviceInitSetFileObjectConfig(init, &files, WDF_NO_OBJECT_ATTRIBUTES);
    return STATUS_SUCCESS;
}

// Logs the failing step with the status's name and returns the status unchanged, so each step of
// the add reads as one line.
NTSTATUS Failed(PVBCDMA_DEVICE_EXTENSION devExt, PCSTR step, NTSTATUS status)
{
    VbcDebugPrint(devExt == nullptr ? nullptr : &devExt->Common, VBC_DBG_ERROR, DBG_INIT,
                  "%s: WdfDeviceCreate failed with %s\n", step, VbcCommonStrFromStatus(status));
    return status;
}

} // namespace

NTSTATUS VbcDmaEvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT init)
{
    VbcDebugPrint(nullptr, VBC_DBG_ENTRY, DBG_ENTRY, "Entered %s\n", __func__);
    // Read before the add; the counter is incremented only at the very end, so only a fully
    // successful add uses up a number.
    ULONG number = static_cast<ULONG>(VbcDmaLoad(g_addedDevices));
    NTSTATUS status = VbcDmaInitDevice(init, number);
    if (!NT_SUCCESS(status)) return Failed(nullptr, "VbcDmaInitDevice", status);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, VBCDMA_DEVICE_EXTENSION);
    attributes.EvtCleanupCallback = VbcDmaEvtDeviceContextCleanup;
    WDFDEVICE device = nullptr;
    // From here on a failed return makes the framework delete the device, which runs
    // VbcDmaEvtDeviceContextCleanup on what was set so far.
    status = WdfDeviceCreate(&init, &attributes, &device);
    if (!NT_SUCCESS(status)) return Failed(nullptr, "WdfDeviceCreate", status);
    PVBCDMA_DEVICE_EXTENSION devExt = VbcDmaGetExtension(device);
    devExt->hDevice = device;
    devExt->hDriver = driver;
    status = VbcDmaExtensionInit(devExt);
    if (!NT_SUCCESS(status)) return Failed(devExt, "VbcDmaExtensionInit", status);
    // The names follow the board's place on the bus, the number of its
    // enumerator device, so the two pair up whatever adds failed before.
    devExt->ulInstance = devExt->sVbcBusHelperInterface.BoardNumber;
    // The device info must come before the baseboard type, which reads it, and ulInstance before
    // the external name, which uses it.
    status = VbcDmaGetDeviceInfo(devExt);
    if (!NT_SUCCESS(status)) return Failed(devExt, "VbcDmaGetDeviceInfo", status);
    status = VbcDmaHwGetBaseboardType(devExt, &devExt->ulBaseboardType);
    if (!NT_SUCCESS(status)) return Failed(devExt, "VbcDmaHwGetBaseboardType", status);
    status = VbcDmaCreateExternalName(devExt);
    if (!NT_SUCCESS(status)) return Failed(devExt, "VbcDmaCreateExternalName", status);
    status = VbcDmaQueueInit(devExt);
    if (!NT_SUCCESS(status)) return Failed(devExt, "VbcDmaQueueInit", status);
    status = VbcDmaDmaInit(devExt);
    if (!NT_SUCCESS(status)) return Failed(devExt, "VbcDmaDmaInit", status);
    // The interrupt before the DPC: objects go newest first, so the DPC is
    // waited out before the interrupt object it synchronises with goes.
    status = VbcDmaInterruptInit(devExt);
    if (!NT_SUCCESS(status)) return Failed(devExt, "VbcDmaInterruptInit", status);
    status = VbcDmaEventInit(devExt);
    if (!NT_SUCCESS(status)) return Failed(devExt, "VbcDmaEventInit", status);
    InterlockedIncrement(&g_addedDevices);
    return STATUS_SUCCESS;
}

NTSTATUS VbcDmaHwGetBaseboardType(PVBCDMA_DEVICE_EXTENSION devExt, PULONG type)
{
    const CdaDeviceInfo& info = devExt->sDeviceInfo;
    *type = VBC_BASEBOARD_UNKNOWN;
    // The type is set to unknown first, so any refusal below leaves it unknown and a reset then
    // only logs.
    if (info.wVendorId != CDA_PCI_VENDOR_ID) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: Unrecognised VendorId 0x%04X\n", __func__, info.wVendorId);
        return STATUS_NOT_FOUND;
    }
    if (info.wSubsystemVendorId != CDA_PCI_SUBSYSTEM_VENDOR_ID) {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: Unrecognised SubSystemVendorId 0x%04X\n", __func__,
                info.wSubsystemVendorId);
        return STATUS_NOT_FOUND;
    }
    // Only the two known device ids are accepted; each selects the register set VbcDmaHwReset
    // writes.
    if (info.wDeviceId == CDA_PCI_DEVICE_ID_FAMILY1) {
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_INIT, "%s: Detected Quorvel Baseboard\n", __func__);
        *type = VBC_BASEBOARD_QUORVEL;
    } else if (info.wDeviceId == CDA_PCI_DEVICE_ID_FAMILY2) {
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_INIT, "%s: Detected Kestrane Baseboard\n", __func__);
        *type = VBC_BASEBOARD_KESTRANE;
    } else {
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_INIT, "%s: Unrecognised DeviceId 0x%04X\n", __func__, info.wDeviceId);
        return STATUS_NOT_FOUND;
    }
    return STATUS_SUCCESS;
}

ULONG VbcDmaRegRead(PVBCDMA_DEVICE_EXTENSION devExt, ULONG offset)
{
    // offset is a byte offset from the mapped base, and the register is accessed as one 32-bit
    // value.
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(devExt->pbMappedBaseAddress + offset));
}

void VbcDmaRegWrite(PVBCDMA_DEVICE_EXTENSION devExt, ULONG offset, ULONG value)
{
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(devExt->pbMappedBaseAddress + offset), value);
}

namespace {

// Stops the baseboard's engines and event sources (claim and the owner's
// close alike), so a new owner never meets the old owner's DMA or events.
void VbcDmaHwReset(PVBCDMA_DEVICE_EXTENSION devExt)
{
    // Nothing is touched while no registers are mapped.
    if (devExt->pbMappedBaseAddress == nullptr) return;
    switch (devExt->ulBaseboardType) {
    case VBC_BASEBOARD_QUORVEL:
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_FILE, "%s: Resetting Quorvel Baseboard\n", __func__);
        // Each engine register is written with zero, then the status register.
        for (ULONG engine : kQuorvelEngine) VbcDmaRegWrite(devExt, engine, 0);
        VbcDmaRegWrite(devExt, kQuorvelStatus, 0);
        VbcDmaRegWrite(devExt, kQuorvelAcknowledge, VbcDmaRegRead(devExt, kQuorvelAcknowledge) | 0xFFFFFFFFu);
        break;
    case VBC_BASEBOARD_KESTRANE:
        VBC_LOG(devExt, VBC_DBG_INFO, DBG_FILE, "%s: Resetting Kestrane Baseboard\n", __func__);
        for (ULONG engine : kKestraneEngine) VbcDmaRegWrite(devExt, engine, 0);
        // The event enables are cleared along with the engines, so no event from the old owner
        // comes through.
        VbcDmaRegWrite(devExt, kKestraneEventEnables, 0);
        break;
    default:
        VBC_LOG(devExt, VBC_DBG_ERROR, DBG_FILE, "%s: Unrecognised Baseboard\n", __func__);
        break;
    }
}

} // namespace

// Opening and closing both reset the board, so each owner starts with its engines and events
// stopped and leaves them so.
void VbcDmaHwProcessOpen(PVBCDMA_DEVICE_EXTENSION devExt) { VbcDmaHwReset(devExt); }
void VbcDmaHwProcessClose(PVBCDMA_DEVICE_EXTENSION devExt) { VbcDmaHwReset(devExt); }
