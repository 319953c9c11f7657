// Damage: the screen rectangles that changed since the last look. Every
// composition records what it rewrote; the presenter and idle detection
// take it.
#pragma once

#include "gdi/gdi/gdi_export.h"
#include "gdi/gdi/region.h"

namespace qvl::ui {

QVL_PLAT_CXX void AddDamage(const RECT& screenRect);
// What changed since the last call, and clears it.
QVL_PLAT_CXX qvl::gdi::Region TakeDamage();

} // namespace qvl::ui
