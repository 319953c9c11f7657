// Board events: the device's event callback splits each event word between
// the channels, moves the capture-buffer ring on buffer completions and
// delivers the result to the channel's callback or event semaphore.
#pragma once

#include "base/qvd_records.h"

// Bits of a channel's half of an event word besides the client's event
// bits (QVL_INTRPT_*).
constexpr u32 QVD_EVENT_CHANNEL_SHIFT = 16;     // channel c's half starts at bit 16 c
constexpr u32 QVD_EVENT_CHANNEL_MASK = 0x7FFFu; // the bits a channel processes
constexpr u32 QVD_EVENT_AUTO_RESTART = 0x1000u; // restart condition of QVL_ACQ_AUTO_RESTART
constexpr u32 QVD_EVENT_UART_SERVICE = 0x4000u; // the channel's board UART needs service

// The device layer's event callback; board is the board record (Qvd*).
void QVD_InterruptHandler(u32 device, u32 word0, u32 word1, void* board);
void QVD_ChannelEventHandler(QvdChan* channel, u32 events);
eStat QVD_MergeEventCount(QvdChan* master, QvdChan* channel, u32* merged, u32* events);
void QVD_EventNotify(QvdChan* channel, u32 events);
// Waits until no event handling of the channel runs but what this thread
// is inside of (a callback may release its own camera). Called once
// fReleasing is set: no handling of the channel starts after it.
void QVD_EventDeliveriesWait(QvdChan* channel);

// Fills the channel's DMA time-out timer (psTimer[QVD_TIMER_DMA]) with the
// board's device, the period QVL_TIMEOUT_DMA and the channel's time-out
// event, and starts it. Called with the channel's "QvkBuffer Mutex" held, as
// every start and stop of that timer is (QVD_DmaTimerStopLocked, acquire.h).
eStat QVD_DmaTimerStartLocked(QvdChan* channel);
