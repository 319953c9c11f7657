// The clock of the tests that wait for a camera's frames: a ticking clock
// (clock_ticker.h) that steps, one frame period of the test box's camera at
// a time, only once the machine has settled: every interrupt raised so far
// has been serviced, and every listener (the event thread of an open board)
// has its event request kept at the driver again, so it has handed every
// event it took to the library. A wait on the platform clock that outlasts a
// step and the camera's frame period therefore sees the frame, on any
// machine.
#pragma once

#include <memory>

#include "clock_ticker.h"
#include "device_io.h"
#include "sim/machine.h"

namespace selftest {

class SettledClock : public qvltest::ClockTicker {
public:
    // listeners: the event requests kept at the drivers when nothing is
    // delivered (one for each open board).
    explicit SettledClock(size_t listeners) : ClockTicker(Settler(qvl::sim::Current(), listeners)) { }

private:
    static Settled Settler(std::shared_ptr<qvl::sim::Machine> machine, size_t listeners)
    {
        return [machine, listeners] {
            if (machine) machine->DrainInterrupts();
            return qvl::dev::KeptRequestCount() >= listeners;
        };
    }
};

} // namespace selftest
