// The library lock: one re-entrant critical section for the process.
#include "barrier.h"
#include "imk_internal.h"
#include "win32.h"

#include <cstdio>
#include <mutex>
#include <system_error>

namespace {

// The single critical section behind IMK_CriticalSectionBegin and End; a thread that already owns
// it may enter again, and must then leave it as many times as it entered.
CRITICAL_SECTION g_lock;
std::once_flag g_lockOnce;

// Exception code shown when the platform raises a C++ exception (the code a
// C++ exception carries as a system exception).
constexpr uint32_t kCppExceptionCode = 0xE06D7363u;

// Shows a message box naming the operation and exception code, then reports IMK_ERR_SYSTEM_CALL.
uint32_t lockFailure(const char* operation, uint32_t exceptionCode)
{
    char title[128];
    std::snprintf(title, sizeof title, "Failed with ExceptionCode 0x%08x in %s. Aborting!", exceptionCode, operation);
    MessageBoxA(nullptr, operation, title, MB_OK);
    return IMK_ERR_SYSTEM_CALL;
}

// A std::system_error reports its own error value; any other exception reports kCppExceptionCode.
template <class Call> uint32_t guarded(const char* operation, Call call)
{
    try {
        call();
    } catch (const std::system_error& e) {
        return lockFailure(operation, static_cast<uint32_t>(e.code().value()));
    } catch (...) {
        return lockFailure(operation, kCppExceptionCode);
    }
    return 0;
}

} // namespace

namespace imk {

void ensureLock()
{
    // call_once makes InitializeCriticalSection run exactly once, even when several threads make
    // their first library call at the same moment.
    std::call_once(g_lockOnce, [] { InitializeCriticalSection(&g_lock); });
}

// ok_ records whether entering succeeded, so the destructor leaves the section only when this
// guard actually entered it.
LockGuard::LockGuard() : ok_(IMK_CriticalSectionBegin() == 0) { }

LockGuard::~LockGuard()
{
    if (ok_) IMK_CriticalSectionEnd();
}

} // namespace imk

IMK_API uint32_t IMK_CriticalSectionInit(void)
{
    return imk::Guarded("IMK_CriticalSectionInit", [&]() -> uint32_t {
        imk::ensureLock();
        return 0;
    });
}

IMK_API uint32_t IMK_CriticalSectionBegin(void)
{
    return imk::Guarded("IMK_CriticalSectionBegin", [&]() -> uint32_t {
        imk::ensureLock();
        return guarded("IMK_CriticalSectionBegin", [] { EnterCriticalSection(&g_lock); });
    });
}

IMK_API uint32_t IMK_CriticalSectionEnd(void)
{
    return imk::Guarded("IMK_CriticalSectionEnd", [&]() -> uint32_t {
        imk::ensureLock();
        return guarded("IMK_CriticalSectionEnd", [] { LeaveCriticalSection(&g_lock); });
    });
}
