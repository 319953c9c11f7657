// Whole numbers written in the machine's text inputs (machine-file values,
// the serial peer's commands): decimal, 0x hexadecimal or 0 octal, with
// nothing before or after them, checked against a bound in 64 bits so that
// the answer does not depend on the width of long.
#pragma once

#include "device_io.h"

#include <cstdint>
#include <string>

namespace qvl::sim {

// False for empty text, a sign, spaces, trailing characters, a number out of
// range of 64 bits, or one above max.
QVL_PLAT_CXX bool ParseWholeNumber(const std::string& text, uint64_t max, uint64_t& value);

} // namespace qvl::sim
