// The board's and the channels' locks, as guards.
//
// Lock order. A thread that holds several of the library's locks took them
// in this order, and never takes an earlier one while it holds a later one:
//   1. the open lock (open and release, open_release.cpp; never held while
//      release waits for the calls on a channel);
//   2. the board lock, "QVD Mutex" (QvdBoardLock): the settings, the update
//      cycle, the shared flash and LUT port, starting and stopping;
//   3. a channel's ring lock, "QvkBuffer Mutex" (QvdRingLock): the capture
//      ring's pointers, fBuffersValid and the DMA time-out timer;
//   4. the master channel's "Merge Mutex" (never together with a ring lock);
//   5. the register lock, "CDA Mutex", then the device record's lock (the
//      register wrappers and the device-access layer take these themselves);
//   6. an error-info record's "ErrorMutex" (reports, from anywhere).
// No lock is held while a client's callback runs.
#pragma once

#include "base/lock_asserts.h"
#include "base/qvd_records.h"
#include "common/qvk.h"

// Wait for the "QvkBuffer Mutex", in milliseconds.
constexpr u32 QVD_BUFFER_LOCK_MS = 2000;
// Wait for the "QVD Mutex", in milliseconds.
constexpr u32 QVD_BOARD_LOCK_MS = 2000;

// The board lock of a channel's board, taken unless this thread already
// holds it (the update cycle runs inside operations that hold it), and given
// back by the guard that took it, which then takes the pauses the links
// asked for meanwhile (QVD_BoardSettle). A board record not yet given its
// lock (being set up) has nothing to guard. Status() is QVL_OK, or the
// failure to take the lock (reported as the primitive does).
class QvdBoardLock : public QvkMutexGuard {
public:
    explicit QvdBoardLock(QvdChan* channel);
    ~QvdBoardLock();
    QvdBoardLock(const QvdBoardLock&) = delete;
    QvdBoardLock& operator=(const QvdBoardLock&) = delete;

private:
    QvdChan* channel_;
};

// A channel's ring lock. The event handling waits for it without a time
// limit (timeoutMs INFINITE): a completion that gave up on it would leave the
// fill pointer behind the board for good.
class QvdRingLock : public QvkMutexGuard {
public:
    explicit QvdRingLock(QvdChan* channel, u32 timeoutMs = QVD_BUFFER_LOCK_MS)
        : QvkMutexGuard(channel->psBuffMutex, timeoutMs, channel->psErrInfo, QvkTakeWhen::IfCreated)
    { }
};

// Runs fn (returning eStat) under a Lock of the channel; a lock that cannot
// be taken is returned instead and fn does not run.
template <typename Lock, typename Fn> eStat QVD_UnderLock(QvdChan* channel, Fn fn)
{
    Lock lock(channel);
    return lock.Status() != QVL_OK ? lock.Status() : fn();
}

// Runs fn under the channel's "QvkBuffer Mutex".
template <typename Fn> eStat QVD_UnderBufferLock(QvdChan* channel, Fn fn)
{
    return QVD_UnderLock<QvdRingLock>(channel, fn);
}
