// What the subsystems below the parameter code use of a channel's settings:
// the accessors of the records' settings and register images, the library's
// own parameter gets and sets, the update cycle's entry and the LUT mode
// change and white balance. The functions are the parameter code's
// (params/); its own headers include this one.
#pragma once

#include "qvd_records.h"

// The channel's parameter get and set on a channel record the caller
// already holds (the library's own reads and writes of parameters).
eStat QVD_ParameterGetOn(QvdChan* chan, eParam param, void* value);
eStat QVD_ParameterSetOn(QvdChan* chan, eParam param, void* value);

// The update cycle: its phases, and the cycle run on a channel.
constexpr u32 QVD_UPDATE_MAP = 0x50010001u;
constexpr u32 QVD_UPDATE_WRITE = 0x50010002u;
constexpr u32 QVD_UPDATE_READ_BACK = 0x50010004u;
eStat QVD_UpdateQvd(QvdChan* chan, u32 options);

// The board's LUT mode changed (a flash or FPGA load): the LUT records follow.
eStat QVD_LutModeChange(QvdChan* chan, u32 mode);
// White balance of one LUT record: the gain and offset that take the
// curve's output for the measured level m to the target level t, at a
// depth of bits (8 .. 16). Fails for a record without a curve of 2^bits
// entries or with a gamma of 0.
eStat QVD_LutWhiteBalance(u32 measured, u32 target, QvdLutLog* record, u32 bits);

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
// Whether a mapper must recompute a group depending on word.
inline bool Changed(QvdChan* chan, u32 word)
{
    return Set(chan).adwLog[word] != Set(chan).adwLogShadow[word] || Set(chan).fForceRemap != 0;
}
// Channel record of channel A or B of chan's board.
inline QvdChan* ChannelOf(QvdChan* chan, u32 index) { return chan->dwChannel == index ? chan : chan->psOther; }
