// Checks the frame counters of delivered frames: the camera writes the
// number of each frame it sends, little-endian, into the frame's first four
// bytes, so a gap means frames lost and a repeat or a step back means a
// buffer delivered twice or out of order.
#pragma once

#include <cstdint>

class FrameCounterCheck {
public:
    // The counter of the next delivered frame.
    void Add(uint32_t counter);

    uint64_t Frames() const { return frames_; }
    uint64_t Lost() const { return lost_; }         // frames missing between delivered ones
    uint64_t Repeated() const { return repeated_; } // frames not newer than the one before
    uint32_t First() const { return first_; }
    uint32_t Last() const { return last_; }
    bool Clean() const { return lost_ == 0 && repeated_ == 0; }

private:
    uint64_t frames_ = 0;
    uint64_t lost_ = 0;
    uint64_t repeated_ = 0;
    uint32_t first_ = 0;
    uint32_t last_ = 0;
};

// The counter in the first four bytes of a frame.
uint32_t FrameCounterOf(const void* frame);
