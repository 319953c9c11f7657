// Internal: what tests and the automation library read of USER (leak
// counters, queue state). Never declared to the system.
#pragma once

#include "winui.h"

// References held on a global atom (0 when it does not exist).
QVL_PLAT_API long QvlUiAtomCount(ATOM atom);
// Atoms that exist.
QVL_PLAT_API long QvlUiAtomTotal(void);
// Properties still set on windows when they were destroyed, since start.
QVL_PLAT_API long QvlUiLeakedProperties(void);
// Live windows, the desktop not counted.
QVL_PLAT_API long QvlUiWindowCount(void);
// Copies up to max handles of the live top-level windows, topmost first;
// returns how many there are.
QVL_PLAT_API size_t QvlUiTopLevelWindows(HWND* out, size_t max);
// TRUE when the thread's queue holds nothing to retrieve or deliver (no
// send, posted message, quit, paint or due timer). A thread without a
// queue is idle.
QVL_PLAT_API BOOL QvlUiQueueIdle(DWORD threadId);
// Messages retrieved (GetMessageA, PeekMessageA with PM_REMOVE) by the
// thread so far: a test waits for it to move.
QVL_PLAT_API ULONGLONG QvlUiRetrievals(DWORD threadId);
// Installs again what the windowing layer gives the GDI and DirectDraw
// (palette broadcast, the primary surface's roads, the window check), after
// a test replaced them.
QVL_PLAT_API void QvlUiInstallHooks(void);
