// The physical memory GlobalMemoryStatusEx reports: the simulated machine's
// while one runs (it registers its figures here), else the host's.
#pragma once

#include <cstdint>

#include "device_io.h" // QVL_PLAT_CXX

// total: the machine's memory; available: the part of it not locked.
// False when no machine runs.
using QvlMachineMemoryHook = bool (*)(uint64_t& total, uint64_t& available);
QVL_PLAT_CXX void QvlSetMachineMemoryHook(QvlMachineMemoryHook hook);
