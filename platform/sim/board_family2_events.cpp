// The event FIFO of a second-family board (see board_family2_events.h).
#include "board_family2_events.h"

namespace qvl::sim {

void Family2Events::Push(uint32_t entry)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fifo_.size() < kDepth)
        fifo_.push_back(entry);
    else
        overflow_ = true;
    SetLevelLocked();
}

// Set under lock_, so that the line's last level is that of the FIFO's last
// change. Setting the level only posts the line to the interrupt thread.
void Family2Events::SetLevelLocked() { line_.SetLevel(!fifo_.empty() && (enables_ & kInterruptEnables) != 0); }

uint32_t Family2Events::EnableMask() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return enables_;
}

bool Family2Events::Read(uint32_t offset, unsigned width, uint32_t& value)
{
    if (width != 4 || (offset != kFifoRegister && offset != kCountRegister)) return false;
    std::lock_guard<std::mutex> lock(lock_);
    if (offset == kCountRegister) {
        value = static_cast<uint32_t>(fifo_.size()) | (overflow_ ? kOverflow : 0u);
        return true;
    }
    value = 0;
    if (!fifo_.empty()) {
        value = fifo_.front();
        fifo_.pop_front();
        SetLevelLocked();
    }
    return true;
}

bool Family2Events::Write(uint32_t offset, unsigned width, uint32_t value)
{
    if (width != 4 || (offset != kFifoRegister && offset != kCountRegister)) return false;
    std::lock_guard<std::mutex> lock(lock_);
    if (offset == kFifoRegister) {
        enables_ = value;
        SetLevelLocked();
    } else if (value & kOverflow) {
        overflow_ = false;
    }
    return true;
}

} // namespace qvl::sim
