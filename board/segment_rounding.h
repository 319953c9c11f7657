// Rounding of a line segment's pixel count so that the segment fills whole
// PCI DMA transfers, by destination depth and transfer size.
#pragma once

#include "err_info.h"

// *pdwLength: segment length in pixels, rounded in place.
eStat QVD_TapXLengthRounding(u32* pdwLength, u32 dwBitsPerPixel, u32 dwBytesPerTransfer, ErrInfo* psErrInfo);
