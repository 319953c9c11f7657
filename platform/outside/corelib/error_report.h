// Failure reports of the core library: the status texts, the bounded
// append the texts are built with, and the report sent to a camera's error
// handler.
#pragma once

#include <string>

#include "qvl.h"

namespace corelib {

constexpr size_t kReportTextSize = 256;

// Appends src to the terminated string in dst (a buffer of size bytes),
// never writing past its end.
void AppendBounded(char* dst, const char* src, size_t size);

// The text of a status code, "(Error Code Not Recognised)" for unknown codes.
const char* StatusText(eStat code);

// Calls handler(function, code, message) when there is a handler; returns code
// so that a failure can be reported and returned in one statement.
eStat Report(tQvlErrHandler handler, const char* function, eStat code, const std::string& message);

}  // namespace corelib
