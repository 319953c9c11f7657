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

} // namespace qvl::sim
