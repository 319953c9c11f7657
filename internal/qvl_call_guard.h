// The one shape of the exception barrier on a library's C exports. The body
// of every export runs inside qvl::Guard: nothing thrown leaves the library;
// a failed allocation answers the library's no-memory status, anything else
// its internal-error status, and what was caught is reported through the
// library's own error path, naming the call.
//
// A library describes its barrier once:
//
//   struct Barrier {
//       using Status = ...;                    // the library's status type
//       static constexpr Status kNoMemory = ...;
//       static constexpr Status kInternal = ...;
//       // Reports a caught exception (what: its text) of call with status,
//       // through the error path of what the call works on (the barrier
//       // may carry it: a camera, a display, the caller's text buffer).
//       void Report(const char* call, Status status, const char* what) const;
//   };
//
// and guards each export with qvl::Guard(Barrier{...}, "Name", [&] { ... }).
// A body that returns a status returns the status; one that returns a handle
// or pointer returns it zeroed; a void body returns nothing.
#pragma once

#include <exception>
#include <new>
#include <type_traits>

namespace qvl {

// What an export returns when its body threw: the status itself when the
// export returns one, else a zeroed value (null, false).
template <class Result, class Status> Result GuardFailure(Status status) noexcept
{
    if constexpr (std::is_void_v<Result>) {
        return;
    } else if constexpr (std::is_constructible_v<Result, Status> && !std::is_pointer_v<Result> &&
                         !std::is_same_v<Result, bool>) {
        return static_cast<Result>(status);
    } else {
        return Result{};
    }
}

// Reports what was caught; a report that throws in turn is dropped, so the
// barrier holds whatever the report does.
template <class Barrier>
void GuardReport(const Barrier& barrier, const char* call, typename Barrier::Status status, const char* what) noexcept
{
    try {
        barrier.Report(call != nullptr ? call : "", status, what != nullptr ? what : "");
    } catch (...) { }
}

template <class Barrier, class Fn>
auto Guard(const Barrier& barrier, const char* call, Fn&& fn) noexcept -> decltype(fn())
{
    using Result = decltype(fn());
    try {
        return fn();
    } catch (const std::bad_alloc& e) {
        GuardReport(barrier, call, Barrier::kNoMemory, e.what());
        return GuardFailure<Result>(Barrier::kNoMemory);
    } catch (const std::exception& e) {
        GuardReport(barrier, call, Barrier::kInternal, e.what());
        return GuardFailure<Result>(Barrier::kInternal);
    } catch (...) {
        GuardReport(barrier, call, Barrier::kInternal, "unknown exception");
        return GuardFailure<Result>(Barrier::kInternal);
    }
}

} // namespace qvl
