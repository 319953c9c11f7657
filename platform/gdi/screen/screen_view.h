// The screen view: drawing on the desktop DC (GetDC(NULL)) puts each pixel
// into the buffer of whatever window shows there (the desktop's where none
// does), so that unclipped screen writes stay as visible as on the
// platform and survive the next composition. Pixels that land on a frame
// are lost there: frames are drawn from state.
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
