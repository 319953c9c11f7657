// Acquisition control: the register work of starting, stopping and
// aborting a channel's DMA, shared by the acquisition commands and the
// automatic restart of the event handling.
#pragma once

#include "buffer_lock.h"
#include "base/qvd_records.h"

// Commands: QVL_START, QVL_STOP, QVL_ABORT, QVL_BUFFER_RELEASE,
// QVL_DMA_RELOAD, QVL_RESTART and QVL_EXPOSE.
eStat QVD_AcquireEngine(QvdChan* channel, u32 command);

// QVD_Acquire on the records the caller already holds (release's abort, the
// event handling's automatic restart).
eStat QVD_AcquireOn(Qvd* record, QvdChan* channel, eAcq command, void* argument);

// The DMA time-out timer of the channel is stopped when it runs. Called
// with the channel's "QvkBuffer Mutex" held, as every start and stop of
// that timer is, so that it is never stopped twice nor started again by
// the event handling after an abort stopped the engine.
eStat QVD_DmaTimerStopLocked(QvdChan* channel);

// The caller's view of sub-buffer s of a record: library memory by its
// address and buffer number, caller memory by the caller's own entry.
// Returns null, or the message of a caller entry that is missing.
const char* QVD_BufferEntryOf(const QvkBuffInfo* record, u32 s, tQvlBufferEntry* entry);
