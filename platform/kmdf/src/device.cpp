// Device initialisation, device objects, their links in the device
// namespace, and Plug and Play: add, prepare, D0, removal.
#include "framework.h"
#include "kmdf/test.h"

#include <algorithm>
#include <set>

// Filled by the WdfDeviceInit calls while EvtDriverDeviceAdd runs, then read by WdfDeviceCreate.
// test::AddDevice allocates it before the callback and deletes it once the callback returns, so
// nothing may keep a pointer to it.
struct WDFDEVICE_INIT {
    qvl::kmdf::Driver* driver = nullptr;
    qvl::kmdf::test::ChildDesc child;
    std::u16string name;
    bool exclusive = false;
    DEVICE_TYPE type = FILE_DEVICE_UNKNOWN;
    bool hasRequestAttributes = false;
    WDF_OBJECT_ATTRIBUTES requestAttributes{};
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    WDF_FILEOBJECT_CONFIG fileConfig{};
    bool hasFileAttributes = false;
    WDF_OBJECT_ATTRIBUTES fileAttributes{};
    std::map<UCHAR, PFN_WDFDEVICE_WDM_IRP_PREPROCESS> preprocess;
    // Set by a successful WdfDeviceCreate. A later WdfDeviceCreate on the same record then fails
    // with STATUS_INVALID_DEVICE_STATE, and test::AddDevice reads the field to learn which device
    // the callback made.
    qvl::kmdf::Device* created = nullptr;
};

