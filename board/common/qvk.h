// Common services of the board library: locks, counting semaphores and
// one-shot timers over the system's objects, property lookup, and small
// helpers. Every operation reports its failures through the ErrInfo passed
// last (null: no report).
#pragma once

#include <atomic>

#include "err_info.h"
#include "qvd.h"
#include "win32.h"

// Characters of a mutex name kept for messages (a terminator follows).
constexpr u32 QVK_MUTEX_NAME_LENGTH = 15;

// A lock that refuses re-entry by the thread that holds it. The owner count
// is changed only while the system mutex is held.
struct QvkMutexInfo {
    char szName[QVK_MUTEX_NAME_LENGTH + 1];
    std::atomic<u32> dwCount;         // 0 free, 1 held
    HANDLE hMutex;                    // unnamed system mutex
    std::atomic<DWORD> dwOwnerThread; // thread holding the lock, 0 when free
    u32 dwRank;                       // place in the lock order (QVK_MutexRank), 0 unranked
};

struct QvkSemInfo {
    HANDLE hSemaphore; // unnamed system counting semaphore
};

// One-shot timer that injects a software event into a device when it fires.
// The owner fills the first three fields before starting it.
struct QvkTimerInfo {
    u32 dwDevice;  // device-access handle the event is injected through
    u32 dwPeriod;  // milliseconds; 0 disables the timer
    u32 dwValue;   // event word injected when the timer fires
    HANDLE hTimer; // timer-queue timer, null while stopped
};

eStat QVK_MutexCreate(QvkMutexInfo** out, const char* name, ErrInfo* info);
eStat QVK_MutexAcquire(QvkMutexInfo* mutex, u32 timeoutMs, ErrInfo* info);
eStat QVK_MutexRelease(QvkMutexInfo* mutex, ErrInfo* info);
eStat QVK_MutexDestroy(QvkMutexInfo** mutex, ErrInfo* info);

// When a guard takes its mutex.
enum class QvkTakeWhen {
    Always,     // a null mutex is the primitive's failure (QVL_ERR_INTERNAL)
    IfCreated,  // a null mutex (not yet created) guards nothing
    UnlessHeld, // nor does one this thread holds already (an owner check)
};

// A QVK mutex held for a scope: taken by the constructor (timeoutMs 0 is a
// try), given back by Release or by the destructor when it was taken.
// Status() is the acquisition's result, reported to info as the primitive
// does; a guard that had nothing to take answers QVL_OK and holds nothing.
class QvkMutexGuard {
public:
    QvkMutexGuard(QvkMutexInfo* mutex, u32 timeoutMs, ErrInfo* info, QvkTakeWhen when = QvkTakeWhen::Always)
        : mutex_(mutex), info_(info)
    {
        if (Takes(mutex, when)) {
            status_ = QVK_MutexAcquire(mutex, timeoutMs, info);
            held_ = status_ == QVL_OK;
        }
    }
    ~QvkMutexGuard() { Release(); }
    QvkMutexGuard(const QvkMutexGuard&) = delete;
    QvkMutexGuard& operator=(const QvkMutexGuard&) = delete;
    eStat Status() const { return status_; }
    // True while this guard holds its mutex.
    bool Held() const { return held_; }
    // Gives the mutex back before the scope ends, a failure reported to info
    // (the guard's own record by default); QVL_OK when nothing is held.
    eStat Release() { return Release(info_); }
    eStat Release(ErrInfo* info)
    {
        if (!held_) {
            return QVL_OK;
        }
        held_ = false;
        return QVK_MutexRelease(mutex_, info);
    }

private:
    static bool Takes(const QvkMutexInfo* mutex, QvkTakeWhen when)
    {
        if (when == QvkTakeWhen::Always) {
            return true;
        }
        return mutex != nullptr &&
               (when == QvkTakeWhen::IfCreated || mutex->dwOwnerThread.load() != GetCurrentThreadId());
    }

    QvkMutexInfo* mutex_;
    ErrInfo* info_;
    eStat status_ = QVL_OK;
    bool held_ = false;
};

