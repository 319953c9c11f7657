// The port's external name, its register window, and device clean-up.
#include "kvrser.h"

namespace {

// The interface class published as the last step of PublishPortName, under which the port is
// listed among serial ports.
const GUID GUID_DEVINTERFACE_COMPORT = {0x86E0D1E0u, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
// The device-map key that receives one value per port, naming the kernel device and holding its
// port name.
const WCHAR kSerialComm[] = u"SERIALCOMM";

// "COM" and one to three digits: the only names that may become a path.
bool ValidPortName(const WCHAR* name, size_t length)
{
    // Length counts characters without a terminator, so 4 to 6 means "COM" plus one to three
    // digits. "COM1" and "COM255" pass; "COM", "COM1000" and the lowercase "com1" fail.
    if (length < 4 || length > 6 || name[0] != u'C' || name[1] != u'O' || name[2] != u'M') return false;
    for (size_t i = 3; i < length; ++i)
        if (name[i] < u'0' || name[i] > u'9') return false;
    return true;
}

// Hands the kernel device name to the bus helper interface; a missing routine counts as a failure.
// Messages carry the public routine's name.
NTSTATUS RegisterWithBus(PSERIAL_DEVICE_EXTENSION ext)
{
    PVBC_BUS_HELPER_INTERFACE helper = &ext->HelperInterface;
    NTSTATUS status = helper->pFnRegisterDeviceName == nullptr
                          ? STATUS_UNSUCCESSFUL
                          : helper->pFnRegisterDeviceName(helper->Header.Context, &ext->DeviceName);
    if (!NT_SUCCESS(status))
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: pFnRegisterDeviceName failed with status %s\n",
                    "VbcSerialCreateExternalName", VbcCommonStrFromStatus(status));
    return status;
}

// Steps 3 to 6: the port name, its link, the SERIALCOMM value, the interface.
NTSTATUS PublishPortName(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialCreateExternalName";
    WCHAR dosName[128];
    ULONG size = sizeof dosName;
    // On success dosName is terminated and size holds the name's byte length without the
    // terminator; for example "COM3" gives 8.
    NTSTATUS status = VbcSerialGetDosName(ext->Device, dosName, &size);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: VbcSerialGetDosName failed with status 0x%08X\n", self,
                    status);
        return status;
    }
    // Keeps the low byte of each character, which the COM-and-digits check makes lossless, and
    // stops one short of PortName so the terminator always fits.
    size_t chars = size / sizeof(WCHAR);
    for (size_t i = 0; i < chars && i < sizeof ext->PortName - 1; ++i)
        ext->PortName[i] = static_cast<char>(dosName[i] & 0xFF);
    ext->PortName[chars < sizeof ext->PortName - 1 ? chars : sizeof ext->PortName - 1] = 0;
    // Set before the link exists, so the flag stays set even if a later step fails.
    ext->PortNameKnown = TRUE;
    KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_PNP, "DosName is %ws\n", dosName);
    WCHAR link[128];
    // Length zero and MaximumLength the whole array; a result that does not fit makes
    // RtlUnicodeStringPrintf return a failure.
    UNICODE_STRING linkName{0, sizeof link, link};
    // For example, "COM3" becomes the link \DosDevices\COM3.
    status = RtlUnicodeStringPrintf(&linkName, u"%ws%ws", u"\\DosDevices\\", dosName);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: RtlUnicodeStringPrintf failed with status 0x%08X\n", self,
                    status);
        return status;
    }
    status = WdfDeviceCreateSymbolicLink(ext->Device, &linkName);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: Couldn't create the symbolic link - 0x%08X\n", self, status);
        return status;
    }
    ext->SymbolicLinkCreated = TRUE;
    // The registry value name must be terminated, which the UNICODE_STRING does not guarantee; the
    // zero-filled array supplies the terminator after the copied bytes.
    WCHAR valueName[128] = {};
    RtlCopyMemory(valueName, ext->DeviceName.Buffer, ext->DeviceName.Length);
    status =
        RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialComm, valueName, REG_SZ, dosName, size + sizeof(WCHAR));
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: Couldn't create the device map entry - 0x%08X\n", self,
                    status);
        return status;
    }
    // Set only after the write succeeds, so DeleteSerialComm removes only a value that this device
    // wrote.
    ext->SerialCommWritten = TRUE;
    status = WdfDeviceCreateDeviceInterface(ext->Device, &GUID_DEVINTERFACE_COMPORT, nullptr);
    if (!NT_SUCCESS(status))
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: WdfDeviceCreateDeviceInterface failed - 0x%08X\n", self,
                    status);
    // A failed interface leaves the link and the device-map value in place; the caller's cleanup
    // then deletes the value.
    return status;
}

