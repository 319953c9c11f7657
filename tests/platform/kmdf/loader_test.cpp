// Driver modules: loaded with their own DriverEntry, serving requests, and
// closed at unload; missing modules and modules without an entry refused.
#include "kmdf_fixture.h"

namespace kmdftest {
namespace {

TEST(LoaderTest, ModuleLoadsServesAndUnloads)
{
    WDFDRIVER driver = nullptr;
    ASSERT_EQ(qvl::kmdf::test::LoadModule("kmdfmodule", KMDFTEST_MODULE, &driver), STATUS_SUCCESS);
    WDFDEVICE device = nullptr;
    ASSERT_EQ(qvl::kmdf::test::AddDevice(driver, {}, &device), STATUS_SUCCESS);
    HANDLE h = CreateFileA("\\\\.\\kmdfmodule0", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 5;
    EXPECT_TRUE(DeviceIoControl(h, 0x80002000u, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
    EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver), "");
    EXPECT_EQ(CreateFileA("\\\\.\\kmdfmodule0", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST(LoaderTest, MissingModulesAndEntriesAreRefused)
{
    WDFDRIVER driver = reinterpret_cast<WDFDRIVER>(1);
    EXPECT_EQ(qvl::kmdf::test::LoadModule("none", "/nonexistent/libnone.so", &driver), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(driver, nullptr);
    // The platform library itself has no DriverEntry.
    std::string platform = qvl::kmdf::test::DriverDirectory() + "/libqvlplat.so";
    EXPECT_EQ(qvl::kmdf::test::LoadModule("plat", platform, &driver), STATUS_INVALID_PARAMETER);
}

} // namespace
} // namespace kmdftest
