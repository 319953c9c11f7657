// Failure reports of the core library. The status texts and the bounded
// append are the board libraries' own (status.h, in the shared tables library).
#pragma once

#include <string>

#include "qvl.h"
#include "status.h"

namespace corelib {

// Calls handler(function, code, message) when there is a handler; returns code
// so that a failure can be reported and returned in one statement.
eStat Report(tQvlErrHandler handler, const char* function, eStat code, const std::string& message);

} // namespace corelib