// Runs fn with the mutex held (a null mutex, not yet created, guards
// nothing); a failure to take it is returned and fn does not run.
template <typename Fn> eStat QVK_UnderMutex(QvkMutexInfo* mutex, u32 timeoutMs, ErrInfo* info, Fn fn)
{
    QvkMutexGuard guard(mutex, timeoutMs, info, QvkTakeWhen::IfCreated);
    return guard.Status() != QVL_OK ? guard.Status() : fn();
}

// Runs access (a device-layer call returning 0 on success) under mutex: a
// failure to take the lock is returned unreported, a failure of the access
// is reported under name with 15 and message.
template <typename Where, typename Access>
eStat QVK_DeviceCallLocked(QvkMutexInfo* mutex, u32 timeoutMs, const char* name, const char* message, Where where,
                           Access access)
{
    u32 result = 0;
    {
        QvkMutexGuard guard(mutex, timeoutMs, nullptr);
        if (guard.Status() != QVL_OK) {
            return guard.Status();
        }
        result = access();
    }
    return result == 0 ? eStat{QVL_OK} : QVD_Fail(name, QVL_ERR_SYSTEM_CALL_FAILED, message, where);
}

// Lock-order checks (lock_order.cpp). Each mutex has a rank from its name in
// the library's lock order (docs/architecture.md, "Lock order"); unnamed
// orders rank 0 and are not checked. With the checks on, taking a ranked
// mutex while this thread holds one of a higher rank, or a mutex not held
// where the code requires it, stops the process with a message naming both.
// The checks are on from the start in builds without NDEBUG, and in any
// build with QVL_LOCK_CHECKS=1 in the environment, which every test program
// sets (QVL_LOCK_CHECKS=0 keeps them off); QVK_LockChecksEnable switches them
// for the calling program's copy of the library.
void QVK_LockChecksEnable(bool on);
bool QVK_LockChecksEnabled();
u32 QVK_MutexRank(const char* name);
// The acquisition's part of the checks (qvk_mutex.cpp).
void QVK_LockOrderAcquiring(const QvkMutexInfo* mutex);
void QVK_LockOrderTaken(const QvkMutexInfo* mutex);
void QVK_LockOrderReleased(const QvkMutexInfo* mutex);
// Stops the process when the checks are on and this thread does not hold
// mutex (a null mutex, not yet created, is never held and passes).
void QVK_MutexAssertHeld(const QvkMutexInfo* mutex);

eStat QVK_SemaphoreCreate(QvkSemInfo** out, u32 initial, u32 maximum, ErrInfo* info);
eStat QVK_SemaphoreDestroy(QvkSemInfo** semaphore, ErrInfo* info);
eStat QVK_SemaphoreSignal(QvkSemInfo* semaphore, u32 count, ErrInfo* info);
eStat QVK_SemaphoreWaitWithTimeout(QvkSemInfo* semaphore, u32 timeoutMs, ErrInfo* info);

eStat QVK_TimerCreate(QvkTimerInfo** out, ErrInfo* info);
eStat QVK_TimerStart(QvkTimerInfo* timer, ErrInfo* info);
// Stops the timer; a callback already running is waited for.
eStat QVK_TimerStop(QvkTimerInfo* timer, ErrInfo* info);
eStat QVK_TimerDestroy(QvkTimerInfo** timer, ErrInfo* info);
// Run on the timer thread when the timer fires: injects {dwValue, 0} into the
// device as a software event.
void QVK_TimerCallback(QvkTimerInfo* timer);

// Looks key up in a property text of key and value tokens separated by runs
// of '=' and newline characters; value (at least QVL_TEXT_SIZE bytes) gets the
// value, or the empty string when the key is absent.
eStat QVK_PropertyGet(char* value, const char* properties, const char* key, ErrInfo* info);

// *writable := 1 when the process may write the whole range, else 0.
eStat QVK_PtrWriteCheck(void* address, u32 size, u32* writable);

u32 QVK_ByteSwap32(u32 word);

// Command 0 restores the device's PCI configuration header.
eStat QVK_DeviceControl(u32 device, u32 command, void* data, ErrInfo* info);
