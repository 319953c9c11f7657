// Host COM ports of the serial link: finding a channel's port (the registry,
// then the board driver's answer), moving bytes through it, and moving the
// line settings between the channel's parameters and the port. Failures are
// reported through the channel's error record.
#pragma once

#include "base/qvd_records.h"
#include "win32.h"

eStat QVD_SerialGetPortName(QvdChan* channel);
eStat QVD_ComPortNameFromCda(QvdChan* channel);
eStat QVD_ComPortNameFromRegistry(QvdChan* channel);
eStat QVD_SerialGetPortIndex(QvdChan* channel);

eStat QVD_SerialOpen(QvdChan* channel);
eStat QVD_SerialClose(QvdChan* channel);
eStat QVD_SerialGetCommStat(QvdChan* channel);
eStat QVD_SerialRecv(QvdChan* channel, void* buffer, u32* count, u32 timeoutMs);
eStat QVD_SerialSend(QvdChan* channel, const void* buffer, u32* count, u32 timeoutMs);

// The channel's serial settings to the port, and the port's back into them.
eStat QVD_SerialSetInfo(QvdChan* channel);
eStat QVD_SerialGetInfo(QvdChan* channel);

// The line settings to a control block and back (no port needed): 0, or
// QVL_ERR_BAD_PARAMETER with *message naming the setting not recognised.
struct QvdSerialSettings {
    u32 dwSpeed, dwData, dwStop, dwParity, dwFlow;
};
eStat QVD_SerialSettingsToDcb(const QvdSerialSettings& settings, DCB* dcb, const char** message);
eStat QVD_SerialDcbToSettings(const DCB& dcb, QvdSerialSettings* settings, const char** message);
