// What OutputDebugStringA wrote, for tests: the text since the last reset
// (the oldest text is dropped beyond 1 MiB).
#pragma once

#include <string>

#include "device_io.h" // QVL_PLAT_CXX
#include "win32.h"

QVL_PLAT_CXX std::string QvlDebugOutput();
QVL_PLAT_CXX void QvlDebugOutputReset();
