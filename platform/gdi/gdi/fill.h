// Solid fills on a DC (device or logical rectangles).
#pragma once

#include "dc.h"

namespace qvl::gdi {

bool FillDevice(DcObj& dc, const RECT& device, Rgb colour);
bool FillLogical(DcObj& dc, const RECT& logical, Rgb colour);

} // namespace qvl::gdi
