// Per-thread last-error code.
#include "win32.h"

namespace {
// Holds one Win32 last-error code per thread, starting at ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

QVL_PLAT_API DWORD GetLastError(void) { return t_lastError; }

QVL_PLAT_API void SetLastError(DWORD code) { t_lastError = code; }
