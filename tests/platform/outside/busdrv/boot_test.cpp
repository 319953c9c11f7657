// Boot with a built driver module: the machine loads it, adds a device for
// each child bound to its service, lists the devices in the registry as
// installation and Plug and Play would, and takes it all down at shutdown.
#include "outside/busdrv/busdrv.h"
#include "registry_text.h"
#include "sim/machine.h"
#include "test_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

bool KeyExists(const std::string& path)
{
    qvl::reg::Key key;
    return qvl::reg::Open(qvl::reg::Root(HKEY_LOCAL_MACHINE), path, &key) == ERROR_SUCCESS;
}

TEST(BusBoot, BuiltModuleIsLoadedAndAddedForItsChildren)
{
    std::string dir = testfiles::path("drivers");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(KMDFTEST_MODULE, dir + "/libkvrdma_x64.so");
    setenv("QVL_DRIVER_DIR", dir.c_str(), 1);
    qvl::reg::Reset();
    std::string error;
    bool booted = qvl::sim::Boot("[board0]\nfamily = 2\nuarts = 2\n", &error);
    unsetenv("QVL_DRIVER_DIR");
    ASSERT_TRUE(booted) << error;
    const std::string services = "SYSTEM\\CurrentControlSet\\Services\\";
    std::string instance = qvl::busdrv::Child(0, 0).instancePath;
    EXPECT_EQ(qvltest::RegistryText(services + "kvrdma", "ImagePath"), dir + "/libkvrdma_x64.so");
    EXPECT_EQ(qvltest::RegistryText(services + "kvrdma\\Enum", "0"), instance);
    EXPECT_EQ(qvltest::RegistryText(services + "kvrdma\\Enum", "Count"), "1");
    EXPECT_TRUE(KeyExists(services + "KvrSer\\Parameters")) << "installed, though its module is not built";
    EXPECT_FALSE(KeyExists(services + "KvrSer\\Enum"));
    std::string control = "SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Control";
    EXPECT_TRUE(KeyExists(control));
    HANDLE h = CreateFileA("\\\\.\\kmdfmodule0", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    EXPECT_TRUE(DeviceIoControl(h, 0x80002000u, nullptr, 0, nullptr, 0, &n, nullptr));
    CloseHandle(h);
    qvl::sim::Shutdown();
    EXPECT_FALSE(KeyExists(control)) << "removed with the device";
    EXPECT_EQ(CreateFileA("\\\\.\\kmdfmodule0", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

} // namespace
