// Installation and Plug and Play at boot, as the system's setup and PnP
// manager would do them: the two services' keys, and for each service whose
// module is built, the module loaded and a device added for every child
// bound to it (the acquisition child to kvrdma, the UARTs to KvrSer), each
// listed under its service's Enum key with a Control key while started. A
// UART child's device key holds its "PortName" before its driver sees it.
#include "bus_internal.h"

#include "kmdf/src/framework.h"
#include "registry_store.h"

#include <sys/stat.h>

namespace qvl::busdrv {

namespace {

struct Service {
    const char* name;
    const char* module;
    bool uarts; // binds the UART children, else the acquisition child
};
constexpr Service kServices[] = {{"kvrdma", "libkvrdma_x64.so", false}, {"KvrSer", "libkvrser_x64.so", true}};

const std::string kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\";

struct Loaded {
    WDFDRIVER driver;
    std::vector<std::string> instancePaths;
};
std::vector<Loaded> g_loaded; // boot and shutdown only (the PnP thread)

bool Exists(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0;
}

void ListDevice(const Service& service, Loaded& loaded, const std::string& instancePath)
{
    std::string enumKey = kServicesKey + service.name + "\\Enum";
    reg::SetString(HKEY_LOCAL_MACHINE, enumKey, std::to_string(loaded.instancePaths.size()), instancePath);
    loaded.instancePaths.push_back(instancePath);
    reg::SetDword(HKEY_LOCAL_MACHINE, enumKey, "Count", static_cast<DWORD>(loaded.instancePaths.size()));
    reg::CreatePath(HKEY_LOCAL_MACHINE, kEnumKey + instancePath + "\\Control");
}

void Start(const Service& service, const std::vector<BoardBus*>& buses)
{
    std::string path = kmdf::test::DriverDirectory() + "/" + service.module;
    reg::SetString(HKEY_LOCAL_MACHINE, kServicesKey + service.name, "ImagePath", path);
    reg::CreatePath(HKEY_LOCAL_MACHINE, kServicesKey + service.name + "\\Parameters");
    if (!Exists(path)) return; // not built: its children stay driverless
    Loaded loaded{nullptr, {}};
    if (!NT_SUCCESS(kmdf::test::LoadModule(service.name, path, &loaded.driver))) return;
    for (BoardBus* bus : buses)
        for (auto& child : bus->children) {
            if ((child->index != 0) != service.uarts) continue;
            if (!child->portName.empty())
                reg::SetString(HKEY_LOCAL_MACHINE, kEnumKey + child->instancePath + "\\Device Parameters", "PortName",
                               child->portName);
            kmdf::test::ChildDesc desc = Child(bus->number, child->index);
            WDFDEVICE device = nullptr;
            if (NT_SUCCESS(kmdf::test::AddDevice(loaded.driver, desc, &device))) {
                child->device = device;
                ListDevice(service, loaded, child->instancePath);
            }
        }
    g_loaded.push_back(std::move(loaded));
}

} // namespace

bool RemoveChild(ChildRecord& child)
{
    if (child.device == nullptr || child.index == 0) return false;
    child.bus->model->Uart(child.index - 1)->Remove();
    WDFDEVICE device = child.device;
    child.device = nullptr;
    kmdf::test::RemoveDevice(device, true);
    reg::Delete(reg::Root(HKEY_LOCAL_MACHINE), kEnumKey + child.instancePath + "\\Control", true);
    return true;
}

void StartDrivers(const std::vector<BoardBus*>& buses)
{
    if (buses.empty()) return;
    for (const Service& service : kServices) Start(service, buses);
}

void StopDrivers()
{
    while (!g_loaded.empty()) {
        Loaded& loaded = g_loaded.back();
        for (const std::string& path : loaded.instancePaths)
            reg::Delete(reg::Root(HKEY_LOCAL_MACHINE), kEnumKey + path + "\\Control", true);
        std::string leaks = kmdf::test::UnloadDriver(loaded.driver);
        if (!leaks.empty()) kmdf::Breach("a driver left objects behind at unload", nullptr, leaks.c_str(), false);
        g_loaded.pop_back();
    }
}

} // namespace qvl::busdrv