namespace qvl::kmdf {

namespace {

std::mutex g_namesLock;
// Holds the name of each device created with a name that has not yet been torn down.
// WdfDeviceCreate inserts the name and Device::Teardown erases it, so a name can be reused once
// its holder is gone.
std::set<std::u16string> g_kernelNames; // under g_namesLock

// Length counts bytes, not characters: a Length of 10 gives 5 UTF-16 units. A null string or null
// buffer gives an empty result, which callers read as no name or an invalid link.
std::u16string FromCounted(PCUNICODE_STRING text)
{
    if (text == nullptr || text->Buffer == nullptr) return {};
    return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}

// "\DosDevices\name" → "name"; empty when the link is not one component.
std::string LinkName(const std::u16string& link)
{
    static const std::u16string prefix = u"\\DosDevices\\";
    // The name after the prefix needs at least one character, so the bare prefix alone gives an
    // empty result.
    if (link.size() <= prefix.size() || link.compare(0, prefix.size(), prefix) != 0) return {};
    std::string name;
    for (size_t i = prefix.size(); i < link.size(); ++i) {
        char16_t c = link[i];
        // A separator makes the link more than one component. Control and non-ASCII characters are
        // refused too, so narrowing each unit to char below loses nothing: "\DosDevices\a\b" gives
        // empty.
        if (c == u'\\' || c == u'/' || c < 0x20 || c > 0x7E) return {};
        name += static_cast<char>(c);
    }
    return name;
}

// Reports a null record against the named call. Callers still test the result and return their own
// failure for null.
PWDFDEVICE_INIT CheckedInit(PWDFDEVICE_INIT init, const char* call)
{
    if (init == nullptr) Breach("no device initialisation record", nullptr, call);
    return init;
}

// The children are copied under the tree lock and the queues are scheduled after it is released. A
// child added after the copy is not scheduled here.
void StartQueues(Device* device)
{
    std::vector<Object*> children;
    {
        std::lock_guard<std::mutex> lock(TreeLock());
        children = device->children;
    }
    for (Object* child : children)
        if (child->kind == Kind::Queue) SchedulePump(static_cast<Queue*>(child));
}

// Without a release callback nothing is done. ResourceListOf returns the device's list, creating
// it on first use, and the callback runs at passive level.
void ReleaseHardware(Device* device)
{
    if (device->pnp.EvtDeviceReleaseHardware == nullptr) return;
    WDFCMRESLIST resources = ResourceListOf(device);
    RunPassive(device->driver, [&] { device->pnp.EvtDeviceReleaseHardware(HandleOf<WDFDEVICE>(device), resources); });
}

} // namespace

void Device::Teardown()
{
    // Links are unregistered before the bridge is dropped, so no new open can reach the device
    // through a name. RemoveDeviceNow empties the list first when the device was removed, and then
    // this loop does nothing.
    for (const std::string& link : links) dev::UnregisterDevice(link);
    links.clear();
    bridge.reset(); // open files keep it, and it keeps this record's memory
    work.Stop();
    dpcs.Stop();
    // Erasing the name lets a later WdfDeviceCreate with the same name succeed instead of
    // returning a collision.
    std::lock_guard<std::mutex> lock(g_namesLock);
    if (!name.empty()) g_kernelNames.erase(name);
}

// The removed flag, checked and set under ioLock, makes a second call return at once. The order
// matters: leave D0, drop the names, stop DMA, release hardware, purge the queues, drain posted
// work, and only then leave the driver's list. The device object is deleted here only when no file
// is open on it.
void RemoveDeviceNow(Device* device, bool surprise)
{
    bool deleteNow = false;
    {
        std::lock_guard<LeafLock> lock(device->ioLock);
        if (device->removed) return;
        device->removed = true;
        // inD0 is cleared under the same lock as removed, so I/O paths that take ioLock see both
        // change together.
        device->inD0 = false;
    }
    for (const std::string& link : device->links) dev::UnregisterDevice(link);
    device->links.clear();
    (void)surprise;
    DmaD0Exit(device);
    ReleaseHardware(device);
    std::vector<Object*> children;
    {
        std::lock_guard<std::mutex> lock(TreeLock());
        children = device->children;
    }
    for (Object* child : children)
        if (child->kind == Kind::Queue) PurgeQueue(static_cast<Queue*>(child), nullptr, nullptr, nullptr);
    // The callbacks already posted (a purge's completion, say) run while the
    // objects they may use are still there.
    device->work.Drain();
    auto& list = device->driver->devices;
    list.erase(std::remove(list.begin(), list.end(), device), list.end());
    {
        std::lock_guard<LeafLock> lock(device->ioLock);
        // With files still open the object is left in place; only the removal steps above have
        // run.
        deleteNow = device->openFiles == 0;
    }
    if (deleteNow) DeleteObject(device);
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

// The name is only stored here. Whether it clashes with another device is checked in
// WdfDeviceCreate, which returns STATUS_OBJECT_NAME_COLLISION for a duplicate.
QVL_KMDF_API NTSTATUS WdfDeviceInitAssignName(PWDFDEVICE_INIT init, PCUNICODE_STRING name)
{
    if (CheckedInit(init, "WdfDeviceInitAssignName") == nullptr) return STATUS_INVALID_PARAMETER;
    if (!LevelAtMost(PASSIVE_LEVEL, "WdfDeviceInitAssignName")) return STATUS_INVALID_DEVICE_STATE;
    init->name = FromCounted(name);
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfDeviceInitAssignSDDLString(PWDFDEVICE_INIT init, PCUNICODE_STRING)
{
    // The descriptor string is not read; only the record is checked.
    return CheckedInit(init, "WdfDeviceInitAssignSDDLString") == nullptr ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

QVL_KMDF_API void WdfDeviceInitSetExclusive(PWDFDEVICE_INIT init, BOOLEAN exclusive)
{
    if (CheckedInit(init, "WdfDeviceInitSetExclusive") != nullptr) init->exclusive = exclusive != 0;
}

QVL_KMDF_API void WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT init, DEVICE_TYPE type)
{
    if (CheckedInit(init, "WdfDeviceInitSetDeviceType") != nullptr) init->type = type;
}

QVL_KMDF_API void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init, PWDF_OBJECT_ATTRIBUTES attributes)
{
    // The stored copy has ParentObject cleared, so the attributes applied later to each request
    // never name a parent.
    if (CheckedInit(init, "WdfDeviceInitSetRequestAttributes") == nullptr || attributes == nullptr) return;
    init->requestAttributes = *attributes;
    init->requestAttributes.ParentObject = nullptr;
    init->hasRequestAttributes = true;
}

QVL_KMDF_API void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, PWDF_PNPPOWER_EVENT_CALLBACKS callbacks)
{
    if (CheckedInit(init, "WdfDeviceInitSetPnpPowerEventCallbacks") == nullptr || callbacks == nullptr) return;
    init->pnp = *callbacks;
}

QVL_KMDF_API void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, PWDF_FILEOBJECT_CONFIG config,
                                                   PWDF_OBJECT_ATTRIBUTES fileAttributes)
{
    if (CheckedInit(init, "WdfDeviceInitSetFileObjectConfig") == nullptr || config == nullptr) return;
    init->fileConfig = *config;
    if (fileAttributes != nullptr) {
        init->fileAttributes = *fileAttributes;
        init->fileAttributes.ParentObject = nullptr;
        init->hasFileAttributes = true;
    }
}

