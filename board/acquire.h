// Acquisition control: the register work of starting, stopping and
// aborting a channel's DMA, shared by the acquisition commands and the
// automatic restart of the event handling.
#pragma once

#include "qvd_records.h"
#include "qvk.h"

// Argument of QVL_USER_LOCK and QVL_USER_UNLOCK: a caller region locked once
// for DMA, inside which capture buffers may then lie.
typedef struct {
    void* pAddress;
    uint64_t qwLength; // bytes
} tQvlUserBuffer;

// Commands: QVL_START, QVL_STOP, QVL_ABORT, QVL_BUFFER_RELEASE,
// QVL_DMA_RELOAD, QVL_RESTART and QVL_EXPOSE.
eStat QVD_AcquireEngine(QvdChan* channel, u32 command);

// The DMA time-out timer of the channel is stopped when it runs. Called
// with the channel's "QvkBuffer Mutex" held, as every start and stop of
// that timer is, so that it is never stopped twice nor started again by
// the event handling after an abort stopped the engine.
eStat QVD_DmaTimerStopLocked(QvdChan* channel);

// Wait for the "QvkBuffer Mutex", in milliseconds.
constexpr u32 QVD_BUFFER_LOCK_MS = 2000;

// Runs fn (returning eStat) under the channel's "QvkBuffer Mutex"; a lock
// that cannot be taken is returned instead.
template <typename Fn>
eStat QVD_UnderBufferLock(QvdChan* channel, Fn fn)
{
    eStat status = QVK_MutexAcquire(channel->psBuffMutex, QVD_BUFFER_LOCK_MS, channel->psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    status = fn();
    QVK_MutexRelease(channel->psBuffMutex, channel->psErrInfo);
    return status;
}
