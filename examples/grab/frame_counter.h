// The frame counter a camera sends in each frame, read from a delivered
// buffer, and the check of a run of counters for lost and repeated frames.
//
// The camera's first four samples in sending order (an RGB camera: pixel
// 0's red, green and blue, then pixel 1's red; a mono or Bayer camera:
// pixels 0 to 3) hold the counter's bytes, least significant first, each
// as a sample value 0..255. The board lays samples out in memory as the
// destination format says: RGB24 as B, G, R; 32-bit formats with their pad
// byte; 16-bit samples as two bytes, little-endian unless the byte order
// is swapped.
#pragma once

#include <cstddef>
#include <cstdint>

// What the counter reader needs to know of a buffer.
struct CounterSource {
    uint32_t format = 0;      // QVL_DST_FORMAT value
    uint32_t depth = 8;       // QVL_CAM_SRC_DEPTH: bits per camera sample
    bool rgbCamera = false;   // QVL_CAM_SRC_COL 3: three samples per pixel
    bool bayerCamera = false; // QVL_CAM_SRC_COL of a Bayer pattern
    bool swapped = false;     // QVL_DST_ENDIAN: byte order of words swapped
};

enum class CounterRead {
    Read,     // the counter is in *counter
    NotBytes, // a sample above 255: these are not counter bytes
    NotKept,  // the format does not keep the samples whole (reduced depth, 5-bit fields, YUV ...)
    TooShort, // the buffer is shorter than the four samples
};

// Whether buffers of this kind keep the counter's samples whole.
bool CounterReadable(const CounterSource& source);

// Reads the counter from the first bytes of a buffer.
CounterRead ReadFrameCounter(const CounterSource& source, const uint8_t* buffer, size_t bytes, uint32_t* counter);

// The counters of delivered frames, in delivery order.
class FrameCounterCheck {
public:
    // The fastest frame rate of any camera: more frames lost in a run than
    // such a camera can send mean the numbers read are not a counter.
    static constexpr double kMaxCameraFramesPerSecond = 1e6;
    // Frames over which numbers that never move are no counter: a library
    // that hands a frame out twice repeats some frames, never all of them.
    static constexpr uint64_t kStillFrames = 3;

    void Add(uint32_t counter);
    // A frame whose counter samples were not bytes.
    void AddUnreadable() { ++unreadable_; }

    uint64_t Frames() const { return frames_; }         // counters added
    uint64_t Lost() const { return lost_; }             // frames missing between delivered ones
    uint64_t Repeated() const { return repeated_; }     // frames not newer than the newest before
    uint64_t Unreadable() const { return unreadable_; } // frames without a readable counter
    uint32_t First() const { return first_; }
    uint32_t Last() const { return last_; } // the newest counter seen
    bool Clean() const { return lost_ == 0 && repeated_ == 0 && unreadable_ == 0; }
    // The same number read from every one of kStillFrames frames or more.
    bool Still() const { return frames_ >= kStillFrames && repeated_ == frames_ - 1; }
    // Whether the numbers read over a run of this many seconds behave as a
    // frame counter: every one readable, not still, and no more frames lost
    // than a camera can send in the time.
    bool Counts(double seconds) const;

private:
    uint64_t frames_ = 0;
    uint64_t lost_ = 0;
    uint64_t repeated_ = 0;
    uint64_t unreadable_ = 0;
    uint32_t first_ = 0;
    uint32_t last_ = 0;
};
