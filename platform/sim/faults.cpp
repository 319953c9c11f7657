// Fault injection counters.
#include "faults.h"

#include <array>
#include <condition_variable>
#include <mutex>

namespace qvl::sim {

namespace {
std::mutex g_lock;
std::array<uint32_t, static_cast<size_t>(Fault::Count)> g_countdown{};
bool g_interruptsHeld = false;
std::condition_variable g_interruptsLetGo;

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
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_countdown.fill(0);
    }
    LetInterruptsGo();
}

bool FaultStrikes(Fault kind)
{
    (void)g_hooked;
    std::lock_guard<std::mutex> lock(g_lock);
    uint32_t& n = g_countdown[static_cast<size_t>(kind)];
    return n != 0 && --n == 0;
}

void HoldInterrupts()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_interruptsHeld = true;
}

void LetInterruptsGo()
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_interruptsHeld = false;
    }
    g_interruptsLetGo.notify_all();
}

void WaitWhileInterruptsHeld()
{
    std::unique_lock<std::mutex> lock(g_lock);
    g_interruptsLetGo.wait(lock, [] { return !g_interruptsHeld; });
}

} // namespace qvl::sim
