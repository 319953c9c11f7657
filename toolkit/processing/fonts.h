// The toolkit's built-in bitmap fonts (numbers 0..2).
#pragma once

#include "imk.h"

#include <cstdint>

namespace imk::proc {

// The built-in font of that number, or null for a number above 2.
const tIMK_Font* builtinFont(uint32_t number);

} // namespace imk::proc
