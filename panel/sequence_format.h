// The capture formats of the Sequence page: their lists, sizes, the format a
// camera is captured in, line lengths and their alignment, the colour of a
// Bayer buffer's first pixel, and the layout a frame has in an image file.
#pragma once

#include "qvl.h"

#include <cstdint>

// At most this many capture buffers (the destination list needs one more
// entry for its end).
inline constexpr int kQvwMaxSequence = 32767;

struct tQvwFormatRow {
    u32 format; // etQvlDstFormat number (low byte)
    const char* label;
};
// The rows of the capture and processed format lists, in order.
extern const tQvwFormatRow kQvwFormatRows[];
extern const int kQvwFormatRowCount;

// Bits per pixel of a format number (low byte), 0 when it has no size.
u32 QvwFormatBits(u32 format);
// A Bayer capture format (0x16..0x1A).
bool QvwIsBayerFormat(u32 format);
// Bytes of a line of width pixels before alignment (0 for no size).
u32 QvwLineBytes(u32 format, u32 width);

// The format a camera of this colour and depth is captured in; false when
// the camera cannot be captured with format transfer.
bool QvwForceCaptureFormat(u32 colour, u32 depth, u32* format);

// Raises a line length to the board's alignment: unit bytes (4 or 8) and
// tap factor taps.
u32 QvwAlignLine(u32 lineBytes, u32 bits, u32 unit, u32 taps);

// QVB_BAYER_RGGB .. QVB_BAYER_BGGR of the first pixel of a region at these
// source offsets; false for a colour without a pattern.
bool QvwFirstColour(u32 colour, u32 xOffset, u32 yOffset, u32* pattern);

// A sub-sampled length: value is QVL_ACQ_XSUB's or QVL_ACQ_YSUB's value
// (QVL_ACQ_XSUB + 1 none, + 2 by 2, + 3 by 4, + 4 by 8, for both); false for
// another value.
bool QvwSubsample(u32 value, u32* length);

// The wait between frames of a playback at a frame rate, in milliseconds:
// 1000 / rate, at least 1 and at most 1000 (also for a rate of 0 or none).
u32 QvwFrameDelay(float rate);

// The static text of a display format (" ?" for one without a text).
const char* QvwDisplayFormatText(u32 format);

// How a frame of a capture format is held in an image file: a toolkit pixel
// format and a width (pixels of that format per line). Saving and loading use
// the same layout, so a frame saved and loaded back keeps its bytes.
struct tQvwFileLayout {
    uint16_t toolkitFormat;
    u32 width;
    u32 lineBytes; // width x bytes per toolkit pixel
};
tQvwFileLayout QvwFileLayout(u32 format, u32 width);
