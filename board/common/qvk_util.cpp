// Small services: writable-range check, byte swap, device control.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "cda/cda.h"
#include "qvk.h"
#include "qvk_checks.h"

namespace {

// One mapping of the process: [start, end) and whether it is writable.
struct Mapping {
    uintptr_t start;
    uintptr_t end;
    bool writable;
};

bool ParseMapping(const char* line, Mapping* mapping)
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    char permissions[5] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, permissions) != 3) {
        return false;
    }
    *mapping = {start, end, permissions[1] == 'w'};
    return true;
}

// Walks the process's mappings (in ascending order) and checks that writable
// ones cover [first, last] without a gap.
bool RangeIsWritable(uintptr_t first, uintptr_t last)
{
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return false;
    }
    uintptr_t next = first; // first byte not yet known to be writable
    bool covered = false;
    char* line = nullptr;
    size_t capacity = 0;
    Mapping mapping = {};
    while (!covered && getline(&line, &capacity, maps) != -1) {
        if (!ParseMapping(line, &mapping) || mapping.end <= next) {
            continue;
        }
        if (mapping.start > next || !mapping.writable) {
            break;
        }
        covered = mapping.end - 1 >= last;
        next = mapping.end;
    }
    std::free(line);
    std::fclose(maps);
    return covered;
}

} // namespace

eStat QVK_PtrWriteCheck(void* address, u32 size, u32* writable)
{
    if (writable == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    uintptr_t first = reinterpret_cast<uintptr_t>(address);
    if (size == 0) {
        *writable = 1; // an empty range asks nothing of the memory
        return QVL_OK;
    }
    uintptr_t last = first + (size - 1);
    *writable = (address != nullptr && last >= first && RangeIsWritable(first, last)) ? 1 : 0;
    return QVL_OK;
}

u32 QVK_ByteSwap32(u32 word) { return __builtin_bswap32(word); }

eStat QVK_DeviceControl(u32 device, u32 command, void* /*data*/, ErrInfo* info)
{
    constexpr const char* kDeviceControl = "QVK_DeviceControl";
    if (command != 0) {
        QVL_ErrReport(kDeviceControl, QVL_ERR_INTERNAL, "Invalid device control command", info);
        return QVL_ERR_INTERNAL;
    }
    if (CDA_DeviceControl(device, CDA_CTRL_CONFIG_RESTORE, nullptr) != 0) {
        return QvkSystemCallFailed(kDeviceControl, "CDA_DeviceControl : failed to restore the configuration", info);
    }
    return QVL_OK;
}
