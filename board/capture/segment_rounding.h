// Rounding of a line segment's pixel count so that the segment fills whole
// PCI DMA transfers, by destination depth and transfer size.
#pragma once

#include "common/err_info.h"

// *pdwLength: segment length in pixels, rounded in place.
eStat QVD_TapXLengthRounding(u32* pdwLength, u32 dwBitsPerPixel, u32 dwBytesPerTransfer, ErrInfo* psErrInfo);

// Line length of a buffer in bytes (dwBufferXLength) made to hold whole
// transfers. Library lines are rounded up: at 12, 24 and 48 bits per pixel
// to a multiple of taps x transfer x bits / 8 bytes, otherwise to a multiple
// of taps x (pixels per transfer) pixels. Caller lines are never rounded
// (the caller's memory holds no more): one that does not hold whole
// transfers is refused with QVL_ERR_INCOMPATIBLE.
eStat QVD_LineRounding(u32* pdwLineBytes, u32 dwBitsPerPixel, u32 dwTaps, u32 dwBytesPerTransfer, u32 fLibrary,
                       ErrInfo* psErrInfo);

// Two-tap lines (taps written from both ends) need an even number of
// transfers per line: a library line grows by one transfer, a caller line is
// refused with QVL_ERR_INCOMPATIBLE and the length to use instead.
eStat QVD_EvenTransferLine(u32* pdwLineBytes, u32 dwBytesPerTransfer, u32 fLibrary, ErrInfo* psErrInfo);
