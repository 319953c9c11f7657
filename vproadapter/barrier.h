// The adapter's exception barrier (internal/qvl_call_guard.h): what the
// export or a channel operation throws becomes the host's failure (1) and
// is reported, naming the call, as the adapter reports its errors: into the
// host's error text when the call has one, and to the trace.
#pragma once

#include <cstdint>

#include "qvl_call_guard.h"

namespace vpro {

struct Barrier {
    using Status = uint32_t;
    static constexpr Status kNoMemory = 1;
    static constexpr Status kInternal = 1;
    char* hostText = nullptr;
    void Report(const char* call, Status status, const char* what) const;
};

template <class Fn> auto Guarded(char* hostText, const char* call, Fn&& fn) noexcept
{
    return qvl::Guard(Barrier{hostText}, call, fn);
}

// The descriptor's entry of operation Op (its first argument the host's
// error text): Op run inside the barrier, reported as name.
template <auto Op, const char* Name> struct GuardedOp;
template <class... Args, uint32_t (*Op)(char*, Args...), const char* Name> struct GuardedOp<Op, Name> {
    static uint32_t Call(char* hostText, Args... args) noexcept
    {
        return Guarded(hostText, Name, [&] { return Op(hostText, args...); });
    }
};

} // namespace vpro
