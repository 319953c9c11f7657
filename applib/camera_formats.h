// The capture format and the format the application receives, as the core
// library holds them for one camera.
#pragma once

#include "camera_table.h"
#include "qvl.h"

namespace qva {

struct CameraFormats {
    u32 captureValue = 0; // QVL_DST_FORMAT
    u32 userValue = 0;    // QVL_USER_FORMAT
    u32 capture = 0;      // format numbers
    u32 user = 0;         // the capture number while the application has not chosen one
    // True when delivered buffers are converted: the application chose a
    // format and it differs from the capture format.
    bool Convert() const { return capture != user; }
};

// Reads both formats; the core's status when a read fails. record may be
// null (a camera not made through this library never converts).
eStat ReadFormats(hQvl camera, const CameraRecord* record, CameraFormats* formats);

} // namespace qva
