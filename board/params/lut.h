// Look-up tables: logical LUT records, curves, their placement in the image of
// the board's LUT memory and the writer of that memory.
#pragma once

#include "base/qvd_records.h"
#include "base/settings.h"

eStat QVD_LutInfoSet(QvdChan* chan, const void* value);
eStat QVD_LutInfoGet(QvdChan* chan, void* value);

eStat QVD_InitLutLogChannel(QvdChan* chan);
eStat QVD_DestroyLutLogChannel(QvdChan* chan);
eStat QVD_CreateLutLogChannel(QvdChan* chan, u32 tap, u32 lut, u32 colour);
eStat QVD_LutLogToPhys(QvdChan* chan, u32 tap, u32 lut, u32 colour);
eStat QVD_LutGetDataShift(QvdChan* chan, i32* shift);
// A table of 2^depth entries into a slice, or an 8-bit table into one byte
// of a slice.
eStat QVD_LutLogToPhysWords(QvdChan* chan, const u16* table, u32 slice, i32 shift);
eStat QVD_LutLogToPhysBytes(QvdChan* chan, const u16* table, u32 slice, bool high, i32 shift);
u32 QVD_LutSliceCount(QvdChan* chan);

// n = 2^bits entries of a curve of gain, offset and gamma (x 100), limited to
// minimum .. maximum.
eStat QVK_LutCurveGenerate(u16* table, u32 gain, u32 offset, u32 gamma, i32 minimum, i32 maximum, u32 bits);
// Level of input x of a curve of 2^bits entries before gain and offset:
// 2^bits x (x / 2^bits)^(100 / gamma), truncated; x itself for gamma 100.
u32 QVK_LutGammaLevel(u32 x, u32 bits, u32 gamma);
