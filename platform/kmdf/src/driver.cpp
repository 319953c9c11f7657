// The driver object and the loader's entry call.
#include "framework.h"
#include "kmdf/test.h"

#include <dlfcn.h>

namespace qvl::kmdf {

namespace {

// Links a driver's entry call to WdfDriverCreate: service is read when the driver object is made,
// and created receives that object so LoadDriver can find it after the entry returns.
struct LoadingDriver {
    std::string service;
    Driver* created = nullptr;
};
// Points at LoadDriver's stack record only while the entry routine runs on this thread, so a
// WdfDriverCreate from another thread, or at any other time, sees null.
thread_local LoadingDriver* t_loading = nullptr;

// Copies each char into one char16_t unit, with no multibyte decoding.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

} // namespace

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES attributes,
                                      PWDF_DRIVER_CONFIG config, WDFDRIVER* driver)
{
    if (!LevelAtMost(PASSIVE_LEVEL, "WdfDriverCreate")) return STATUS_INVALID_DEVICE_STATE;
    if (driverObject == nullptr || config == nullptr || config->Size != sizeof(WDF_DRIVER_CONFIG))
        return STATUS_INVALID_PARAMETER;
    // A set created means this entry already made its driver, so a second call in the same entry
    // is refused here as well.
    if (t_loading == nullptr || t_loading->created != nullptr) {
        Breach("WdfDriverCreate outside the driver's entry, or twice", nullptr, "WdfDriverCreate");
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto* created = new Driver;
    created->service = t_loading->service;
    created->config = *config;
    created->driver = created;
    created->frameworkOwned = true;
    // A driver object may have no parent; it was never attached, so a plain delete is enough.
    if (attributes != nullptr && attributes->ParentObject != nullptr) {
        delete created;
        return STATUS_INVALID_PARAMETER;
    }
    // Attach deletes the object itself on failure, so the early return leaks nothing.
    NTSTATUS status = Attach(created, attributes, nullptr);
    if (!NT_SUCCESS(status)) return status;
    // Recorded only after a successful Attach, so a failed creation leaves LoadDriver nothing to
    // delete.
    t_loading->created = created;
    // Makes this driver the fallback CurrentDriver for threads outside any driver callback.
    NoteDriverLoaded(created);
    if (driver != nullptr) *driver = HandleOf<WDFDRIVER>(created);
    return STATUS_SUCCESS;
}

namespace qvl::kmdf::test {

NTSTATUS LoadDriver(const char* service, PDRIVER_INITIALIZE entry, WDFDRIVER* driver)
{
    // Cleared first, so every failure path leaves the caller's handle null.
    if (driver != nullptr) *driver = nullptr;
    if (service == nullptr || entry == nullptr) return STATUS_INVALID_PARAMETER;
    LoadingDriver loading{service, nullptr};
    std::u16string name = Widen(service);
    // For service "foo" the path ends in "\Services\foo"; name and path must outlive the entry
    // call, since the UNICODE_STRINGs point into them.
    std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\" + name;
    DRIVER_OBJECT object{};
    RtlInitUnicodeString(&object.ServiceName, name.c_str());
    RtlInitUnicodeString(&object.RegistryPath, path.c_str());
    NTSTATUS status = STATUS_SUCCESS;
    // Cleared right after the call; RunPassive catches anything the entry throws, so the reset
    // always runs.
    t_loading = &loading;
    RunPassive(nullptr, [&] { status = entry(&object, &object.RegistryPath); });
    t_loading = nullptr;
    if (!NT_SUCCESS(status)) {
        if (loading.created != nullptr) DeleteObject(loading.created);
        return status;
    }
    // The entry reported success but never called WdfDriverCreate.
    if (loading.created == nullptr) return STATUS_UNSUCCESSFUL;
    if (driver != nullptr) *driver = HandleOf<WDFDRIVER>(loading.created);
    return status;
}

std::string UnloadDriver(WDFDRIVER handle)
{
    Driver* driver = As<Driver>(handle, "UnloadDriver");
    if (driver == nullptr) return "not a driver";
    // Iterates a copy, so the loop stays valid if removal edits driver->devices.
    std::vector<Device*> devices = driver->devices;
    for (Device* device : devices) RemoveDeviceNow(device, true);
    // The extra reference keeps the record alive through DeleteObject, so LeakReport and the field
    // reads above can still use it; Release drops it last.
    Reference(driver);
    RunPassive(driver, [&] {
        if (driver->config.EvtDriverUnload != nullptr) driver->config.EvtDriverUnload(handle);
    });
    // Read before deletion; dlclose comes last, after every unload and clean-up callback from the
    // module has run.
    void* module = driver->module;
    DeleteObject(driver);
    std::string report = LeakReport(handle);
    Release(driver);
    if (module != nullptr) dlclose(module);
    return report;
}

} // namespace qvl::kmdf::test
