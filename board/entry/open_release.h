// Opening and releasing camera channels: the board and channel records,
// their creation, initialisation and destruction.
#pragma once

#include "base/family_hooks.h"
#include "base/qvd_records.h"

eStat QVD_CheckBoardMatch(u32 channel, u32 boardNumber, u16 subsystemId, u32* slot, u32* found, u32* inUse,
                          u32 wantAcquisition, u32 wantSerial);
eStat QVD_BoardCreate(QvdBoard* board, ErrInfo* info);
eStat QVD_ChannelCreate(QvdChan* channel);
eStat QVD_BoardInit(QvdBoard* board, ErrInfo* info, u16 subsystemId, u32 boardNumber);
eStat QVD_ChannelInit(QvdChan* channel, u32 channelNumber);
eStat QVD_ChannelDestroy(QvdBoard* board, QvdChan* channel);
eStat QVD_ChannelReset(QvdChan* channel);
// The bus bits of the board record from the board's bus status (read back).
eStat QVD_PciCapsUpdate(QvdChan* channel);

// Versions the board requires.
constexpr u32 QVD_REQUIRED_CDA_VERSION = 0x00010000u;

// Whether the device layer's version meets the board's requirement: bits
// 31..16 first, then bits 15..8.
bool QVD_CdaVersionSufficient(u32 have, u32 need);
// The acquisition settings an open request gives the channel it opens.
void QVD_SetAcquisition(QvdChan* channel, const QvdOpenRequest& request);

// Refuses before any board record exists: the handler hears of it.
eStat QVD_OpenRefuse(const QvdOpenRequest& request, eStat code, const char* message);
// The open of a decoded request (board and channel choice onward).
eStat QVD_OpenDecoded(hQvl* handle, QvdOpenRequest& request, ErrInfo** errInfo);
