// The 16 named colours of the colour maps, as red, green and blue.
#pragma once

#include <cstdint>

namespace imk::proc {

// Fills `rgb` with the named colour (0..15); false for any other number.
bool namedColourRGB(uint32_t colour, uint8_t rgb[3]);

} // namespace imk::proc
