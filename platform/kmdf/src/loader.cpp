// Driver modules: found beside the platform library (or in QVL_DRIVER_DIR),
// opened apart from each other, entered through their DriverEntry.
#include "framework.h"
#include "kmdf/test.h"

#include <dlfcn.h>

#include <cstdlib>

namespace qvl::kmdf::test {

std::string DriverDirectory()
{
    // A non-empty QVL_DRIVER_DIR wins over the library's own place.
    if (const char* dir = std::getenv("QVL_DRIVER_DIR"); dir != nullptr && *dir != 0) return dir;
    Dl_info info{};
    // dladdr on a function of this library yields the path of the library file itself; when it
    // cannot, the current directory is used.
    if (dladdr(reinterpret_cast<void*>(&DriverDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    // The directory is returned without a trailing slash; a bare file name gives ".".
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

NTSTATUS LoadModule(const char* service, const std::string& path, WDFDRIVER* driver)
{
    if (driver != nullptr) *driver = nullptr;
    // RTLD_LOCAL keeps each module's symbols to itself, so several drivers can each export
    // DriverEntry. RTLD_NOW makes unresolved symbols fail here rather than later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module, "DriverEntry"));
    if (entry == nullptr) {
        // The module is closed on both failure paths, so a failed load leaves nothing open.
        dlclose(module);
        return STATUS_INVALID_PARAMETER;
    }
    WDFDRIVER loaded = nullptr;
    NTSTATUS status = LoadDriver(service, entry, &loaded);
    if (!NT_SUCCESS(status)) {
        dlclose(module);
        return status;
    }
    // The module handle is kept on the driver object; the caller's handle is set only on success.
    As<Driver>(loaded, "LoadModule")->module = module;
    if (driver != nullptr) *driver = loaded;
    return status;
}

} // namespace qvl::kmdf::test
