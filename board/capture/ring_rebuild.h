// Rebuild of a channel's capture-buffer ring from the hardware view of its
// logical mirror: the line geometry of every buffer record, its memory
// (library allocations, or the caller's virtual or physical list), its DMA
// program, and the chaining of the ring; and the re-chaining of an
// existing ring from another start buffer.
#pragma once

#include "base/qvd_records.h"

// The geometry every record of a ring shares.
struct QvdRingLayout {
    u32 bits = 0;
    u32 subBuffers = 1;
    u32 bufferX = 0; // bytes per line of one sub-buffer
    u32 bufferY = 0;
    u32 transfer = 0;
    u32 roiX = 0, roiY = 0, roiW = 0, roiH = 0;
    u32 passes = 1;
    u32 passOffset[2] = {0, 0};
    u32 linesPerPass = 0;
    u32 segXOffset = 0, segFirstLine = 0, segXLength = 0, segXStep = 0;
    u32 lastSegBytes = 0; // each pass's last line when shorter than a segment
    i32 lineStep = 1;
};

// Writes the layout's words into buffer record b (its pass offsets are
// memory of their own and are not written).
void QVD_RingLayoutApply(QvkBuffInfo* b, const QvdRingLayout& g);

// Sub-sampling code of a QVL_ACQ_XSUB / QVL_ACQ_YSUB value, which is also its
// register field: 0 none, 1 by 2, 2 by 4, 3 by 8; -1 when invalid.
int QVD_SubSamplingCode(u32 value);
// Length after sub-sampling by code, rounded up.
u32 QVD_SubSampled(u32 length, int code);

// Entries of a buffer list (a copy the channel keeps) before its end entry;
// 0 for no list.
u32 QVD_BufferListLength(const tQvlBufferEntry* list);

// Destroys the channel's ring and builds it again: QVL_ACQ_NUM_IMAGES
// records of the geometry the hardware view gives, their memory and DMA
// programs, chained from QVL_ACQ_BUFFER_START (looping when
// QVL_ACQ_CONTINUOUS is QVL_ENABLE) and flushed. The buffers-valid flag is
// cleared. A slave channel (use state 2) builds programs into its master's
// buffers. Library buffers write their line length and line count back
// into the hardware view.
eStat QVD_L2R_RiscCalculate(QvdChan* chan);

// Re-chains the channel's existing ring from QVL_ACQ_BUFFER_START, looping
// when QVL_ACQ_CONTINUOUS is QVL_ENABLE, and flushes its programs.
eStat QVD_RingRechain(QvdChan* chan);

// Destroys the channel's ring, if any, and clears its ring pointers.
eStat QVD_RingDestroy(QvdChan* chan);