void DeleteSerialComm(PSERIAL_DEVICE_EXTENSION ext)
{
    // The value's name comes from DeviceName, so without it, or without a value written, there is
    // nothing to delete.
    if (!ext->DeviceNameRetrieved || !ext->SerialCommWritten) return;
    WCHAR valueName[128] = {};
    RtlCopyMemory(valueName, ext->DeviceName.Buffer, ext->DeviceName.Length);
    NTSTATUS status = RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialComm, valueName);
    if (!NT_SUCCESS(status))
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: RtlDeleteRegistryValue failed - 0x%08X\n",
                    "VbcSerialDeleteExternalName", status);
    // Cleared even when the delete fails, so a second cleanup does not try again.
    ext->SerialCommWritten = FALSE;
}

} // namespace

// Reads PortName from the device's hardware key into a buffer of *size bytes. On success the
// buffer holds the name with a terminator, and *size is updated to the byte length without it.
NTSTATUS VbcSerialGetDosName(WDFDEVICE device, PWCHAR buffer, PULONG size)
{
    static const char* const self = "VbcSerialGetDosName";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    WDFKEY key = nullptr;
    NTSTATUS status =
        WdfDeviceOpenRegistryKey(device, PLUGPLAY_REGKEY_DEVICE, KEY_READ, WDF_NO_OBJECT_ATTRIBUTES, &key);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s Could not read PortName from PNP key - 0x%08x\n", self,
                    status);
        return status;
    }
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"PortName");
    // Length zero, with MaximumLength taken from the caller's size cut to USHORT.
    UNICODE_STRING value{0, static_cast<USHORT>(*size), buffer};
    USHORT needed = 0;
    status = WdfRegistryQueryUnicodeString(key, &valueName, &needed, &value);
    // The key is closed before the status is checked, so both paths release it.
    WdfRegistryClose(key);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s Could not read PortName from PNP key - 0x%08x\n", self,
                    status);
        return status;
    }
    // Trailing NULs stored with the registry string are dropped: a 10-byte "COM3" followed by a
    // NUL becomes 8 bytes.
    size_t length = value.Length;
    while (length >= sizeof(WCHAR) && buffer[length / sizeof(WCHAR) - 1] == 0) length -= sizeof(WCHAR);
    // Leaves room for the terminator written below: an 8-byte name needs a buffer of at least 10
    // bytes.
    if (length + sizeof(WCHAR) > *size) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s Buffer would overrun\n", self);
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The name becomes a link in the namespace and a message prefix.
    if (!ValidPortName(buffer, length / sizeof(WCHAR))) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s PortName is not COM and 1 to 3 digits\n", self);
        return STATUS_OBJECT_NAME_INVALID;
    }
    buffer[length / sizeof(WCHAR)] = 0;
    *size = static_cast<ULONG>(length);
    return STATUS_SUCCESS;
}

// The steps run in order: string object, kernel device name, bus registration, publication. A
// failed registration returns with the string still held, for context cleanup to delete; a failed
// publication is undone at once.
NTSTATUS VbcSerialCreateExternalName(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialCreateExternalName";
    NTSTATUS status = WdfStringCreate(nullptr, WDF_NO_OBJECT_ATTRIBUTES, &ext->DeviceNameString);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: WdfStringCreate failed with status 0x%08X\n", self, status);
        return status;
    }
    status = WdfDeviceRetrieveDeviceName(ext->Device, ext->DeviceNameString);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: WdfDeviceRetrieveDeviceName failed with status 0x%08X\n",
                    self, status);
        return status;
    }
    // DeviceName borrows the string object's buffer, so it is valid only as long as
    // DeviceNameString exists.
    WdfStringGetUnicodeString(ext->DeviceNameString, &ext->DeviceName);
    ext->DeviceNameRetrieved = TRUE;
    status = RegisterWithBus(ext);
    if (!NT_SUCCESS(status)) return status;
    status = PublishPortName(ext);
    if (!NT_SUCCESS(status)) VbcSerialCreateExternalNameCleanup(ext);
    return status;
}

// Each step checks or resets its own flag or pointer, so the cleanup after a failed publication
// and the later context cleanup can both run on the same extension.
void VbcSerialCreateExternalNameCleanup(PSERIAL_DEVICE_EXTENSION ext)
{
    DeleteSerialComm(ext);
    if (ext->DeviceNameString != nullptr) WdfObjectDelete(ext->DeviceNameString);
    ext->DeviceNameString = nullptr;
    // DeviceName pointed into the deleted string, so it is zeroed rather than left dangling.
    RtlZeroMemory(&ext->DeviceName, sizeof ext->DeviceName);
    ext->DeviceNameRetrieved = FALSE;
}

