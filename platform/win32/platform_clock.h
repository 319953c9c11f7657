// The platform clock: the one time base of every wait time-out, Sleep,
// timeGetTime, GetTickCount, QueryPerformanceCounter and the timer queue.
//
// By default it follows the machine's monotonic clock. Tests can switch it
// to a manual clock that stands still until they advance it, so that
// time-outs and timers are tested without real sleeping:
//
//   QvlClockUseManual(0);
//   std::thread t([&] { r = WaitForSingleObject(event, 100); });
//   QvlClockAwaitSleepers(1);   // t is now blocked with its deadline set
//   QvlClockAdvance(100);       // its deadline is reached: WAIT_TIMEOUT
//
// Under the manual clock a wait with a time-out blocks until the object is
// signalled or the clock is advanced to its deadline. QvlClockAdvance returns
// once the timer queue has run every callback due by the new time (or its
// callback is itself blocked in a platform wait or Sleep). A callback blocked
// on anything else the advancing thread holds deadlocks the test; an advance
// made by a timer callback itself does not wait.
#pragma once

#include "win32.h"

// Switches to the manual clock, standing at startMs.
QVL_PLAT_API void QvlClockUseManual(ULONGLONG startMs);
// Switches back to the real clock; time goes on from where the manual clock
// stood, never backwards.
QVL_PLAT_API void QvlClockUseReal(void);
QVL_PLAT_API BOOL QvlClockIsManual(void);
// Moves the manual clock forward (nothing under the real clock).
QVL_PLAT_API void QvlClockAdvance(DWORD milliseconds);
// Says that a helper moves the manual clock on at a steady pace, faster than
// real time, rather than a test step by step. A wait for a mutex then lasts
// its time-out in real time as well as on the clock: the lock's holder runs
// at the machine's pace, and a busy machine would otherwise have its holders
// taken for dead ones. Reset when the real clock comes back.
QVL_PLAT_API void QvlClockSetPaced(BOOL paced);
// Platform time in milliseconds since the clock's start (not wrapped).
QVL_PLAT_API ULONGLONG QvlClockNowMs(void);
// The same in nanoseconds, for simulated devices that time their work finer.
QVL_PLAT_API ULONGLONG QvlClockNowNs(void);
// A one-shot timer of the default timer queue whose due time is a platform
// time in nanoseconds: created disarmed, armed (again) by QvlArmFineTimer,
// deleted by DeleteTimerQueueTimer. Its callback runs on the timer thread
// as every timer's does, so an advance of the manual clock finds it run.
QVL_PLAT_API BOOL QvlCreateFineTimer(PHANDLE timer, WAITORTIMERCALLBACK callback, PVOID parameter);
QVL_PLAT_API BOOL QvlArmFineTimer(HANDLE timer, ULONGLONG dueNs);
// Blocks until at least count threads are blocked in a wait with a finite
// time-out (WaitFor*, Sleep), so that a test can advance past their deadline.
QVL_PLAT_API void QvlClockAwaitSleepers(DWORD count);
