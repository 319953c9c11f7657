/*
 * Reads both format parameters from the core and turns each into a format number, stopping at the
 * first failed read with the core's status.
 */
#include "camera_formats.h"

#include "formats.h"

namespace qva {

eStat ReadFormats(hQvl camera, const CameraRecord* record, CameraFormats* f)
{
    eStat status = QVL_ParameterGet(camera, QVL_DST_FORMAT, &f->captureValue);
    if (status != QVL_OK) return status;
    status = QVL_ParameterGet(camera, QVL_USER_FORMAT, &f->userValue);
    if (status != QVL_OK) return status;
    f->capture = FormatNumber(f->captureValue);
    const bool chosen = record != nullptr && record->userFormatSet;
    // Without a recorded choice, user is set to capture, so Convert() is false whatever
    // QVL_USER_FORMAT holds.
    f->user = chosen ? FormatNumber(f->userValue) : f->capture;
    return QVL_OK;
}

} // namespace qva