QVL_KMDF_API NTSTATUS WdfDeviceInitAssignWdmIrpPreprocessCallback(PWDFDEVICE_INIT init,
                                                                  PFN_WDFDEVICE_WDM_IRP_PREPROCESS routine,
                                                                  UCHAR majorFunction, PUCHAR, ULONG)
{
    if (CheckedInit(init, "WdfDeviceInitAssignWdmIrpPreprocessCallback") == nullptr || routine == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (majorFunction != IRP_MJ_FLUSH_BUFFERS && majorFunction != IRP_MJ_QUERY_INFORMATION &&
        majorFunction != IRP_MJ_SET_INFORMATION)
        return STATUS_NOT_SUPPORTED; // create and close go to the file object callbacks here
    // A second registration for the same major function replaces the first. The minor-function
    // table and count are not read.
    init->preprocess[majorFunction] = routine;
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device)
{
    if (!LevelAtMost(PASSIVE_LEVEL, "WdfDeviceCreate")) return STATUS_INVALID_DEVICE_STATE;
    if (init == nullptr || *init == nullptr || device == nullptr) return STATUS_INVALID_PARAMETER;
    PWDFDEVICE_INIT in = *init;
    // WdfDeviceCreate clears the caller's pointer on success, so this check catches only another
    // copy of an already used record.
    if (in->created != nullptr) return STATUS_INVALID_DEVICE_STATE;
    // A device is parented to its driver by Attach below, so a caller-given parent is refused.
    if (attributes != nullptr && attributes->ParentObject != nullptr) return STATUS_INVALID_PARAMETER;
    if (test::FailThisCreation()) return STATUS_INSUFFICIENT_RESOURCES;
    if (!in->name.empty()) {
        std::lock_guard<std::mutex> lock(g_namesLock);
        // insert reports false when the name is already held, and the device is not created.
        if (!g_kernelNames.insert(in->name).second) return STATUS_OBJECT_NAME_COLLISION;
    }
    auto* created = new Device;
    created->driver = in->driver;
    created->frameworkOwned = true;
    created->name = in->name;
    created->instancePath = in->child.instancePath;
    created->queryInterface = in->child.queryInterface;
    created->hardwareIds = in->child.hardwareIds;
    created->preprocess = in->preprocess;
    created->resources = in->child.resources;
    created->exclusive = in->exclusive;
    created->deviceType = in->type;
    created->pnp = in->pnp;
    created->fileConfig = in->fileConfig;
    created->hasFileAttributes = in->hasFileAttributes;
    created->fileAttributes = in->fileAttributes;
    // Without WdfDeviceInitSetRequestAttributes, requests get default-initialised attributes.
    if (in->hasRequestAttributes)
        created->requestAttributes = in->requestAttributes;
    else
        WDF_OBJECT_ATTRIBUTES_INIT(&created->requestAttributes);
    // Both workers are started with false in the test's stepped mode and true otherwise.
    created->work.Start(!test::SteppedMode());
    created->dpcs.Start(!test::SteppedMode());
    NTSTATUS status = Attach(created, attributes, in->driver);
    if (!NT_SUCCESS(status)) return status;
    // The bridge is made only after Attach succeeds; symbolic links register this bridge.
    created->bridge = MakeBridge(created);
    in->created = created;
    *device = HandleOf<WDFDEVICE>(created);
    *init = nullptr;
    return STATUS_SUCCESS;
}

QVL_KMDF_API WDFDRIVER WdfDeviceGetDriver(WDFDEVICE handle)
{
    Device* device = As<Device>(handle, "WdfDeviceGetDriver");
    return device == nullptr ? nullptr : HandleOf<WDFDRIVER>(device->driver);
}

QVL_KMDF_API NTSTATUS WdfDeviceCreateSymbolicLink(WDFDEVICE handle, PCUNICODE_STRING link)
{
    Device* device = As<Device>(handle, "WdfDeviceCreateSymbolicLink");
    if (device == nullptr) return STATUS_INVALID_HANDLE;
    if (!LevelAtMost(PASSIVE_LEVEL, "WdfDeviceCreateSymbolicLink")) return STATUS_INVALID_DEVICE_STATE;
    // "\DosDevices\foo" registers "foo". Anything that is not one printable ASCII component gives
    // STATUS_OBJECT_NAME_INVALID.
    std::string name = LinkName(FromCounted(link));
    if (name.empty()) return STATUS_OBJECT_NAME_INVALID;
    if (!qvl::dev::RegisterDevice(name, device->bridge)) return STATUS_OBJECT_NAME_COLLISION;
    // Each link is kept so that removal or teardown can unregister it.
    device->links.push_back(name);
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfDeviceStopIdleActual(WDFDEVICE handle, BOOLEAN waitForD0, PVOID, LONG, PCSTR)
{
    Device* device = As<Device>(handle, "WdfDeviceStopIdle");
    if (device == nullptr) return STATUS_INVALID_HANDLE;
    if (waitForD0 && !LevelAtMost(PASSIVE_LEVEL, "WdfDeviceStopIdle(wait)")) return STATUS_INVALID_DEVICE_STATE;
    // Only a count is kept and no power change is made. A waiting call just has to be at passive
    // level.
    ++device->idleStops;
    return STATUS_SUCCESS;
}

QVL_KMDF_API void WdfDeviceResumeIdleActual(WDFDEVICE handle, PVOID, LONG, PCSTR)
{
    Device* device = As<Device>(handle, "WdfDeviceResumeIdle");
    if (device == nullptr) return;
    // A resume that would take the count below zero is undone and reported: from 0 it goes to -1
    // and back to 0.
    if (--device->idleStops < 0) {
        ++device->idleStops;
        Breach("idle resumed more often than stopped", device, "WdfDeviceResumeIdle");
    }
}

QVL_KMDF_API void WdfDeviceSetStaticStopRemove(WDFDEVICE handle, BOOLEAN stoppable)
{
    Device* device = As<Device>(handle, "WdfDeviceSetStaticStopRemove");
    // test::RemoveDevice refuses an orderly removal unless this was set to TRUE.
    if (device != nullptr) device->staticStopRemove = stoppable != 0;
}

QVL_KMDF_API NTSTATUS WdfFdoQueryForInterface(WDFDEVICE handle, LPCGUID type, PINTERFACE interface, USHORT size,
                                              USHORT version, PVOID)
{
    Device* device = As<Device>(handle, "WdfFdoQueryForInterface");
    if (device == nullptr) return STATUS_INVALID_HANDLE;
    if (!LevelAtMost(PASSIVE_LEVEL, "WdfFdoQueryForInterface")) return STATUS_INVALID_DEVICE_STATE;
    // The buffer must hold at least an INTERFACE header. The request is passed to the child's
    // query function, or gets STATUS_NOT_SUPPORTED when the child has none.
    if (type == nullptr || interface == nullptr || size < sizeof(INTERFACE)) return STATUS_INVALID_PARAMETER;
    if (!device->queryInterface) return STATUS_NOT_SUPPORTED;
    return device->queryInterface(*type, interface, size, version);
}

namespace qvl::kmdf::test {

NTSTATUS AddDevice(WDFDRIVER handle, const ChildDesc& child, WDFDEVICE* out)
{
    if (out != nullptr) *out = nullptr;
    Driver* driver = As<Driver>(handle, "AddDevice");
    if (driver == nullptr) return STATUS_INVALID_HANDLE;
    if (driver->config.EvtDriverDeviceAdd == nullptr) return STATUS_NOT_SUPPORTED;
    auto* init = new WDFDEVICE_INIT;
    init->driver = driver;
    init->child = child;
    NTSTATUS status = STATUS_SUCCESS;
    // EvtDriverDeviceAdd runs at passive level and may call WdfDeviceCreate once, which records
    // the device in init->created.
    RunPassive(driver, [&] { status = driver->config.EvtDriverDeviceAdd(handle, init); });
    Device* device = init->created;
    delete init;
    if (!NT_SUCCESS(status) || device == nullptr) {
        if (device != nullptr) DeleteObject(device);
        // A device created by a failing callback is deleted. A callback that succeeds without
        // creating a device yields STATUS_UNSUCCESSFUL.
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    driver->devices.push_back(device);
    // The same list goes in as both the raw and the translated resources.
    WDFCMRESLIST resources = ResourceListOf(device);
    if (device->pnp.EvtDevicePrepareHardware != nullptr)
        RunPassive(driver, [&] {
            status = device->pnp.EvtDevicePrepareHardware(HandleOf<WDFDEVICE>(device), resources, resources);
        });
    if (NT_SUCCESS(status)) status = DmaD0Entry(device);
    if (!NT_SUCCESS(status)) {
        // A failure in prepare-hardware or in DMA entry still goes through the full removal path,
        // so release-hardware runs and the device leaves the driver's list before the status is
        // returned.
        RemoveDeviceNow(device, true);
        return status;
    }
    {
        std::lock_guard<LeafLock> lock(device->ioLock);
        device->inD0 = true;
    }
    StartQueues(device);
    // The handle is set only on success; it was cleared at entry for every failure.
    if (out != nullptr) *out = HandleOf<WDFDEVICE>(device);
    return STATUS_SUCCESS;
}

bool RemoveDevice(WDFDEVICE handle, bool surprise)
{
    Device* device = As<Device>(handle, "RemoveDevice");
    if (device == nullptr) return false;
    // Returns true even when the device was already removed, because RemoveDeviceNow then returns
    // without doing anything.
    if (!surprise && !device->staticStopRemove) return false;
    RemoveDeviceNow(device, surprise);
    return true;
}

} // namespace qvl::kmdf::test
