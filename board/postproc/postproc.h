// In-place rework of a filled capture buffer on the host: shifting samples,
// mirroring lines, putting the taps of multi-tap cameras into image order,
// spreading one field over a frame, splitting 24-bit colour into planes,
// demosaicing a Bayer mosaic into planes, and the means of the four 2 x 2
// sample phases that the white balance measures.
//
// Every routine works on a buffer record and the buffer's address, takes no
// lock and allocates nothing (scratch memory is the caller's), checks all it
// needs before the first sample is written, reports a failure through the
// error-info record under its own name, and sets its own step mark of the
// record when it has done its work.
//
// The region is X0, XL (pixels) and Y0, YL (lines) of a buffer of P pixels
// per line, P = stride x 8 / bits per pixel; a region that does not lie
// inside the buffer is refused.
//
// Packed 12-bit lines hold two samples in three bytes, most significant bits
// first: sample 2k in byte 3k and the high nibble of byte 3k + 1, sample
// 2k + 1 in the low nibble of byte 3k + 1 and byte 3k + 2.
//
// The older-generation libraries (QVD_OlderGenerationBuild) have neither
// colour-plane routine; their 12-bit two-tap reordering takes converging
// taps only and always leaves the samples packed.
#pragma once

#include "base/buffer_record.h"
#include "common/err_info.h"

// Step marks of a buffer record (dwStepDone).
enum QvkStepMark : u32 {
    QVK_STEP_FLIP,
    QVK_STEP_SHIFT,
    QVK_STEP_TAPS2,
    QVK_STEP_TAPS3,
    QVK_STEP_TAPS4,
    QVK_STEP_TAPS8,
    QVK_STEP_LINE_DOUBLE,
    QVK_STEP_PLANES,
    QVK_STEP_BAYER_PLANES,
    QVK_STEP_VTAPS,
};
static_assert(QVK_STEP_VTAPS < QVK_STEP_MARKS);

eStat QVK_ShiftBuffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL, i32 iShift,
                      ErrInfo* psErrInfo);
eStat QVK_HFlipBuffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL, ErrInfo* psErrInfo);
eStat QVK_2HLin_To_2HOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratch, u32 dwTapType, u32 dwTapDir, u32 dwUnused, ErrInfo* psErrInfo);
eStat QVK_3HLin_To_3HOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratch, u32 dwTapType, u32 dwTapOrder, u32 dwUnused, ErrInfo* psErrInfo);
eStat QVK_4HLin_To_4HOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratch, u32 dwTapType, u32 dwUnused, ErrInfo* psErrInfo);
eStat QVK_8HLin_To_8HOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratch, u32 dwTapType, u32 dwUnused, ErrInfo* psErrInfo);
// Two vertical taps split the frame (QVL_CAM_VTAP_TOP: the top and the
// bottom half; QVD_VTAP_BOTH_ENDS: from both ends inward) and were captured as
// pairs of lines, line i of each tap one after the other: the region's
// lines are put in image order. The scratch image holds at least the
// region's lines x stride bytes.
eStat QVK_2VLin_To_2VOff_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                void* pScratchImage, u32 dwVTapDir, ErrInfo* psErrInfo);
// Lines Y0 .. Y0 + n - 1 (n = count / 2) hold a field; they are spread over
// the count lines, each field line twice (parity not 1), or with the first
// and last once (parity 1).
eStat QVK_LineDouble_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwY0, u32 dwCount, u32 dwParity,
                            ErrInfo* psErrInfo);
// The region's 24-bit pixels (blue, green, red) rewritten in place as one
// stream: every red byte, then every green, then every blue. The scratch
// image holds at least lines x stride bytes.
eStat QVK_RGB24_To_RRGGBB8_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                  void* pScratchImage, ErrInfo* psErrInfo);
// The Bayer mosaic stored from the buffer's first byte (lines of stride / 3
// samples, one byte each at depth 8, one 16-bit word each deeper) is
// demosaiced into the scratch image, which then holds the whole image as a
// red, a green and a blue plane of lines x (stride / 3) bytes each, and the
// region is written back as planes, as QVK_RGB24_To_RRGGBB8_Buffer does. dwPattern is the QVL_CAM_SRC_COL
// value of the mosaic's first pixel; dwDepth 8 .. 16.
eStat QVK_Bay24_To_RRGGBB8_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32 dwX0, u32 dwXL, u32 dwY0, u32 dwYL,
                                  void* pScratchImage, u32 dwPattern, u32 dwDepth, ErrInfo* psErrInfo);
// The means of the four 2 x 2 phases of the central half of an 8- or 16-bit
// buffer, by the phase of the buffer's own pixel (0, 0): pdwMean[0] even
// lines and even pixels, [1] even lines and odd pixels, [2] odd lines and
// even pixels, [3] odd lines and odd pixels. A buffer of fewer than four
// lines or pixels per line is refused; nothing is written on a failure.
eStat QVK_GetMeanRGB_Buffer(QvkBuffInfo* psBuff, void* pBuffer, u32* pdwMean0, u32* pdwMean1, u32* pdwMean2,
                            u32* pdwMean3, ErrInfo* psErrInfo);