// ---------------------------------------------------------------------------
// Register window
// ---------------------------------------------------------------------------
namespace {

// Returns what the bus resources interface handed out and drops its reference. A null Context
// means nothing was obtained; a zero Size as well means no query ever filled the structure, so
// nothing is logged.
void ReleaseParentResources(PSERIAL_DEVICE_EXTENSION ext)
{
    PVBC_BUS_RESOURCES_INTERFACE bus = &ext->ResourcesInterface;
    if (bus->Header.Context == nullptr) {
        if (bus->Header.Size != 0)
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP,
                        "%s: pExtension->sVbcBusInterfaceResources.Interface.Context == NULL\n",
                        "VbcSerialUnmapParentHWResources");
        return;
    }
    // The resources are returned only if some were obtained; the interface reference is dropped in
    // either case.
    if (bus->pFnVbcBusResourcesRelease != nullptr && ext->ResourceCount != 0)
        bus->pFnVbcBusResourcesRelease(bus->Header.Context, ext->ResourceHandle, ext->ResourceDescriptor,
                                       ext->ResourceCount);
    if (bus->Header.InterfaceDereference != nullptr) bus->Header.InterfaceDereference(bus->Header.Context);
    // Zeroing makes a second call stop at the Context check.
    RtlZeroMemory(bus, sizeof *bus);
    ext->ResourceHandle = 0;
    ext->ResourceDescriptor = nullptr;
    ext->ResourceCount = 0;
}

// Requires exactly one descriptor, of memory type and at least 0x1C bytes long, and maps all of it
// uncached.
NTSTATUS MapParentDescriptor(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialMapParentHWResources";
    PVBC_BUS_RESOURCE_DESCRIPTOR d = ext->ResourceDescriptor;
    if (ext->ResourceCount != 1 || d == nullptr) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: pFnVbcBusResourcesGet returned %d resources\n", self,
                    static_cast<int>(ext->ResourceCount));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (d->Type != VBC_BUS_RESOURCE_MEMORY) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: pFnVbcBusResourcesGet returned incorrect type %08X\n", self,
                    d->Type);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The registers reach 0x1B: a shorter window is no UART.
    if (d->Length < 0x1C) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: pFnVbcBusResourcesGet zero length\n", self);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PHYSICAL_ADDRESS address;
    address.QuadPart = static_cast<LONGLONG>(d->PhysicalAddress);
    ext->MappedBase = static_cast<PUCHAR>(MmMapIoSpace(address, d->Length, MmNonCached));
    if (ext->MappedBase == nullptr) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: MmMapIoSpace returned NULL\n", self);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The length is kept because MmUnmapIoSpace needs the same size that was mapped.
    ext->MappedLength = d->Length;
    return STATUS_SUCCESS;
}

// The fallback path: query the parent's bus resources interface, check its tag and its get
// routine, fetch the descriptors, then map them.
NTSTATUS MapParentResources(PSERIAL_DEVICE_EXTENSION ext)
{
    static const char* const self = "VbcSerialMapParentHWResources";
    PVBC_BUS_RESOURCES_INTERFACE bus = &ext->ResourcesInterface;
    NTSTATUS status =
        WdfFdoQueryForInterface(ext->Device, &GUID_VBC_BUS_RESOURCES_INTERFACE, reinterpret_cast<PINTERFACE>(bus),
                                sizeof *bus, VBC_BUS_INTERFACE_VERSION, nullptr);
    if (!NT_SUCCESS(status)) {
        // A failed query leaves the structure zeroed, so ReleaseParentResources sees no context
        // and does nothing.
        RtlZeroMemory(bus, sizeof *bus);
        return status;
    }
    if (bus->Tag != VBC_BUS_RESOURCES_TAG || bus->pFnVbcBusResourcesGet == nullptr) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP,
                    bus->Tag != VBC_BUS_RESOURCES_TAG ? "%s: WdfFdoQueryForInterface magic check failed\n"
                                                      : "%s: pFnVbcBusResourcesGet in NULL\n",
                    self);
        ReleaseParentResources(ext);
        return STATUS_UNSUCCESSFUL;
    }
    status = bus->pFnVbcBusResourcesGet(bus->Header.Context, &ext->ResourceHandle, &ext->ResourceDescriptor,
                                        &ext->ResourceCount);
    if (NT_SUCCESS(status)) status = MapParentDescriptor(ext);
    // What the bus gave is given back at once when it cannot be used.
    if (!NT_SUCCESS(status)) ReleaseParentResources(ext);
    return status;
}

