// Delivered capture buffers converted into the application's buffers.
#pragma once

#include "camera_table.h"

namespace qva {

// The core's acquisition call (QVL_Acquire or QVL_StreamRead).
using AcquireCall = eStat (*)(hQvl, eAcq, void*);

// One acquisition command through core, with the library's part: a buffer
// get converts when the formats differ; a start lets the capture buffers of
// earlier lists go; every other command passes unchanged.
eStat Acquire(AcquireCall core, hQvl camera, eAcq command, void* argument);

} // namespace qva
