// The display library's exception barrier (internal/qvl_call_guard.h): what
// an export throws becomes QVL_ERR_MALLOC_FAILED or QVL_ERR_INTERNAL and is
// reported, naming the call, through the error record of the display the
// call works on; a call without a live display reports to the handler it
// was given (display creation), else to the debugger output.
#pragma once

#include "display_record.h"
#include "qvl_call_guard.h"

struct QvsBarrier {
    using Status = eStat;
    static constexpr Status kNoMemory = QVL_ERR_MALLOC_FAILED;
    static constexpr Status kInternal = QVL_ERR_INTERNAL;
    const tQvsDisp* display = nullptr;
    tQvlErrHandler handler = nullptr;
    void Report(const char* call, Status status, const char* what) const;
};

template <class Fn> auto QvsGuarded(const QvsBarrier& barrier, const char* call, Fn&& fn) noexcept
{
    return qvl::Guard(barrier, call, fn);
}

// The display that owns a buffer (null for another buffer).
tQvsDisp* QvsOwnerOf(hQvbBuf buffer);

// The bodies of the exports defined beside their helpers.
eStat QvsDisplayInit(tQvsDisp* display);
eStat QvsBufferPaint(hQvbBuf buffer);
eStat QvsDisplayPaletteSet(tQvsDisp* display);
