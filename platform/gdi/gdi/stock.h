// Stock objects: made once, never deleted, selectable anywhere.
#pragma once

#include "winui_gdi.h"

namespace qvl::gdi {

// The 1x1 monochrome bitmap a new memory DC holds.
HBITMAP StockMonoBitmap();

} // namespace qvl::gdi
