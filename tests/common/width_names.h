// File names that carry the processor width: the board libraries and the
// core library are "qvl0310x64", "qvlks02x64", "qvllx64" in a 64-bit build and
// "qvl0310w32", "qvlks02w32", "qvllw32" in a 32-bit one.
//
//   std::string name = widthnames::Of("qvl0310"); // "qvl0310x64" or "qvl0310w32"
#pragma once

#include <string>

namespace widthnames {

inline constexpr const char* kSuffix = sizeof(void*) == 8 ? "x64" : "w32";

inline std::string Of(const std::string& stem) { return stem + kSuffix; }

} // namespace widthnames
