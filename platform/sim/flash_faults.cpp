// The busy period and the fault knobs of the simulated flash chips.
#include "flash_faults.h"

namespace qvl::sim {

void FlashFaults::SetJumper(bool fitted)
{
    std::lock_guard<std::mutex> l(lock_);
    jumper_ = fitted;
}

void FlashFaults::SetBusyPolls(uint32_t program, uint32_t erase)
{
    std::lock_guard<std::mutex> l(lock_);
    programPolls_ = program;
    erasePolls_ = erase;
}

void FlashFaults::SetStuckBusy(bool stuck)
{
    std::lock_guard<std::mutex> l(lock_);
    stuck_ = stuck;
    if (!stuck) busy_ = 0;
}

bool FlashFaults::Poll()
{
    if (stuck_) return true;
    if (busy_ == 0) return false;
    --busy_;
    return true;
}

} // namespace qvl::sim
