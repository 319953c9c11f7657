// The second family's firmware update: the build's catalogue images written
// into the platform flash on request.
#pragma once

#include "base/qvd_records.h"

namespace qvd2 {

// forced 0: only the checks. The board's running version
// (psQvdBoard->dwFirmwareVersion) equal to the build's image id: nothing is
// written; below the build's minimum: a warning to the client's handler
// (code 0), and the update goes on.
eStat QVD_UpdateFirmware(QvdChan* channel, const char* model, u32 forced);

} // namespace qvd2
