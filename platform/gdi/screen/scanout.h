// The scan-out: what the display shows, the composed screen with the
// visible overlays of the display adapter laid over it.
#pragma once

#include "gdi/gdi/gdi_export.h"
#include "picture.h"

namespace qvl::ui {

// A picture of a screen rectangle as the display shows it. Inside an
// overlay's destination rectangle, where the screen's raw pixel lies in the
// primary's destination key (everywhere without a key), the overlay's
// source rectangle shows, stretched by nearest neighbour and converted; a
// bob overlay shows only the field of its last flip, each line doubled.
QVL_PLAT_CXX qvl::gdi::Picture ScanoutPicture(const RECT& screenRect);

} // namespace qvl::ui
