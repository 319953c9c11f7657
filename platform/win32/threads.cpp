// Threads: CreateThread over POSIX threads, the thread records, priorities,
// exit codes and TerminateThread.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "handle_table.h"
#include "sync_objects.h"

namespace qvlplat {

// Removes the first entry that points at m; if the thread holds no such entry, nothing changes.
void ThreadObject::dropOwnership(const MutexObject* m)
{
    auto it = std::find_if(owned_.begin(), owned_.end(), [m](const auto& p) { return p.get() == m; });
    if (it != owned_.end()) owned_.erase(it);
}

namespace {

// The list is moved out and the member cleared before any mutex is abandoned. The loop then walks
// a private copy, and the vector left behind is empty, since a moved-from vector is only
// guaranteed valid, not empty.
void abandonAll(std::vector<std::shared_ptr<MutexObject>>& owned)
{
    std::vector<std::shared_ptr<MutexObject>> list = std::move(owned);
    owned.clear();
    for (const auto& m : list) m->abandon();
}

} // namespace

// Mutexes are abandoned even when the thread has already ended, so one taken after TerminateThread
// is still released by the later end. The exit code, however, stays with the first call. For
// example, terminate(5) followed by end(0) from the trampoline leaves the exit code at 5.
void ThreadObject::end(DWORD exitCode)
{
    abandonAll(owned_);
    if (ended_) return;
    exitCode_ = exitCode;
    ended_ = true;
    wakeWaiters();
}

// terminated_ is set before end() wakes the handle's waiters. The own-waiter wake then rouses the
// thread itself, whose wait loops (awaitResume, Sleep) test terminated() and give up.
void ThreadObject::terminate(DWORD exitCode)
{
    if (ended_) return;
    terminated_ = true;
    end(exitCode);
    waiter_.wake();
}

namespace {

// Thread ids step by 4 as Windows ids do and are never reused.
std::atomic<DWORD> g_nextThreadId{0x104};

// fetch_add returns the value before the step, so the first id handed out is 0x104 and the next is
// 0x108.
DWORD newThreadId() { return g_nextThreadId.fetch_add(4); }

// Holds the calling thread's record; a thread not started by CreateThread
// ends (abandoning its mutexes) when its thread-local storage is destroyed.
struct ThreadHolder {
    // Each thread's holder runs its destructor at thread exit. For a CreateThread thread the
    // record has already ended, so end(0) only abandons mutexes taken since.
    std::shared_ptr<ThreadObject> self;
    ~ThreadHolder()
    {
        if (!self) return;
        DispatchGuard lk(dispatcherLock());
        self->end(0);
    }
};

thread_local ThreadHolder t_thread;

std::atomic<void (*)()> g_exitHook{nullptr};

struct StartContext {
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

// Blocks a suspended thread until it is resumed; false when it was
// terminated before it ran.
bool awaitResume(ThreadObject& t)
{
    DispatchGuard lk(dispatcherLock());
    // checkBlockingWait runs once, and only when the thread is really about to block. The loop
    // re-tests both conditions after every return from clockBlock.
    if (t.suspendCount() > 0 && !t.terminated()) checkBlockingWait();
    while (t.suspendCount() > 0 && !t.terminated()) clockBlock(lk, t.waiter(), kNoDeadline, BlockKind::Wait);
    return !t.terminated();
}

// The host scheduler's niceness for a priority, relative to the process's.
int niceFor(int priority)
{
    // The base is read once, on the first call, so later process niceness changes are not seen.
    // With base 0, LOWEST (-2) gives 4 and TIME_CRITICAL gives -10. With base 15, IDLE gives 34,
    // which is clamped to 19.
    static const int base = getpriority(PRIO_PROCESS, 0);
    int offset = 0;
    switch (priority) {
    case THREAD_PRIORITY_TIME_CRITICAL:
        offset = -10;
        break;
    case THREAD_PRIORITY_IDLE:
        offset = 19;
        break;
    default:
        offset = -2 * priority;
        break; // LOWEST (-2) .. HIGHEST (2): 4 .. -4
    }
    return std::clamp(base + offset, -20, 19);
}

// The priority reaches the host's scheduler where the process may ask for it
// (raising one needs privileges a user process may lack: the priority is then
// only recorded).
void applyHostPriority(const ThreadObject& t)
{
    // A hostId of 0 means the thread has not run yet; the trampoline applies the priority once it
    // does. setpriority's failure is ignored, which leaves the priority only recorded.
    if (t.hostId() != 0) setpriority(PRIO_PROCESS, id_t(t.hostId()), niceFor(t.priority()));
}

void* threadTrampoline(void* arg)
{
    std::unique_ptr<StartContext> ctx(static_cast<StartContext*>(arg));
    ThreadObject& t = *ctx->thread;
    // The record is stored before anything else so that currentThread() on this thread returns the
    // record behind the handle rather than a new one.
    t_thread.self = ctx->thread;
    {
        DispatchGuard lk(dispatcherLock());
        t.setHostId(int(gettid()));
        if (t.priority() != THREAD_PRIORITY_NORMAL) applyHostPriority(t);
    }
    DWORD code = 0;
    // A thread terminated while suspended skips its start routine. Its code stays 0, but end()
    // keeps the terminate code.
    if (awaitResume(t)) {
        try {
            code = ctx->start(ctx->parameter);
        } catch (...) {
            code = ERROR_GEN_FAILURE;
        }
    }
    // The hook runs without the dispatcher lock and before end(), so waiters on the handle see the
    // thread end only after it has finished.
    if (auto hook = g_exitHook.load()) {
        try {
            hook();
        } catch (...) { }
    }
    DispatchGuard lk(dispatcherLock());
    t.end(code);
    return nullptr;
}

size_t stackSizeFor(SIZE_T requested)
{
    size_t const page = (size_t)sysconf(_SC_PAGESIZE);
    // Example with 4096-byte pages and a minimum below 10000: a request of 10000 rounds up to
    // 12288.
    size_t size = std::max<size_t>(requested, PTHREAD_STACK_MIN);
    return (size + page - 1) / page * page;
}

bool startPosixThread(StartContext* ctx, SIZE_T stackSize)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // The thread is detached because nothing joins it; waits go through the record's handle
    // instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) pthread_attr_setstacksize(&attr, stackSizeFor(stackSize));
    pthread_t id;
    int const rc = pthread_create(&id, &attr, threadTrampoline, ctx);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

bool validPriority(int p)
{
    return (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST) || p == THREAD_PRIORITY_IDLE ||
           p == THREAD_PRIORITY_TIME_CRITICAL;
}

} // namespace

std::shared_ptr<ThreadObject> currentThreadShared()
{
    if (!t_thread.self) {
        t_thread.self = std::make_shared<ThreadObject>(newThreadId());
        t_thread.self->setHostId(int(gettid()));
    }
    return t_thread.self;
}

ThreadObject& currentThread() { return *currentThreadShared(); }

void setThreadExitHook(void (*hook)()) { g_exitHook = hook; }

} // namespace qvlplat

using namespace qvlplat;

QVL_PLAT_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                 LPVOID parameter, DWORD flags, LPDWORD threadId)
{
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto thread = std::make_shared<ThreadObject>(newThreadId());
        // The count is set before the thread starts so that awaitResume already sees it.
        if (flags & CREATE_SUSPENDED) thread->setSuspendCount(1);
        HANDLE h = handleInsert(thread);
        auto* ctx = new StartContext{thread, start, parameter};
        // On failure the context is freed here because the trampoline never took it. CloseHandle
        // removes the handle inserted above.
        if (!startPosixThread(ctx, stackSize)) {
            delete ctx;
            CloseHandle(h);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (threadId) *threadId = thread->id();
        return h;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

QVL_PLAT_API DWORD ResumeThread(HANDLE h)
{
    // Returns the count before the call, or (DWORD)-1 for a bad handle. Only the step from 1 to 0
    // wakes the thread: a count of 2 returns 2 and leaves 1, and a count of 0 returns 0 and stays
    // 0.
    return withObject<ThreadObject>(h, (DWORD)-1, [](ThreadObject& t) {
        DWORD const previous = t.suspendCount();
        if (previous > 0) t.setSuspendCount(previous - 1);
        if (previous == 1) t.waiter().wake();
        return previous;
    });
}

// The priority is recorded and reported back, and passed on to the host's
// scheduler where the process may do so.
QVL_PLAT_API BOOL SetThreadPriority(HANDLE h, int priority)
{
    // Accepts -2 to 2, IDLE (-15) and TIME_CRITICAL (15); anything else fails before the handle is
    // looked up.
    if (!validPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return withObject<ThreadObject>(h, FALSE, [priority](ThreadObject& t) {
        t.setPriority(priority);
        applyHostPriority(t);
        return TRUE;
    });
}

QVL_PLAT_API int GetThreadPriority(HANDLE h)
{
    return withObject<ThreadObject>(h, (int)THREAD_PRIORITY_ERROR_RETURN, [](ThreadObject& t) { return t.priority(); });
}

QVL_PLAT_API BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode)
{
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return withObject<ThreadObject>(h, FALSE, [exitCode](ThreadObject& t) {
        *exitCode = t.ended() ? t.exitCode() : STILL_ACTIVE;
        return TRUE;
    });
}

QVL_PLAT_API BOOL TerminateThread(HANDLE h, DWORD exitCode)
{
    return withObject<ThreadObject>(h, FALSE, [exitCode](ThreadObject& t) {
        t.terminate(exitCode);
        return TRUE;
    });
}

QVL_PLAT_API HANDLE GetCurrentThread(void) { return kCurrentThreadPseudoHandle; }

QVL_PLAT_API DWORD GetCurrentThreadId(void)
{
    return noThrow((DWORD)0, [] { return currentThread().id(); });
}

QVL_PLAT_API DWORD GetCurrentProcessId(void) { return (DWORD)getpid(); }
