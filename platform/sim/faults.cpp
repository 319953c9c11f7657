// Fault injection counters.
#include "faults.h"

#include <array>
#include <mutex>

namespace qvl::sim {

namespace {
std::mutex g_lock;
std::array<uint32_t, static_cast<size_t>(Fault::Count)> g_countdown{};

DWORD RequestFault(const dev::Request&)
{
    return FaultStrikes(Fault::Request) ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
}

const bool g_hooked = (dev::SetRequestFaultHook(&RequestFault), true);
} // namespace

void ArmFault(Fault kind, uint32_t nth)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_countdown[static_cast<size_t>(kind)] = nth;
}

void ClearFaults()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_countdown.fill(0);
}

bool FaultStrikes(Fault kind)
{
    (void)g_hooked;
    std::lock_guard<std::mutex> lock(g_lock);
    uint32_t& n = g_countdown[static_cast<size_t>(kind)];
    return n != 0 && --n == 0;
}

} // namespace qvl::sim
