// The event FIFO of a second-family board's acquisition side.
//
//   0x1000 read    takes the oldest entry (0 when the FIFO is empty)
//   0x1000 write   the event-enable image (per channel half: bit 1 buffer
//                  ready, ..., bit 15 the half's global enable)
//   0x1010 read    bits 0-15 the entries waiting, bit 31 overflow
//   0x1010 write   bit 31 set clears the overflow flag
//
// The acquisition-side model pushes an entry (an event word: channel 0 in
// bits 0-15, channel 1 in bits 16-31) when a cause happens whose bit is
// enabled. A push into a full FIFO drops the entry and sets the overflow
// flag. The depth (1024) is ours.
//
// The acquisition interrupt line is level-triggered, as a PCI board's is:
// asserted while the FIFO holds entries and the FIFO's interrupt is enabled
// (bit 15 of either half of the event enables), set at every push, take and
// enable write (InterruptLine::SetLevel). An entry whose interrupt was lost,
// or that a failed read left in the FIFO, is serviced again.
#pragma once

#include "pci.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace qvl::sim {

class QVL_PLAT_CXX Family2Events {
public:
    static constexpr uint32_t kFifoRegister = 0x1000;
    static constexpr uint32_t kCountRegister = 0x1010;
    static constexpr uint32_t kOverflow = 0x80000000u;
    static constexpr size_t kDepth = 1024;
    static constexpr uint32_t kInterruptEnables = 0x80008000u;

    explicit Family2Events(InterruptLine& line) : line_(line) { }

    // The acquisition side's interface: queue an entry; the event enables
    // the library wrote last.
    void Push(uint32_t entry);
    uint32_t EnableMask() const;

    // True when the access is one of the FIFO's registers (32-bit only);
    // value is the read's result.
    bool Read(uint32_t offset, unsigned width, uint32_t& value);
    bool Write(uint32_t offset, unsigned width, uint32_t value);

private:
    // Under lock_: the line's level from the FIFO and the enables.
    void SetLevelLocked();

    InterruptLine& line_;
    mutable std::mutex lock_;
    std::deque<uint32_t> fifo_;
    bool overflow_ = false;
    uint32_t enables_ = 0;
};

} // namespace qvl::sim
