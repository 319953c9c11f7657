// Parameter store and validation, and the update cycle that carries the
// settings to the board's registers.
#pragma once

#include "capture/buffer_lock.h"
#include "common/err_info.h"
#include "base/qvd_records.h"
#include "base/settings.h"
#include "update_cycle.h"

// The channel record of a camera handle; a handle without one gives 8.
eStat QVD_ResolveChannel(hQvl handle, QvdChan** chan);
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

// Serial link of a channel: 0 none, 1 board UART, 2 host COM port.
u32 QVD_CommsMode(QvdChan* chan);
