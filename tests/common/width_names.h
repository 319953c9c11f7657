// File names that carry the processor width: the board libraries and the
// core library are "qvl0310x64", "qvlks02x64", "qvllx64" in a 64-bit build and
// "qvl0310w32", "qvlks02w32", "qvllw32" in a 32-bit one.
//
//   std::string name = widthnames::Of("qvl0310"); // "qvl0310x64" or "qvl0310w32"
//   std::string path = widthnames::File(folder, "qvl0310"); // folder + "/libqvl0310x64.so"
#pragma once

#include <string>

namespace widthnames {

inline constexpr const char* kSuffix = sizeof(void*) == 8 ? "x64" : "w32";

inline std::string Of(const std::string& stem) { return stem + kSuffix; }

// The library file of a stem in a folder: "<folder>/lib<stem><suffix>.so".
inline std::string File(const std::string& folder, const std::string& stem)
{
    std::string path = folder;
    path.append("/lib").append(stem).append(kSuffix).append(".so");
    return path;
}

} // namespace widthnames
