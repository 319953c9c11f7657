// The application library's exception barrier (internal/qvl_call_guard.h):
// what an export throws becomes QVL_ERR_MALLOC_FAILED or QVL_ERR_INTERNAL
// and is reported to the error handler of the camera the call works on (the
// handler given when the library made the camera, or to the make call).
#pragma once

#include "qvl.h"
#include "qvl_call_guard.h"

namespace qva {

struct Barrier {
    using Status = eStat;
    static constexpr Status kNoMemory = QVL_ERR_MALLOC_FAILED;
    static constexpr Status kInternal = QVL_ERR_INTERNAL;
    tQvlErrHandler handler = nullptr; // null: nobody to report to
    void Report(const char* call, Status status, const char* what) const;
};

// The barrier of a camera the library made (an empty one for another).
Barrier BarrierOf(hQvl camera) noexcept;

template <class Fn> auto Guarded(const Barrier& barrier, const char* call, Fn&& fn) noexcept
{
    return qvl::Guard(barrier, call, fn);
}

template <class Fn> auto Guarded(hQvl camera, const char* call, Fn&& fn) noexcept
{
    return qvl::Guard(BarrierOf(camera), call, fn);
}

} // namespace qva
