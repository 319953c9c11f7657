// Writing a camera's configuration file.
#pragma once

#include "camera.h"

namespace corelib {

// Flags of QVL_CameraConfigSave: 0xC0040000 with one bit per group of
// parameters (0x1 camera, 0x2 acquisition and region, 0x4 triggers and
// timers); 0xC0040007 writes all three.
constexpr u32 kConfigSaveClass = 0xC0040000u;
constexpr u32 kConfigSaveGroups = 0x7u;

// Reads the parameters of the groups chosen from the open channel and writes
// them to the file.
eStat SaveCameraConfig(const BoardChannel& channel, const char* path, u32 flags, tQvlErrHandler handler,
                       const char* function);

} // namespace corelib
