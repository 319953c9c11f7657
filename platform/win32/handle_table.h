// Internal: the process's one handle table.
//
// Every kernel handle the Win32 subset hands out (events, mutexes,
// semaphores, threads, device files) is an entry here mapping the handle
// value to a shared object. Handle values are never reused, so a stale
// handle is reliably unknown.
#pragma once

#include <memory>

#include "dispatcher.h"

namespace qvlplat {

// The value GetCurrentThread returns; it always means the calling thread.
inline HANDLE const kCurrentThreadPseudoHandle = (HANDLE)(LONG_PTR)-2;

// Enters object; returns its new handle (never null for a valid object).
HANDLE handleInsert(std::shared_ptr<Object> object);

// The object behind handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<Object> handleLookup(HANDLE handle);

// The object behind handle when it is a T, or null (ERROR_INVALID_HANDLE).
template <class T> std::shared_ptr<T> handleLookupAs(HANDLE handle)
{
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(handleLookup(handle));
    if (!typed) SetLastError(ERROR_INVALID_HANDLE);
    return typed;
}

// A fresh value for a non-kernel handle (timer-queue timers) that never
// equals a kernel handle.
HANDLE handleNewValue();

} // namespace qvlplat

namespace qvlplat {

// Runs fn and returns its result; returns failed with last error
// ERROR_NOT_ENOUGH_MEMORY should it throw (exports let no exception out).
template <class R, class Fn> R noThrow(R failed, Fn fn)
{
    try {
        return fn();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failed;
    }
}

// Runs fn on the T behind handle under the dispatcher lock and returns its
// result; returns failed (last error ERROR_INVALID_HANDLE) for a bad handle.
template <class T, class R, class Fn> R withObject(HANDLE handle, R failed, Fn fn)
{
    return noThrow(failed, [&] {
        std::shared_ptr<T> object = handleLookupAs<T>(handle);
        if (!object) return failed;
        DispatchGuard lk(dispatcherLock());
        return fn(*object);
    });
}

} // namespace qvlplat
