// Memory status, system information and the reported system version, from
// the host's own figures where it has them; the physical memory is the
// simulated machine's while one runs.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform_memory.h"
#include "win32.h"

namespace {

// The user address range and the processor as a process of this width sees
// them on a 64-bit system: a 32-bit process gets the lower 2 GiB and an x86
// processor.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr DWORDLONG kTotalVirtual = 0x7FFFFFFE0000ull;
constexpr uintptr_t kMaximumAddress = 0x7FFFFFFEFFFF;
constexpr WORD kArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
constexpr DWORD kProcessorType = 8664; // AMD64
#else
constexpr DWORDLONG kTotalVirtual = 0x7FFE0000ull;
constexpr uintptr_t kMaximumAddress = 0x7FFEFFFF;
constexpr WORD kArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
constexpr DWORD kProcessorType = 586; // Pentium
#endif
constexpr uintptr_t kMinimumAddress = 0x10000;
constexpr DWORD kAllocationGranularity = 0x10000;

// A "Name: value kB" line of a /proc file, in bytes; 0 when absent.
DWORDLONG procKilobytes(const char* path, const char* name)
{
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char line[256];
    DWORDLONG value = 0;
    size_t const nameLength = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':' &&
            std::sscanf(line + nameLength + 1, "%llu", &kb) == 1) {
            value = (DWORDLONG)kb * 1024u;
            break;
        }
    }
    std::fclose(f);
    return value;
}

std::atomic<QvlMachineMemoryHook> g_machineMemory{nullptr};

} // namespace

void QvlSetMachineMemoryHook(QvlMachineMemoryHook hook) { g_machineMemory.store(hook); }

QVL_PLAT_API BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status)
{
    if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo si = {};
    if (sysinfo(&si) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    DWORDLONG const unit = si.mem_unit ? si.mem_unit : 1;
    DWORDLONG total = si.totalram * unit;
    DWORDLONG available = procKilobytes("/proc/meminfo", "MemAvailable");
    if (available == 0 || available > total) available = si.freeram * unit;
    // The machine's memory; what is free of it, as far as the host has it.
    uint64_t machineTotal = 0, machineFree = 0;
    if (QvlMachineMemoryHook hook = g_machineMemory.load(); hook != nullptr && hook(machineTotal, machineFree)) {
        total = machineTotal;
        available = std::min<DWORDLONG>(available, machineFree);
    }
    DWORDLONG const used = procKilobytes("/proc/self/status", "VmSize");
    status->dwMemoryLoad = total ? (DWORD)((total - available) * 100 / total) : 0;
    status->ullTotalPhys = total;
    status->ullAvailPhys = available;
    status->ullTotalPageFile = total + si.totalswap * unit;
    status->ullAvailPageFile = available + si.freeswap * unit;
    status->ullTotalVirtual = kTotalVirtual;
    status->ullAvailVirtual = used < kTotalVirtual ? kTotalVirtual - used : 0;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

QVL_PLAT_API void GetSystemInfo(LPSYSTEM_INFO info)
{
    if (info == nullptr) return;
    long const processors = sysconf(_SC_NPROCESSORS_ONLN);
    DWORD const n = processors > 0 ? (DWORD)processors : 1;
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = kArchitecture;
    info->dwPageSize = (DWORD)sysconf(_SC_PAGESIZE);
    info->lpMinimumApplicationAddress = (LPVOID)kMinimumAddress;
    info->lpMaximumApplicationAddress = (LPVOID)kMaximumAddress;
    info->dwActiveProcessorMask = n >= 8 * sizeof(DWORD_PTR) ? ~(DWORD_PTR)0 : (((DWORD_PTR)1 << n) - 1);
    info->dwNumberOfProcessors = n;
    info->dwProcessorType = kProcessorType;
    info->dwAllocationGranularity = kAllocationGranularity;
    info->wProcessorLevel = 6;
    info->wProcessorRevision = 0;
}

// This platform presents itself as Windows NT 6.1 with Service Pack 1.
QVL_PLAT_API BOOL GetVersionExA(LPOSVERSIONINFOA info)
{
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", "Service Pack 1");
    return TRUE;
}
