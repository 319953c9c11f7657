// Board events: the device's event callback splits each event word between
// the channels, moves the capture-buffer ring on buffer completions and
// delivers the result to the channel's callback or event semaphore.
#pragma once

#include "qvd_records.h"

// Bits of a channel's half of an event word besides the client's event
// bits (QVL_INTRPT_*).
constexpr u32 QVD_EVENT_CHANNEL_SHIFT = 16;       // channel c's half starts at bit 16 c
constexpr u32 QVD_EVENT_CHANNEL_MASK = 0x7FFFu;   // the bits a channel processes
constexpr u32 QVD_EVENT_AUTO_RESTART = 0x1000u;   // restart condition of QVL_ACQ_AUTO_RESTART
constexpr u32 QVD_EVENT_UART_SERVICE = 0x4000u;   // the channel's board UART needs service

// The device layer's event callback; board is the board record (Qvd*).
void QVD_InterruptHandler(u32 device, u32 word0, u32 word1, void* board);
void QVD_ChannelEventHandler(QvdChan* channel, u32 events);
eStat QVD_MergeEventCount(QvdChan* master, QvdChan* channel, u32* merged, u32* events);
void QVD_EventNotify(QvdChan* channel, u32 events);

// The channel's DMA time-out timer (psTimer[QVD_TIMER_DMA]). Callers hold
// the channel's "QvkBuffer Mutex", so that the event thread and an abort
// never stop one timer twice, nor start it again after an abort stopped it.
// Stop does nothing for a timer that is not running; Start fills the timer
// (the board's device, the period QVL_TIMEOUT_DMA and the channel's time-out
// event) and starts it.
eStat QVD_DmaTimerStop(QvdChan* channel);
eStat QVD_DmaTimerStart(QvdChan* channel);
