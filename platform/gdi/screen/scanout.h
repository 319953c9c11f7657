// The scan-out: what the display shows, the composed screen (the overlays
// of the display adapter join it with DirectDraw).
#pragma once

#include "gdi/gdi/gdi_export.h"
#include "picture.h"

namespace qvl::ui {

// A picture of a screen rectangle as the display shows it.
QVL_PLAT_CXX qvl::gdi::Picture ScanoutPicture(const RECT& screenRect);

} // namespace qvl::ui
