// The frames a channel's FIFO holds while the ring has no free buffer, in
// arrival order. Their storage is kept for the frames held after them: a
// camera that keeps outrunning the host fills the FIFO again and again, and
// fresh storage each time would cost the machine the time it is short of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace qvl::sim {

class HeldFrames {
public:
    using Frame = std::vector<uint8_t>;

    // Storage for a new frame at the back, empty (its capacity kept).
    Frame& Hold()
    {
        frames_.emplace_back();
        if (!spare_.empty()) {
            frames_.back().swap(spare_.back());
            spare_.pop_back();
            frames_.back().clear();
        }
        return frames_.back();
    }
    // The oldest frame; Done() gives its storage back once it is written.
    Frame TakeOldest()
    {
        Frame oldest = std::move(frames_.front());
        frames_.pop_front();
        return oldest;
    }
    void Done(Frame&& frame) { spare_.push_back(std::move(frame)); }
    void Clear()
    {
        while (!frames_.empty()) Done(TakeOldest());
    }
    bool Empty() const { return frames_.empty(); }
    size_t Size() const { return frames_.size(); }
    uint64_t Bytes() const
    {
        uint64_t bytes = 0;
        for (const Frame& f : frames_) bytes += f.size();
        return bytes;
    }

private:
    std::deque<Frame> frames_;
    std::vector<Frame> spare_;
};

} // namespace qvl::sim
