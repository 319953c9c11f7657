// The first board family's older kernel driver, as a device of the
// simulated machine: "\\.\qvl%u" for each first-family board (numbered in
// the order of the machine file), answering the device-I/O protocol of the
// board libraries.
//
// Inner working (ours): control codes run one at a time per device; the
// claim belongs to a file object and ends with it, together with every lock
// made through it; interrupts are taken from the board's interrupt status
// register (0x000, acknowledged by writing the value to 0x004) into an event
// ring of 1024 entries, and one parked event request at a time takes them.
// A board event that finds the ring full turns the newest word into the
// lost-event report, every bit set; a software event is refused instead.
#pragma once

#include <cstdint>

namespace qvl::sim {
class Machine;
}

namespace qvl::qvldrv {

// The driver's entry in the machine's boot list: Load adds a device for each
// first-family board, Unload removes them.
void Load(sim::Machine& machine);
void Unload(sim::Machine& machine);

constexpr uint32_t kDriverVersion = 0x02000000;
constexpr uint32_t kEventRingSize = 1024;
constexpr uint32_t kLostEvents = 0xFFFFFFFF;

} // namespace qvl::qvldrv
