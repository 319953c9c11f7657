// Board events: the device's event callback splits each event word between
// the channels, moves the capture-buffer ring on buffer completions and
// delivers the result to the channel's callback or event semaphore.
#pragma once

#include "qvd_records.h"

// The device layer's event callback; board is the board record (Qvd*).
void QVD_InterruptHandler(u32 device, u32 word0, u32 word1, void* board);
void QVD_ChannelEventHandler(QvdChan* channel, u32 events);
eStat QVD_MergeEventCount(QvdChan* master, QvdChan* channel, u32* merged, u32* events);
void QVD_EventNotify(QvdChan* channel, u32 events);
