/*
 * Passes a failure to an optional error handler and returns its status unchanged.
 */
#include "error_report.h"

namespace corelib {

eStat Report(tQvlErrHandler handler, const char* function, eStat code, const std::string& message)
{
    if (handler != nullptr) handler(function, code, message.c_str());
    return code;
}

} // namespace corelib
