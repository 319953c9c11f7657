// The toolkit's exception barrier (internal/qvl_call_guard.h): what a guarded
// piece throws becomes IMK_ERR_NO_MEMORY or IMK_ERR_INTERNAL and is
// reported through the toolkit's error path (imk::fail: the installed
// handler), naming the call, with the piece's own message or, without one,
// what was caught.
#pragma once

#include "imk_internal.h"
#include "qvl_call_guard.h"

namespace imk {

struct Barrier {
    using Status = uint32_t;
    static constexpr Status kNoMemory = IMK_ERR_NO_MEMORY;
    static constexpr Status kInternal = IMK_ERR_INTERNAL;
    const char* message = nullptr; // null: the text of what was caught
    void Report(const char* call, Status status, const char* what) const
    {
        fail(call, status, message != nullptr ? message : what);
    }
};

// fn run inside the barrier: every export's body, and the pieces that
// report a failure of their own under their own call name; message, when
// given, is the report's message. What fn returns, or on a throw the status
// (a zeroed pointer, nothing for void).
template <class Fn> auto Guarded(const char* call, Fn&& fn, const char* message = nullptr) noexcept
{
    return qvl::Guard(Barrier{message}, call, fn);
}

} // namespace imk
