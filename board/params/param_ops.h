// Parameter store and validation, and the update cycle that carries the
// settings to the board's registers.
#pragma once

#include "capture/buffer_lock.h"
#include "common/err_info.h"
#include "base/qvd_records.h"
#include "update_cycle.h"

// The channel record of a camera handle; a handle without one gives 8.
eStat QVD_ResolveChannel(hQvl handle, QvdChan** chan);
// QVD_ParameterGet and QVD_ParameterSet on a channel record the caller
// already holds (the library's own reads and writes of parameters).
eStat QVD_ParameterGetOn(QvdChan* chan, eParam param, void* value);
eStat QVD_ParameterSetOn(QvdChan* chan, eParam param, void* value);
// Argument checks of the board initialisations.
eStat QVD_CheckBoardInitArgs(const char* function, QvdBoard* board, ErrInfo* info);

// Value checks and resource checks.
eStat QVD_ParameterCheckRange(QvdChan* chan, u32 param, const void* value);
eStat QVD_CheckResources(QvdChan* chan, u32 param);
eStat QVD_CheckBoardResources(QvdChan* chan);

eStat QVD_MapLogToReg(QvdChan* chan);
eStat QVD_MapRegToLog(QvdChan* chan);
eStat QVD_TimersUpdate(QvdChan* chan);
eStat QVD_UartUpdate(QvdChan* chan);
// Programs a serial link just opened from the channel's settings.
eStat QVD_CommsProgram(QvdChan* chan);

// Copies of the client's buffer lists (set handlers).
eStat QVD_SetVirtualList(QvdChan* chan, const void* value);
eStat QVD_SetPhysicalList(QvdChan* chan, const void* value);
// The buffer ring no longer points into the previous copies of the buffer
// lists: they are freed.
void QVD_BufferListsReleasePrevious(QvdChan* chan);
// Frees both buffer lists and their previous copies (channel destruction).
void QVD_BufferListsDestroy(QvdChan* chan);

// Helpers of the settings code.
inline QvdChanSettings& Set(QvdChan* chan) { return chan->sSettings; }
inline QvdBoardSettings& BoardSet(QvdChan* chan) { return chan->psQvdBoard->sSettings; }
// The board register image and its shadow, indexed by QvdBoardReg; the
// capability record as words indexed by QvdCapsWord.
static_assert(sizeof(QvdModelCaps) == CAPS_COUNT * sizeof(u32));
inline u32* BoardReg(QvdChan* chan) { return chan->psQvdBoard->sReg.data(); }
inline u32* BoardRegShadow(QvdChan* chan) { return chan->psQvdBoard->sRegShadow.data(); }
inline const u32* Caps(QvdChan* chan) { return reinterpret_cast<const u32*>(&chan->psQvdBoard->sCaps); }
inline u32 HwRevision(QvdChan* chan) { return chan->psQvdBoard->sReadBack.dwHwRevision; }
inline u32 HwMajor(QvdChan* chan) { return HwRevision(chan) >> 16; }
inline u32 HwMinor(QvdChan* chan) { return (HwRevision(chan) >> 8) & 0xFF; }
// Shift of a channel's half of a board register: 0 for channel A, 16 for B.
inline u32 HalfShift(QvdChan* chan) { return chan->dwChannel == 0 ? 0 : 16; }
// Serial link of a channel: 0 none, 1 board UART, 2 host COM port.
u32 QVD_CommsMode(QvdChan* chan);
// Whether a mapper must recompute a group depending on word.
inline bool Changed(QvdChan* chan, u32 word)
{
    return Set(chan).adwLog[word] != Set(chan).adwLogShadow[word] || Set(chan).fForceRemap != 0;
}
// Channel record of channel A or B of chan's board.
inline QvdChan* ChannelOf(QvdChan* chan, u32 index) { return chan->dwChannel == index ? chan : chan->psOther; }
