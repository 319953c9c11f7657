// Rows converted in one pass for the common pairs of formats, where the
// general converter would decode to RGB888 and encode again.
#pragma once

#include "gdi_export.h"

#include <cstdint>

namespace qvl::gdi {

// count pixels of B, G, R bytes to B, G, R, 0 (SSSE3 where the processor
// has it).
QVL_PLAT_CXX void Bgr24ToBgrx32Row(const uint8_t* in, int count, uint8_t* out);
// The same, pixel by pixel: what processors without SSSE3 run, and the
// vector loop's last pixels.
QVL_PLAT_CXX void Bgr24ToBgrx32RowPlain(const uint8_t* in, int count, uint8_t* out);

} // namespace qvl::gdi
