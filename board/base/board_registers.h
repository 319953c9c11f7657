// Locked register access of a board: every board-level routine reaches the
// device-access layer through these wrappers, which take the board's
// "CDA Mutex" so that client threads and the event thread never interleave
// register lists.
#pragma once

#include "qvd_records.h"
#include "registers.h"

// Register-list operations of the device-access layer.
constexpr u32 QVD_OP_WRITE_UI32 = 0xCD010024u; // cached
constexpr u32 QVD_OP_WRITE_UI8 = 0xCD010021u;  // cached
constexpr u32 QVD_OP_READ_UI32 = 0xCD010004u;  // queued writes are sent first
constexpr u32 QVD_OP_READ_NOFLUSH_UI32 = 0xCD010044u;

// Cached writes after which the queue is sent.
constexpr u32 QVD_FLUSH_THRESHOLD = 340;
// Wait for the register lock, in milliseconds.
constexpr u32 QVD_CDA_LOCK_TIMEOUT_MS = 1000;
// Register list of an open device, in bytes.
constexpr u32 QVD_REGLIST_BYTES = 4092;

// Bus offset of a channel's register: the channel's base plus the register's
// offset. Board registers sit at QVD_RegOffset itself.
inline u32 QVD_RegAddress(const QvdChan* channel, QvdChanReg reg) { return channel->sReg.dwBase + QVD_RegOffset(reg); }
inline u32 QVD_RegAddress(const QvdChan* channel, QvdChanDirect reg)
{
    return channel->sReg.dwBase + QVD_RegOffset(reg);
}

eStat QVD_DRV_RegWriteUi32(QvdChan* channel, u32 offset, u32 value);
// count words to consecutive registers from offset, each a cached write as
// QVD_DRV_RegWriteUi32 makes it; stops at the first failure.
eStat QVD_DRV_RegWriteRunUi32(QvdChan* channel, u32 offset, const u32* values, u32 count);
eStat QVD_DRV_RegWriteUi8(QvdChan* channel, u32 offset, u32 value);
eStat QVD_DRV_RegReadUi32(QvdChan* channel, u32 offset, u32* value);
eStat QVD_DRV_RegReadNoFlushUi32(QvdChan* channel, u32 offset, u32* value);
eStat QVD_DRV_RegFlush(QvdChan* channel);
eStat QVD_DRV_GetTimeStamp(QvdChan* channel, u32* ms);
eStat QVD_DRV_Open(QvdBoard* board, hQvl handle);
eStat QVD_DRV_Close(QvdBoard* board, ErrInfo* info);
