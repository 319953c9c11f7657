// Fault injection counters.
#include "faults.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qvl::sim {

namespace {
// Guards every piece of state in this file; g_interruptsLetGo waits on it too, so the held flag is
// only read and written under it.
std::mutex g_lock;
// One countdown per Fault kind, indexed by the enum's value; 0 means disarmed.
std::array<uint32_t, static_cast<size_t>(Fault::Count)> g_countdown{};
bool g_interruptsHeld = false;
bool g_keepingHeld = false;
bool g_requestWaits = false;
std::condition_variable g_interruptsLetGo;
struct CallFault {
    uint32_t countdown = 0;
    int64_t result = 0;
};
// Armed platform-call faults keyed by exported function name; a name with no entry is never
// struck.
std::map<std::string, CallFault> g_callFaults;

DWORD RequestFault(const dev::Request&) { return FaultStrikes(Fault::Request) ? ERROR_GEN_FAILURE : ERROR_SUCCESS; }

// Registers RequestFault as the device layer's request-fault hook once, during static
// initialization.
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
        g_callFaults.clear();
    }
    // Called after the scope above has released g_lock, because LetInterruptsGo takes that lock
    // itself and std::mutex is not recursive.
    LetInterruptsGo();
    HoldRequestsBeforeKeeping(false);
}

bool FaultStrikes(Fault kind)
{
    (void)g_hooked;
    std::lock_guard<std::mutex> lock(g_lock);
    uint32_t& n = g_countdown[static_cast<size_t>(kind)];
    // Decrements only an armed counter. Trace with nth 3: the calls go 3→2 (false), 2→1 (false),
    // 1→0 (true). The counter then stays 0, so the fault strikes once and is disarmed.
    return n != 0 && --n == 0;
}

void ArmCallFault(const char* function, uint32_t nth, int64_t result)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (nth == 0)
        g_callFaults.erase(function);
    else
        g_callFaults[function] = {nth, result};
}

bool CallFaultStrikes(const char* function, int64_t* result)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_callFaults.empty()) return false;
    auto it = g_callFaults.find(function);
    // Pre-decrement as in FaultStrikes: countdown 1 strikes on the next call, and the entry is
    // erased below, so each arming strikes once.
    if (it == g_callFaults.end() || --it->second.countdown != 0) return false;
    *result = it->second.result;
    g_callFaults.erase(it);
    return true;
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
    // Waiters are woken after the lock is dropped; they recheck the flag under the lock.
    g_interruptsLetGo.notify_all();
}

void WaitWhileInterruptsHeld()
{
    std::unique_lock<std::mutex> lock(g_lock);
    // The predicate form ignores spurious wakeups and returns at once when nothing is held.
    g_interruptsLetGo.wait(lock, [] { return !g_interruptsHeld; });
}

void HoldRequestsBeforeKeeping(bool hold)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_keepingHeld = hold;
}

void BeforeKeepingRequest(const dev::Request& request)
{
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_keepingHeld) return;
    // Visible to RequestWaitsBeforeKeeping for the whole wait, since the lock is released while
    // sleeping.
    g_requestWaits = true;
    // Bounded: a test that never cancels does not hang the driver.
    for (int i = 0; i < 10000 && g_keepingHeld && !request.IsCancelled(); ++i) {
        // The lock is dropped for each 1 ms sleep so another thread can end the hold or query the
        // wait; 10000 rounds bound the wait at about ten seconds.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    g_requestWaits = false;
}

bool RequestWaitsBeforeKeeping()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_requestWaits;
}

} // namespace qvl::sim
