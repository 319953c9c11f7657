// The one shape of every call into the library: each export, operation-table
// slot and event delivery runs inside QVD_Guard. No exception leaves the
// library (a failed allocation answers QVL_ERR_MALLOC_FAILED, anything else
// QVL_ERR_INTERNAL), and the board records the call decodes stay held until
// it returns (see handle.h).
#pragma once

#include <new>
#include <type_traits>

#include "handle.h"

template <typename Fn> auto QVD_Guard(Fn&& fn) noexcept -> decltype(fn())
{
    using Result = decltype(fn());
    try {
        QvdCallScope scope;
        return fn();
    } catch (const std::bad_alloc&) {
        if constexpr (!std::is_void_v<Result>) {
            return QVL_ERR_MALLOC_FAILED;
        }
    } catch (...) {
        if constexpr (!std::is_void_v<Result>) {
            return QVL_ERR_INTERNAL;
        }
    }
}

// The operation-table entry of operation F: F run inside QVD_Guard.
template <auto F> struct QvdGuarded;

template <typename R, typename... Args, R (*F)(Args...)> struct QvdGuarded<F> {
    static R Call(Args... args) noexcept
    {
        return QVD_Guard([&] { return F(args...); });
    }
};
