// The record of a capture buffer: its memory, its DMA program, its place in
// the chain, the region and layout of its image and the marks of the
// post-processing done on it. Capture builds and fills it
// (capture/capture_buffers.h); post-processing works on it.
#pragma once

#include "cda/cda.h"

// Number of post-processing marks of a buffer.
constexpr u32 QVK_STEP_MARKS = 10;
// Image sub-buffers a record can describe (one per tap at most).
constexpr u32 QVK_MAX_SUB_BUFFERS = 2;
// Alignment of library image memory and of program buffers.
constexpr u32 QVK_IMAGE_ALIGN = 8;
constexpr u32 QVK_PROGRAM_ALIGN = 32;

struct QvkBuffInfo {
    u32 fOwnDescriptors; // 1: own image descriptors; 0: the partner channel's
    CdaBuffer* psImage[QVK_MAX_SUB_BUFFERS];
    CdaBuffer* psCopy[QVK_MAX_SUB_BUFFERS]; // copy mode: what the DMA engine writes instead
    u32 dwCopyMode;                         // QVL_ENABLE: copy mode, fixed when the ring is built
    CdaBuffer* psProgram;
    void* pImageAlloc[QVK_MAX_SUB_BUFFERS];
    void* pCopyAlloc[QVK_MAX_SUB_BUFFERS];
    void* pProgramAlloc;
    tQvlBufferEntry* psUserEntry[QVK_MAX_SUB_BUFFERS];
    uint64_t qwBufferNumber; // 1-based position in the chain
    u32 dwStepDone[QVK_STEP_MARKS];
    u32 fFieldOdd;
    u32 fPhysical;
    u32 fLocked[QVK_MAX_SUB_BUFFERS];
    u32 fFlushed;
    u32 dwAddressMode; // 1: 64-bit addresses, byte counts; 0: 32-bit, word counts
    u32 fPacked12;
    u32* pProgramStart;
    u32* pProgramLast;
    uint64_t qwProgramStartPhys;
    u32 dwBufferXLength; // bytes per line of one sub-buffer
    u32 dwBufferYLength;
    u32 dwBitsPerPixel;
    u32 dwBytesPerTransfer;
    u32 dwSubBuffers;
    u32 dwRoiXStart;
    u32 dwRoiYStart;
    u32 dwRoiXLength;
    u32 dwRoiYLength;
    u32 dwPassCount;
    u32* pdwPassToPassOffsetY;
    u32 dwLinesPerPass;
    u32 dwSegmentXOffset;
    u32 dwSegmentFirstLine;
    u32 dwSegmentXLength;
    u32 dwLastSegmentBytes; // bytes of each pass's last line; 0: a whole segment
    u32 dwSegmentXStep;
    i32 iSegmentLineStep;
    QvkBuffInfo* psBuffPrev;
    QvkBuffInfo* psBuffNext;
    u32 dwPostState; // QVK_POST_*
};

// Post-processing states of a buffer.
constexpr u32 QVK_POST_CREATED = 1;
constexpr u32 QVK_POST_FILLED = 2;
constexpr u32 QVK_POST_DONE = 3;
// Copy mode (copy_buffers.h) adds: handed back after it was handed out;
// handed back with a frame never handed out; handed out again with no new
// frame since (stale: not post-processed again, held like state 3).
constexpr u32 QVK_POST_RELEASED = 4;
constexpr u32 QVK_POST_SKIPPED = 5;
constexpr u32 QVK_POST_STALE = 6;