// Maps the first memory descriptor at least 0x1C bytes long that maps successfully; a failed map
// moves on to the next descriptor. FrameworkMapping tells UnmapResources that no bus resources are
// held.
NTSTATUS MapFrameworkResources(PSERIAL_DEVICE_EXTENSION ext, WDFCMRESLIST translated)
{
    ULONG count = WdfCmResourceListGetCount(translated);
    for (ULONG i = 0; i < count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = WdfCmResourceListGetDescriptor(translated, i);
        // Descriptors of another type, or shorter than 0x1C bytes (for example 0x10), are skipped.
        if (d == nullptr || d->Type != CmResourceTypeMemory || d->Length < 0x1C) continue;
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_PNP, "%s: Mapping memory %08X:%08X, length %08X\n",
                    "VbcSerialMapHWResources", static_cast<ULONG>(d->Start >> 32), static_cast<ULONG>(d->Start),
                    d->Length);
        PHYSICAL_ADDRESS address;
        address.QuadPart = static_cast<LONGLONG>(d->Start);
        ext->MappedBase = static_cast<PUCHAR>(MmMapIoSpace(address, d->Length, MmNonCached));
        if (ext->MappedBase != nullptr) {
            ext->MappedLength = d->Length;
            ext->FrameworkMapping = TRUE;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NOT_FOUND;
}

void UnmapResources(PSERIAL_DEVICE_EXTENSION ext)
{
    if (ext->MappedBase != nullptr) MmUnmapIoSpace(ext->MappedBase, ext->MappedLength);
    ext->MappedBase = nullptr;
    ext->MappedLength = 0;
    // Only the parent path holds bus resources and an interface reference.
    if (!ext->FrameworkMapping) ReleaseParentResources(ext);
    ext->FrameworkMapping = FALSE;
}

} // namespace

// Takes the framework resources first and the parent bus only when none fit, then resets the UART
// and enables its interrupt. A failure after mapping returns with the window still mapped.
NTSTATUS VbcSerialEvtPrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST translated)
{
    static const char* const self = "VbcSerialEvtPrepareHardware";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    NTSTATUS status = MapFrameworkResources(ext, translated);
    if (!NT_SUCCESS(status)) {
        status = MapParentResources(ext);
        if (!NT_SUCCESS(status)) {
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: Could not map resources - 0x%08X\n", self, status);
            return status;
        }
        KvrSerPrint(ext, VBC_DBG_INFO, SER_DBG_PNP, "%s: pExtension->pbMappedBaseAddress = %p\n", self,
                    static_cast<void*>(ext->MappedBase));
    }
    status = ext->Uart.Reset(ext);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: VbcSerialDeviceReset failed with 0x%08X\n", self, status);
        return status;
    }
    // Without its interrupt the port would take requests it can never serve.
    return VbcSerialDeviceInterruptEnable(ext);
}

NTSTATUS VbcSerialEvtReleaseHardware(WDFDEVICE device, WDFCMRESLIST)
{
    static const char* const self = "VbcSerialEvtReleaseHardware";
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    NTSTATUS result = STATUS_SUCCESS;
    // The reset runs only while a window is mapped. Its status becomes the result, but the
    // teardown continues regardless.
    if (ext->MappedBase != nullptr) {
        result = ext->Uart.Reset(ext);
        if (!NT_SUCCESS(result))
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: VbcSerialDeviceReset failed with 0x%08X\n", self, result);
    }
    // No service routine runs once the bus interrupt is disabled: the
    // window may go.
    VbcSerialDeviceInterruptDisable(ext);
    // Unmaps the window and, on the parent path, returns the bus resources.
    UnmapResources(ext);
    return result;
}

// Runs when the device context is destroyed. It removes the port from the system serial count,
// frees the receive ring, deletes the external name and drops the helper interface reference.
void VbcSerialEvtDeviceContextCleanup(WDFOBJECT object)
{
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(object);
    // Counted ensures the system serial count is decremented only once, and only for a port
    // recorded as counted.
    if (ext->Counted) {
        PCONFIGURATION_INFORMATION info = IoGetConfigurationInformation();
        if (info != nullptr) InterlockedDecrement(reinterpret_cast<volatile LONG*>(&info->SerialCount));
        ext->Counted = FALSE;
    }
    if (ext->Ring.Buffer != nullptr) ExFreePoolWithTag(ext->Ring.Buffer, KVRSER_RX_TAG);
    // Zeroing the ring stops any later pass from freeing the buffer a second time.
    RtlZeroMemory(&ext->Ring, sizeof ext->Ring);
    VbcSerialCreateExternalNameCleanup(ext);
    PVBC_BUS_HELPER_INTERFACE helper = &ext->HelperInterface;
    if (helper->Header.InterfaceDereference != nullptr) helper->Header.InterfaceDereference(helper->Header.Context);
    // Zeroing the interface stops any later pass from dereferencing it again.
    RtlZeroMemory(helper, sizeof *helper);
}
