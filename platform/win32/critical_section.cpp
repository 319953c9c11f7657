// Critical sections: a recursive lock behind the caller's record. Calls on
// a record that was never initialised (or was deleted) do nothing.
#include <mutex>
#include <new>

#include "win32.h"

namespace {

std::recursive_mutex* lockOf(LPCRITICAL_SECTION cs)
{
    return cs ? static_cast<std::recursive_mutex*>(cs->impl) : nullptr;
}

} // namespace

QVL_PLAT_API void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    if (cs) cs->impl = new (std::nothrow) std::recursive_mutex;
}

QVL_PLAT_API void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    if (auto* m = lockOf(cs)) m->lock();
}

QVL_PLAT_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    auto* m = lockOf(cs);
    return m && m->try_lock() ? TRUE : FALSE;
}

QVL_PLAT_API void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    if (auto* m = lockOf(cs)) m->unlock();
}

QVL_PLAT_API void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    if (!cs) return;
    delete lockOf(cs);
    cs->impl = nullptr;
}
