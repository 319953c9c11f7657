// Bayer conversion as the conversion entry reaches it.
#pragma once

#include "qvb.h"

#include <cstdint>

namespace qvi::bayer {

// Runs the kernel for a Bayer source format (0x16..0x1A), a destination
// format number, the source's method and colour pattern, and returns its
// status; 3 when no kernel exists for them.
eStat convert(hQvbBuf source, hQvbBuf destination, uint32_t sourceFormat, uint32_t destinationFormat, uint32_t method,
              uint32_t pattern);

} // namespace qvi::bayer
