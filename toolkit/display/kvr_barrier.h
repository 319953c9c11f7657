// The display layer's exception barrier (internal/qvl_call_guard.h): what an
// export's body throws becomes the layer's resource failure (kind 2, site 0)
// and, as the layer reports nothing to its caller, is written to the
// debugger output naming the call.
#pragma once

#include "kvr_record.h"
#include "qvl_call_guard.h"

namespace kvr {

struct Barrier {
    using Status = uint32_t;
    static constexpr Status kNoMemory = code(0, 2);
    static constexpr Status kInternal = code(0, 2);
    void Report(const char* call, Status status, const char* what) const;
};

// fn run inside the barrier: the body of every KVR_ export.
template <class Fn> auto Guarded(const char* call, Fn&& fn) noexcept { return qvl::Guard(Barrier{}, call, fn); }

} // namespace kvr
