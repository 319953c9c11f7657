// The lock-order checks of the QVK mutexes: a rank per mutex from the
// library's lock order, the locks each thread holds, and the stop of a
// process that breaks the order.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "qvk.h"

namespace {

// The library's lock order, lowest rank first (docs/architecture.md, "Lock
// order"; capture/buffer_lock.h). The open lock is a process lock of its own,
// taken before any of these.
struct RankRow {
    const char* name;
    u32 rank;
};
constexpr RankRow kRanks[] = {
    {"QVD Mutex", 1},       // the board lock
    {"QvkBuffer Mutex", 2}, // a channel's ring lock
    {"Merge Mutex", 3},     // the master channel's merge lock
    {"CDA Mutex", 4},       // the register lock (and an enumerator context's)
    {"ErrorMutex", 5},      // an error record's lock
};

#ifdef NDEBUG
constexpr bool kChecksByDefault = false;
#else
constexpr bool kChecksByDefault = true;
#endif

std::atomic<bool> g_checks{kChecksByDefault};

// The ranked mutexes each thread holds, in the order it took them. Kept in
// one table (not in thread-local storage, of which a process loading many
// board libraries has too little) and only while the checks are on.
std::mutex g_heldLock;
std::map<DWORD, std::vector<const QvkMutexInfo*>> g_held;

[[noreturn]] void Stop(const char* what, const QvkMutexInfo* mutex, const QvkMutexInfo* other)
{
    std::fprintf(stderr, "QVK lock order: %s [%s]%s%s%s\n", what, mutex->szName, other != nullptr ? " while holding [" : "",
                 other != nullptr ? other->szName : "", other != nullptr ? "]" : "");
    std::fflush(stderr);
    std::abort();
}

} // namespace

void QVK_LockChecksEnable(bool on) { g_checks = on; }

bool QVK_LockChecksEnabled() { return g_checks.load(); }

u32 QVK_MutexRank(const char* name)
{
    for (const RankRow& row : kRanks) {
        if (std::strcmp(row.name, name) == 0) {
            return row.rank;
        }
    }
    return 0;
}

void QVK_LockOrderAcquiring(const QvkMutexInfo* mutex)
{
    if (!g_checks.load() || mutex->dwRank == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_heldLock);
    for (const QvkMutexInfo* held : g_held[GetCurrentThreadId()]) {
        if (held->dwRank > mutex->dwRank) {
            Stop("taken against the order", mutex, held);
        }
    }
}

void QVK_LockOrderTaken(const QvkMutexInfo* mutex)
{
    if (g_checks.load() && mutex->dwRank != 0) {
        std::lock_guard<std::mutex> lock(g_heldLock);
        g_held[GetCurrentThreadId()].push_back(mutex);
    }
}

void QVK_LockOrderReleased(const QvkMutexInfo* mutex)
{
    if (mutex->dwRank == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_heldLock);
    auto thread = g_held.find(GetCurrentThreadId());
    if (thread == g_held.end()) {
        return;
    }
    std::vector<const QvkMutexInfo*>& held = thread->second;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (*it == mutex) {
            held.erase(std::next(it).base());
            break;
        }
    }
    if (held.empty()) {
        g_held.erase(thread);
    }
}

void QVK_MutexAssertHeld(const QvkMutexInfo* mutex)
{
    if (g_checks.load() && mutex != nullptr && mutex->dwOwnerThread.load() != GetCurrentThreadId()) {
        Stop("not held by this thread where it must be", mutex, nullptr);
    }
}
