// What a device asks about itself: hardware ids, its resource list,
// interfaces and wake settings.
#include "framework.h"

namespace qvl::kmdf {

namespace {

// A framework-owned child of its device, holding the device's descriptors as they were when the
// list was first made.
struct ResourceList : Object {
    static constexpr Kind kKind = Kind::ResourceList;
    ResourceList() : Object(Kind::ResourceList) { frameworkOwned = true; }
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> descriptors;
};

// The hardware ids as a UTF-16 multi-string, closing pair included.
std::vector<uint8_t> HardwareIds(const Device* device)
{
    std::u16string list;
    for (const std::string& id : device->hardwareIds) {
        // Each byte of the narrow id becomes one UTF-16 unit.
        list.append(id.begin(), id.end());
        list += u'\0';
    }
    // The ids {"A","BC"} give A\0BC\0\0, which is 6 units or 12 bytes. No ids gives \0\0, which is
    // 4 bytes.
    if (list.empty()) list += u'\0';
    list += u'\0';
    std::vector<uint8_t> bytes(list.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), list.data(), bytes.size());
    return bytes;
}

Device* DeviceFor(WDFDEVICE handle, const char* call, KIRQL maximum)
{
    // The level is checked before the handle is looked up. Either failure gives null, and callers
    // return STATUS_INVALID_PARAMETER for it.
    if (!LevelAtMost(maximum, call)) return nullptr;
    return As<Device>(handle, call);
}

} // namespace

// Returns the device's existing list when it has one, so repeated calls share a single list and
// later changes to device->resources are not seen. Returns null if attaching a new list fails.
WDFCMRESLIST ResourceListOf(Device* device)
{
    {
        std::lock_guard<std::mutex> lock(TreeLock());
        for (Object* child : device->children)
            if (child->kind == Kind::ResourceList) return HandleOf<WDFCMRESLIST>(child);
    }
    auto* list = new ResourceList;
    list->descriptors = device->resources;
    list->driver = device->driver;
    if (!NT_SUCCESS(Attach(list, nullptr, device))) return nullptr;
    return HandleOf<WDFCMRESLIST>(list);
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE handle, LPCGUID interfaceClass, PCUNICODE_STRING)
{
    Device* device = DeviceFor(handle, "WdfDeviceCreateDeviceInterface", PASSIVE_LEVEL);
    if (device == nullptr || interfaceClass == nullptr) return STATUS_INVALID_PARAMETER;
    // Only the interface class is recorded; the reference string is not read.
    device->interfaces.push_back(*interfaceClass);
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfDeviceQueryProperty(WDFDEVICE handle, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                                             PVOID buffer, PULONG resultLength)
{
    Device* device = DeviceFor(handle, "WdfDeviceQueryProperty", PASSIVE_LEVEL);
    if (device == nullptr || resultLength == nullptr) return STATUS_INVALID_PARAMETER;
    if (property != DevicePropertyHardwareID) return STATUS_INVALID_PARAMETER;
    std::vector<uint8_t> ids = HardwareIds(device);
    *resultLength = static_cast<ULONG>(ids.size());
    if (buffer == nullptr || bufferLength < ids.size()) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, ids.data(), ids.size());
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfDeviceAllocAndQueryProperty(WDFDEVICE handle, DEVICE_REGISTRY_PROPERTY property, POOL_TYPE,
                                                     PWDF_OBJECT_ATTRIBUTES attributes, WDFMEMORY* out)
{
    Device* device = DeviceFor(handle, "WdfDeviceAllocAndQueryProperty", PASSIVE_LEVEL);
    if (device == nullptr || out == nullptr || property != DevicePropertyHardwareID) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    auto* memory = new Memory;
    // The memory owns the bytes through storage, and buffer and length point into it. It is a
    // child of the device, and the driver deletes it rather than the framework.
    memory->frameworkOwned = false;
    memory->storage = HardwareIds(device);
    memory->buffer = memory->storage.data();
    memory->length = memory->storage.size();
    memory->driver = device->driver;
    NTSTATUS status = Attach(memory, attributes, device);
    if (NT_SUCCESS(status)) *out = HandleOf<WDFMEMORY>(memory);
    return status;
}

QVL_KMDF_API NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE handle, PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS settings)
{
    Device* device = DeviceFor(handle, "WdfDeviceAssignSxWakeSettings", PASSIVE_LEVEL);
    // Size must equal this build's structure size exactly.
    if (device == nullptr || settings == nullptr || settings->Size != sizeof(*settings))
        return STATUS_INVALID_PARAMETER;
    device->wake = *settings;
    return STATUS_SUCCESS;
}

QVL_KMDF_API ULONG WdfCmResourceListGetCount(WDFCMRESLIST handle)
{
    auto* list = As<ResourceList>(handle, "WdfCmResourceListGetCount");
    return list == nullptr ? 0 : static_cast<ULONG>(list->descriptors.size());
}

QVL_KMDF_API PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST handle, ULONG index)
{
    auto* list = As<ResourceList>(handle, "WdfCmResourceListGetDescriptor");
    if (list == nullptr || index >= list->descriptors.size()) return nullptr;
    // The pointer is into the list's vector and stays valid while the list object lives.
    return &list->descriptors[index];
}
