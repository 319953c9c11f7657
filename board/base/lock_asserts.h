// Where code must run under a lock of the board or of a channel, it says so
// with these: with the lock checks on (common/qvk.h) a thread that does not
// hold the lock stops the process there; a lock not yet created (a record
// being set up) passes.
#pragma once

#include "common/qvk.h"
#include "qvd_records.h"

// The board lock, "QVD Mutex".
inline void QVD_AssertBoardLockHeld(const QvdChan* channel) { QVK_MutexAssertHeld(channel->psQvdBoard->psMutex); }
// The channel's ring lock, "QvkBuffer Mutex".
inline void QVD_AssertRingLockHeld(const QvdChan* channel) { QVK_MutexAssertHeld(channel->psBuffMutex); }
