// The screen view: drawing on the desktop DC (GetDC(NULL)) puts each pixel
// into the buffer of whatever window shows there (the desktop's where none
// does), so that unclipped screen writes stay as visible as on the
// platform and survive the next composition. Pixels that land on a frame
// are lost there: frames are drawn from state.
//
// The hand-over runs after each drawing call, once the screen's pixel lock
// is given back. A composition that another thread runs over the same
// rectangle in between puts the windows' pixels back first, and that call's
// pixels are lost; closing the gap needs the DC core to announce a write
// before it starts.
#pragma once

#include "gdi/gdi/gdi_export.h"
#include "winui_types.h"

namespace qvl::ui {

// A DC over the whole screen whose writes are handed over to the windows.
QVL_PLAT_CXX HDC CreateScreenViewDC();
// Hands the screen surface's pixels of a rectangle over to the buffers of
// the windows showing there (after a write to the screen surface).
QVL_PLAT_CXX void HandOverScreenPixels(const RECT& screenRect);

} // namespace qvl::ui
