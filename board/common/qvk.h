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

// Runs fn with the mutex held (a null mutex, not yet created, guards
// nothing); a failure to take it is returned and fn does not run.
template <typename Fn> eStat QVK_UnderMutex(QvkMutexInfo* mutex, u32 timeoutMs, ErrInfo* info, Fn fn)
{
    if (mutex != nullptr) {
        eStat status = QVK_MutexAcquire(mutex, timeoutMs, info);
        if (status != QVL_OK) {
            return status;
        }
    }
    eStat status = fn();
    if (mutex != nullptr) {
        QVK_MutexRelease(mutex, info);
    }
    return status;
}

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
