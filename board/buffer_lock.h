// The channel's "QvkBuffer Mutex": it guards the capture-buffer ring, its
// pointers and the buffers-valid flag.
#pragma once

#include "qvd_records.h"
#include "qvk.h"

// Wait for the "QvkBuffer Mutex", in milliseconds.
constexpr u32 QVD_BUFFER_LOCK_MS = 2000;

// Runs fn (returning eStat) under the channel's "QvkBuffer Mutex"; a lock
// that cannot be taken is returned instead. A channel record not yet given
// its mutex (being set up) has nothing to guard.
template <typename Fn>
eStat QVD_UnderBufferLock(QvdChan* channel, Fn fn)
{
    return QVK_UnderMutex(channel->psBuffMutex, QVD_BUFFER_LOCK_MS, channel->psErrInfo, fn);
}
