// Camera handles: 0xDA000000 | 0x80 without acquisition | (channel + 1) << 4 |
// board slot; decoding to the board and channel records.
#pragma once

#include "qvd_records.h"

#define QVD_HANDLE_TOP_MASK 0xFF000000u
#define QVD_HANDLE_NO_ACQUISITION 0x00000080u
#define QVD_HANDLE_CHANNEL_MASK 0x00000070u
#define QVD_HANDLE_CHANNEL_SHIFT 4
#define QVD_HANDLE_SLOT_MASK 0x00000007u

// Builds the camera handle of a channel of the board in slot.
constexpr hQvl QVD_MakeHandle(u32 slot, u32 channel, bool withoutAcquisition)
{
    return QVL_HANDLE_CLASS | (withoutAcquisition ? QVD_HANDLE_NO_ACQUISITION : 0u) |
           ((channel + 1) << QVD_HANDLE_CHANNEL_SHIFT) | (slot & QVD_HANDLE_SLOT_MASK);
}

// Whether every bit of classBits is set in handle.
constexpr bool QVD_HandleHasClass(hQvl handle, u32 classBits)
{
    return (handle & classBits) == classBits;
}

eStat QVD_hQvl2psQvd(hQvl handle, Qvd** out);
eStat QVD_hQvl2psQvdChan(hQvl handle, QvdChan** out);
u32 QVD_hQvl2dwChan(hQvl handle);
eStat QVD_hQvl2psErrInfo(hQvl handle, ErrInfo** out);
