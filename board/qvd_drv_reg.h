// Locked register access of the board library: every register read and write
// of board-level code goes through these, on a channel record.
#pragma once

#include "qvd_records.h"

eStat QVD_DRV_RegWriteUi32(QvdChan* chan, u32 offset, u32 value);
eStat QVD_DRV_RegReadUi32(QvdChan* chan, u32 offset, u32* value);
eStat QVD_DRV_RegReadNoFlushUi32(QvdChan* chan, u32 offset, u32* value);
eStat QVD_DRV_RegFlush(QvdChan* chan);
