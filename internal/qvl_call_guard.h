// The one shape of the exception barrier on a library's C exports. The body
// of every export runs inside qvl::Guard: nothing thrown leaves the library;
// a failed allocation answers the library's no-memory status, anything else
// its internal-error status, and what was caught is reported through the
// library's own error path, naming the call.
//
// A library describes itself once, in a policy:
//
//   struct Policy {
//       using Status = ...;                    // the library's status type
//       static constexpr Status kNoMemory = ...;
//       static constexpr Status kInternal = ...;
//       // Reports a caught exception (what: its text) of call with status.
//       static void Report(const char* call, Status status, const char* what);
//   };
//
// and guards each export with qvl::Guard<Policy>("Name", [&] { ... }). A
// body that returns a status returns the status; one that returns a handle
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
template <class Policy> void GuardReport(const char* call, typename Policy::Status status, const char* what) noexcept
{
    try {
        Policy::Report(call != nullptr ? call : "", status, what != nullptr ? what : "");
    } catch (...) {
    }
}

template <class Policy, class Fn> auto Guard(const char* call, Fn&& fn) noexcept -> decltype(fn())
{
    using Result = decltype(fn());
    try {
        return fn();
    } catch (const std::bad_alloc& e) {
        GuardReport<Policy>(call, Policy::kNoMemory, e.what());
        return GuardFailure<Result>(Policy::kNoMemory);
    } catch (const std::exception& e) {
        GuardReport<Policy>(call, Policy::kInternal, e.what());
        return GuardFailure<Result>(Policy::kInternal);
    } catch (...) {
        GuardReport<Policy>(call, Policy::kInternal, "unknown exception");
        return GuardFailure<Result>(Policy::kInternal);
    }
}

} // namespace qvl
