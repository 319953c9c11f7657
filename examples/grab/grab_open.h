// Opens the channel grab acquires from, and says plainly why when it cannot:
// a board or channel that is not there, or the configuration line refused.
#pragma once

#include <string>

#include "grab_config.h"
#include "grab_options.h"
#include "qvl.h"

// The error handler of grab's camera: writes each report to stderr, except
// during the open, whose reports OpenChannel sorts out itself.
void ReportError(const char* function, eStat code, const char* message);

// The model the board's properties name ("Model=..."), or "".
std::string BoardModel(hQvl camera);

// Creates and opens the camera with the configuration; false after the
// reason was written to stderr (the camera is then destroyed).
bool OpenChannel(const GrabOptions& options, const GrabConfig& config, hQvl* camera);

// Whether the channel is on a CoaXPress board whose links have no camera.
bool CoaxpressCameraMissing(hQvl camera);
