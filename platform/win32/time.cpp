// Sleep and the time calls, all on the platform clock.
#include <thread>

#include "handle_table.h"
#include "thread_object.h"

using namespace qvlplat;

namespace {

// Performance counter ticks: 100 ns, as on current Windows systems.
constexpr LONGLONG kPerformanceFrequency = 10000000;

} // namespace

QVL_PLAT_API void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    noThrow(0, [milliseconds] {
        ThreadObject& me = currentThread();
        uint64_t const deadline = deadlineAfterMs(milliseconds);
        DispatchGuard lk(dispatcherLock());
        checkBlockingWait();
        // A terminated thread's sleep ends at once, as its waits fail.
        while (!me.terminated() && (deadline == kNoDeadline || clockNowNs() < deadline))
            clockBlock(lk, me.waiter(), deadline, BlockKind::Wait);
        return 0;
    });
}

QVL_PLAT_API DWORD timeGetTime(void) { return (DWORD)(clockNowNs() / 1000000u); }

QVL_PLAT_API DWORD GetTickCount(void) { return timeGetTime(); }

QVL_PLAT_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    count->QuadPart = (LONGLONG)(clockNowNs() / (1000000000 / kPerformanceFrequency));
    return TRUE;
}

QVL_PLAT_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}
