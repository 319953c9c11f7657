// Acquisition control: the register work of starting, stopping and
// aborting a channel's DMA, shared by the acquisition commands and the
// automatic restart of the event handling.
#pragma once

#include "qvd_records.h"

// Commands: QVL_START, QVL_STOP, QVL_ABORT, QVL_BUFFER_RELEASE,
// QVL_DMA_RELOAD, QVL_RESTART and QVL_EXPOSE.
eStat QVD_AcquireEngine(QvdChan* channel, u32 command);
