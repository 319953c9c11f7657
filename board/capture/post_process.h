// Post-processing of a filled buffer at its first hand-out, and the one-shot
// white balance: not built yet. The post-processing leaves the buffer as
// filled; the white balance answers QVL_ERR_NOT_IMPLEMENTED.
#pragma once

#include "control/qvd_records.h"

void QVD_BufferPostProcess(QvdChan* channel, void* address);
eStat QVD_AutoWhiteBalance(QvdChan* channel);
