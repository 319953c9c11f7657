// Post-processing of a filled buffer at its first hand-out, and the one-shot
// white balance.
//
// The post-processing finishes in software what the board's data path left
// undone for the channel's configuration, in a fixed order: sample
// alignment, tap order and direction, line doubling of a single field,
// colour planes. Each routine runs only while its step mark of the buffer
// record is clear, so that a buffer handed out twice is reworked once. The
// scratch line and image are the channel's, kept from frame to frame and
// freed when the acquisition client releases the channel.
#pragma once

#include "base/qvd_records.h"

struct QvkBuffInfo;

// The routines post-processing runs.
enum class QvdPostRoutine : u32 { Shift, Flip, Taps2, Taps3, Taps4, Taps8, LineDouble, Planes, BayerPlanes, VTaps };

// One routine call: the routine, its region, and its own words (shift
// count; tap type; direction, order, parity or Bayer pattern; depth).
struct QvdPostStep {
    QvdPostRoutine routine;
    u32 x0, xl, y0, yl;
    i32 shift;
    u32 type;
    u32 word;
    u32 depth;
};

constexpr u32 QVD_POST_MAX_STEPS = 8;

// The calls post-processing makes for the channel's settings (logical
// mirror and hardware view), its board and the buffer record's region and
// step marks, in order. Returns the number of steps.
u32 QVD_PostProcessPlan(QvdChan* channel, const QvkBuffInfo* record, QvdPostStep steps[QVD_POST_MAX_STEPS]);

// Runs the plan on the read-pointer record (psQvkBufferNext) at address;
// called with the channel's "QvkBuffer Mutex" held, while the record is
// filled and not yet post-processed. A failure has been reported through
// the channel's error record and is returned; the steps done keep their
// marks, and the next hand-out of the same fill tries the rest again.
eStat QVD_BufferPostProcess(QvdChan* channel, void* address);

// The first board design that takes all the taps of a camera on one
// channel and lays out the taps of a clock itself.
constexpr u32 QVD_FIRST_TAP_LAYOUT_DESIGN = 0x110000;

// True when the channel takes both vertical taps of its camera (a design
// from QVD_FIRST_TAP_LAYOUT_DESIGN on): the board lays each clock's two
// pixels out as the two taps' lines, one after the other, and the channel
// captures the frame's lines in those pairs.
bool QVD_TakesBothVerticalTaps(QvdChan* channel);

// True when the channel's settings (logical mirror and hardware view)
// capture one field of an interlaced camera per buffer and spread it over
// the frame: the buffer holds the frame, twice the field's lines.
bool QVD_SpreadsSingleField(const u32* log);
// The frame lines a field of fieldLines is spread over.
u32 QVD_SpreadLines(u32 fieldLines);

// The Bayer pattern (QVL_CAM_SRC_COL) of the pixel at column x and line y
// of a mosaic whose first pixel has the pattern given; any other colour
// comes back as it is.
u32 QVD_BayerPatternAt(u32 pattern, u32 x, u32 y);

// Frees the channel's scratch line and image.
void QVD_PostProcessRelease(QvdChan* channel);

// QVL_AUTO_WHITE_BALANCE on a channel the caller holds.
eStat QVD_AutoWhiteBalance(Qvd* record, QvdChan* channel);
