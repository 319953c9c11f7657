// Access to the conversion look-up tables for the converters.
#pragma once

#include <cstdint>

namespace imk {

// The table's entries (u8, or u16 for 203 and 204), or null while absent.
const void* conversionTable(uint32_t id);
// Builds the table when absent (table 202 also when built for another data
// width than the image's); reports under `function`.
uint32_t ensureConversionTable(uint32_t id, uint32_t image, const char* function);
// Data width table 202 was built for.
uint32_t y16TableWidth();

} // namespace imk
