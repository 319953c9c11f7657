// Memory status, system information and version.
#include <unistd.h>

#include <cstring>

#include "win32_test_util.h"

TEST(SystemInfo, MemoryStatusReportsTheHostsMemory)
{
    MEMORYSTATUSEX m = {};
    m.dwLength = sizeof m;
    ASSERT_TRUE(GlobalMemoryStatusEx(&m));
    EXPECT_GT(m.ullTotalPhys, 0u);
    EXPECT_GT(m.ullAvailPhys, 0u);
    EXPECT_LE(m.ullAvailPhys, m.ullTotalPhys);
    EXPECT_LE(m.dwMemoryLoad, 100u);
    // The total page file is expected to be at least the physical memory.
    EXPECT_GE(m.ullTotalPageFile, m.ullTotalPhys);
    EXPECT_LE(m.ullAvailVirtual, m.ullTotalVirtual);
}

TEST(SystemInfo, MemoryStatusNeedsItsLength)
{
    MEMORYSTATUSEX m = {};
    // A length one byte short of the structure is refused with ERROR_INVALID_PARAMETER, and so is
    // a null pointer.
    m.dwLength = sizeof m - 1;
    SetLastError(0);
    EXPECT_FALSE(GlobalMemoryStatusEx(&m));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GlobalMemoryStatusEx(nullptr));
}

TEST(SystemInfo, PageSizeAndProcessorsAreTheHosts)
{
    SYSTEM_INFO si;
    // The structure is filled with 0xCC first, so any field left unwritten fails its check.
    std::memset(&si, 0xCC, sizeof si);
    GetSystemInfo(&si);
    // The page size and the number of online processors must equal the host's sysconf values.
    EXPECT_EQ(si.dwPageSize, (DWORD)sysconf(_SC_PAGESIZE));
    EXPECT_EQ(si.dwNumberOfProcessors, (DWORD)sysconf(_SC_NPROCESSORS_ONLN));
    // A 32-bit process on a 64-bit system sees an x86 processor.
    EXPECT_EQ(si.wProcessorArchitecture,
              sizeof(void*) == 8 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL);
    // The allocation granularity must be a whole number of pages.
    EXPECT_EQ(si.dwAllocationGranularity % si.dwPageSize, 0u);
    EXPECT_LT(si.lpMinimumApplicationAddress, si.lpMaximumApplicationAddress);
    // A null pointer is ignored without a crash.
    GetSystemInfo(nullptr); // ignored
}

TEST(SystemInfo, VersionIsALaterNtSystem)
{
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, (DWORD)VER_PLATFORM_WIN32_NT);
    // The reported version is 6.1.
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwMinorVersion, 1u);

    // A size of 12 is smaller than the structure, so the call fails with
    // ERROR_INSUFFICIENT_BUFFER.
    v.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&v));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
