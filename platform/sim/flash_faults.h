// What both simulated flash chips share of their timing and their faults: a
// program or an erase keeps the chip busy for a number of status polls; a
// chip can be stuck busy; and without the write-protect jumper every program
// and erase fails with the VPP bit. The chip's lock (lock_) guards all of it
// and the chip's own state.
#pragma once

#include "device_io.h"

#include <cstdint>
#include <mutex>

namespace qvl::sim {

class QVL_PLAT_CXX FlashFaults {
public:
    void SetJumper(bool fitted);
    // Status polls a program and an erase stay busy for.
    void SetBusyPolls(uint32_t program, uint32_t erase);
    // A chip that never finishes its operation; once it comes unstuck the
    // operation has ended.
    void SetStuckBusy(bool stuck);

protected:
    FlashFaults(uint32_t programPolls, uint32_t erasePolls) : programPolls_(programPolls), erasePolls_(erasePolls) { }

    // Called with lock_ held.
    bool JumperFitted() const { return jumper_; }
    void ProgramStarted() { busy_ = programPolls_; }
    void EraseStarted() { busy_ = erasePolls_; }
    // An operation runs (or the chip is stuck): no new command is taken.
    bool Running() const { return busy_ != 0 || stuck_; }
    // A status poll: true while the operation runs, each poll one of its
    // polls; for ever while stuck.
    bool Poll();

    std::mutex lock_;

private:
    uint32_t busy_ = 0;
    uint32_t programPolls_;
    uint32_t erasePolls_;
    bool stuck_ = false;
    bool jumper_ = true;
};

} // namespace qvl::sim
