/*
 * Tallies lost and repeated frames from 32-bit frame counters, each read little-endian from a
 * frame's first four bytes and passed to Add in delivery order.
 */
#include "frame_check.h"

#include <cstring>

void FrameCounterCheck::Add(uint32_t counter)
{
    if (frames_ == 0) {
        first_ = counter;
    } else {
        uint32_t step = counter - last_; // modulo 2^32: the counter may wrap
        if (step == 0 || step > 0x80000000u)
            ++repeated_;
        else
            lost_ += step - 1;
    }
    // A repeat or an older counter leaves last_ as the newest seen.
    if (frames_ == 0 || counter - last_ - 1 < 0x80000000u)
        last_ = counter;
    ++frames_;
}

uint32_t FrameCounterOf(const void* frame)
{
    uint8_t b[4];
    std::memcpy(b, frame, sizeof b);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
