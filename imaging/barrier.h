// The conversion library's exception barrier (internal/qvl_call_guard.h):
// what an export's body throws becomes QVL_ERR_MALLOC_FAILED or
// QVL_ERR_INTERNAL. The library reports nothing of its own (a status is its
// only answer), so nothing else is said of what was caught.
#pragma once

#include "qvi.h"
#include "qvl_call_guard.h"

namespace qvi {

struct Barrier {
    using Status = eStat;
    static constexpr Status kNoMemory = QVL_ERR_MALLOC_FAILED;
    static constexpr Status kInternal = QVL_ERR_INTERNAL;
    void Report(const char*, Status, const char*) const { }
};

// fn run inside the barrier: the body of every QVI_ export.
template <class Fn> auto Guarded(const char* call, Fn&& fn) noexcept { return qvl::Guard(Barrier{}, call, fn); }

} // namespace qvi
