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

// Whether the checks are on: QVL_LOCK_CHECKS=1 (or 0) in the environment
// says so in any build (every test program sets it, and the programs it
// starts inherit it), else the build's default. Read on first need, not at
// load, so that a program setting it in main reaches a library linked into
// it as well as one loaded later; QVK_LockChecksEnable overrides it.
enum ChecksState : int { kUnread = -1, kOff = 0, kOn = 1 };
std::atomic<int> g_checks{kUnread};

bool ChecksFromEnvironment()
{
    const char* value = std::getenv("QVL_LOCK_CHECKS");
    if (value == nullptr || value[0] == '\0') {
        return kChecksByDefault;
    }
    return std::strcmp(value, "0") != 0;
}

bool ChecksOn()
{
    int state = g_checks.load();
    if (state == kUnread) {
        const int read = ChecksFromEnvironment() ? kOn : kOff;
        // A switch made meanwhile (QVK_LockChecksEnable) stands.
        g_checks.compare_exchange_strong(state, read);
        state = g_checks.load();
    }
    return state == kOn;
}

// The ranked mutexes each thread holds, in the order it took them. Kept in
// one table (not in thread-local storage, of which a process loading many
// board libraries has too little) and only while the checks are on.
std::mutex g_heldLock;
std::map<DWORD, std::vector<const QvkMutexInfo*>> g_held;

[[noreturn]] void Stop(const char* what, const QvkMutexInfo* mutex, const QvkMutexInfo* other)
{
    std::fprintf(stderr, "QVK lock order: %s [%s]%s%s%s\n", what, mutex->szName,
                 other != nullptr ? " while holding [" : "", other != nullptr ? other->szName : "",
                 other != nullptr ? "]" : "");
    std::fflush(stderr);
    std::abort();
}

} // namespace

void QVK_LockChecksEnable(bool on) { g_checks = on ? kOn : kOff; }

bool QVK_LockChecksEnabled() { return ChecksOn(); }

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
    if (mutex->dwRank == 0 || !ChecksOn()) {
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
    if (mutex->dwRank != 0 && ChecksOn()) {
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
    if (mutex != nullptr && ChecksOn() && mutex->dwOwnerThread.load() != GetCurrentThreadId()) {
        Stop("not held by this thread where it must be", mutex, nullptr);
    }
}
