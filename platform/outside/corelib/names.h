// Names of parameters and of their values, as camera configuration files
// write them.
#pragma once

#include <string_view>

#include "qvl.h"

namespace corelib {

// The identifier of a parameter name of the board library's name table.
bool ParameterIdFromName(std::string_view name, u32* id);

// The first name of a parameter identifier, or null.
const char* ParameterName(u32 id);

// The word of a value name such as "QVL_ENABLE" or "QVL_DST_FORMAT_MONO8".
bool ValueFromName(std::string_view name, u32* value);

// The name of a value word that belongs to the parameter (the word carries
// the parameter's identifier in its upper 24 bits), or null.
const char* ValueName(u32 id, u32 value);

} // namespace corelib
