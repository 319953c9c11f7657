// The colour planes of a region: its three-byte pixels (blue, green, red),
// read from a source image of the buffer's layout, are written back into
// the region's bytes in order as one stream of every red byte, then every
// green byte, then every blue byte.
#pragma once

#include "buffer_view.h"

namespace qvk_postproc {

void WritePlanes(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, const uint8_t* source);

// The same from an image already split into red, green and blue planes of
// lines of `width` bytes: pixel (x, y) of colour c is planes[c][y x width + x].
void WritePlanesFrom(const BufferView& view, u32 x0, u32 xl, u32 y0, u32 yl, uint8_t* const planes[3], u32 width);

} // namespace qvk_postproc
