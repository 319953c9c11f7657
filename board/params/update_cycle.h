// The settings' entry points that open, release and the firmware paths use:
// defaults of the board and channel records and the update cycle.
#pragma once

#include "base/qvd_records.h"
#include "base/settings.h"

// Defaults of the board part and of a channel.
eStat QVD_InitLogBoard(QvdBoard* board, ErrInfo* info);
eStat QVD_InitLogChannel(QvdChan* chan);

// Register images and the update cycle.
// The logical word of QVL_IO_CCIO_OUT is the channel's Camera Link word that
// open sets.
u32* QVD_LogWord(QvdChan* chan, u32 word);

eStat QVD_InitRegBoard(QvdBoard* board, ErrInfo* info);
eStat QVD_InitRegChannel(QvdChan* chan);

// Writes an image word when it differs from its shadow or the write-all flag
// is set.
eStat QVD_WriteIfChanged(QvdChan* chan, QvdBoardReg reg);
eStat QVD_WriteIfChanged(QvdChan* chan, QvdChanReg reg);

// A pause the board's links need after a change: taken now when the caller
// does not hold the board lock, else added up for this thread and taken once
// it has given the lock back (QVD_BoardSettle), so that no pause holds the
// lock.
void QVD_SettleLater(QvdChan* chan, u32 ms);
// Takes this thread's pauses added up, unless it still holds the board lock.
void QVD_BoardSettle(QvdChan* chan);
