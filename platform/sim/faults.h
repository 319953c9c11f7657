// Fault injection of the simulated machine: a test arms a kind of fault to
// strike the n-th occurrence from now; models and drivers ask at each
// occurrence whether it strikes.
#pragma once

#include "device_io.h"

#include <cstdint>

namespace qvl::sim {

enum class Fault {
    RegisterAccess, // a register read or write of a board fails
    Lock,           // a buffer lock fails
    Request,        // a device request fails at once (ERROR_GEN_FAILURE)
    Claim,          // a claim is refused
    Interrupt,      // a raised interrupt is dropped
    Count
};

// nth 1 strikes the next occurrence, 0 disarms.
QVL_PLAT_CXX void ArmFault(Fault kind, uint32_t nth);
QVL_PLAT_CXX void ClearFaults();
// Counts an occurrence; true when it is the armed one.
QVL_PLAT_CXX bool FaultStrikes(Fault kind);

// Delayed interrupts: while held, the interrupt thread services no line;
// the lines raised meanwhile are serviced, in order, once let go (as when
// the machine is too busy to run the interrupt thread). ClearFaults lets
// them go too.
QVL_PLAT_CXX void HoldInterrupts();
QVL_PLAT_CXX void LetInterruptsGo();
// The interrupt thread waits here before each service while held.
QVL_PLAT_CXX void WaitWhileInterruptsHeld();

// Delayed keeping: while held, a driver about to keep a request waits,
// before it makes the request cancelable, until the request is cancelled
// (or the hold ends), so that a cancel arrives first.
QVL_PLAT_CXX void HoldRequestsBeforeKeeping(bool hold);
// Drivers call this before they make a request cancelable.
QVL_PLAT_CXX void BeforeKeepingRequest(const dev::Request& request);
// Whether a request waits in BeforeKeepingRequest now.
QVL_PLAT_CXX bool RequestWaitsBeforeKeeping();

// Faults of platform calls by name: the nth call from now of a function (its
// exported name, "StretchDIBits") answers result instead of doing its work.
// nth 0 disarms; ClearFaults disarms every one. The core library's
// QVL_MemoryAlloc is one: the call fails as when the memory is out, its
// report carrying the armed status.
QVL_PLAT_CXX void ArmCallFault(const char* function, uint32_t nth, int64_t result);
// Counts a call of the function; true, with the result to answer, when it is
// the armed one.
QVL_PLAT_CXX bool CallFaultStrikes(const char* function, int64_t* result);

} // namespace qvl::sim
