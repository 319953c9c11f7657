// The adapter's INI file: its path (registry value, else the common
// documents folder) and one section per channel.
#pragma once

#include <string>

#include "adapter_channel.h"

namespace vpro {

// The INI path, written back to the registry when its key opened; empty when
// there is none.
std::string FindIniPath();
// "QCFFile" (default empty, a box when empty) and "BufferCount" (1..64,
// default 5) of the channel's section.
void ReadSettings(const std::string& iniPath, AdapterChannel& c);
// Both keys of the channel's section.
void WriteSettings(const std::string& iniPath, const AdapterChannel& c);

} // namespace vpro
