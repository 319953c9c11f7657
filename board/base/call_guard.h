// The one shape of every call into the library: each export, operation-table
// slot and event delivery runs inside QVD_Guard. No exception leaves the
// library (a failed allocation answers QVL_ERR_MALLOC_FAILED, anything else
// QVL_ERR_INTERNAL); what was caught is reported, naming the call, into the
// error record of the channel the call holds (QVD_GuardReport); and the
// board records the call decodes stay held until it returns (see handle.h).
#pragma once

#include "qvl_call_guard.h"
#include "handle.h"

// Reports an exception a guard caught in call: into the error record (and
// so to the error handler) of the first channel the innermost call scope
// holds, or of the board's first channel when it holds the board alone; to
// the debugger output when it holds nothing.
void QVD_GuardReport(const char* call, eStat status, const char* what);

struct QvdBarrier {
    using Status = eStat;
    static constexpr Status kNoMemory = QVL_ERR_MALLOC_FAILED;
    static constexpr Status kInternal = QVL_ERR_INTERNAL;
    void Report(const char* call, Status status, const char* what) const { QVD_GuardReport(call, status, what); }
};

// fn run inside the barrier and a call scope; call names it in the report
// (by default the function that guards).
template <typename Fn> auto QVD_Guard(Fn&& fn, const char* call = __builtin_FUNCTION()) noexcept -> decltype(fn())
{
    // The scope outlives the barrier, so that the report still finds the
    // records the call holds.
    QvdCallScope scope;
    return qvl::Guard(QvdBarrier{}, call, fn);
}

// The name of operation F, read from this function's own signature
// ("... [with auto F = QVD_Acquire]").
struct QvdCallName {
    char text[64];
};
QvdCallName QVD_CallNameIn(const char* signature);
template <auto F> const char* QVD_OperationName()
{
    static const QvdCallName name = QVD_CallNameIn(__PRETTY_FUNCTION__);
    return name.text;
}

// The operation-table entry of operation F: F run inside QVD_Guard.
template <auto F> struct QvdGuarded;

template <typename R, typename... Args, R (*F)(Args...)> struct QvdGuarded<F> {
    static R Call(Args... args) noexcept
    {
        return QVD_Guard([&] { return F(args...); }, QVD_OperationName<F>());
    }
};
