// The first board family's serial driver, as devices of the simulated
// machine: one COM device for each COM port the registry gives a
// first-family board ("COM3" ...; channel A's UART is the board's first
// port, channel B's the second), answering the serial control requests
// (serial_ioctl.h) and ReadFile, WriteFile and FlushFileBuffers.
//
// Inner working (ours): a port is exclusive (a second open fails with
// ERROR_ACCESS_DENIED). While it is open the driver serves its board UART
// through the board's registers each time the UART's line says characters
// crossed (its transmit FIFO ran empty, a character arrived) and every
// millisecond of the platform clock for the time-outs: received bytes go
// into a 4096-byte input queue (later ones are lost, a queue overrun),
// waiting writes are fed into the UART's transmit FIFO when it is empty.
// The UART's own interrupt stays disabled.
//
// Reads follow the port's COMMTIMEOUTS:
// - interval MAXDWORD, both read totals 0: at once, with what has arrived;
// - interval MAXDWORD, multiplier MAXDWORD, 0 < constant < MAXDWORD: at
//   once when a byte is waiting, else at the first byte or after constant;
// - otherwise: when all bytes asked for have arrived, when the total
//   (multiplier x bytes + constant, 0 for none) has passed since the
//   request, or when an interval (other than 0) passes after a byte without
//   another; a read that ends early returns what arrived, with success.
// Writes complete when their last byte is in the UART, or with what was
// handed over when the write total (multiplier x bytes + constant, 0 for
// none) passes; FlushFileBuffers waits until the transmitter is idle.
// Handshake settings are kept and read back but not enforced.
#pragma once

namespace qvl::sim {
class Machine;
}

namespace qvl::qvlser {

// The driver's entry in the machine's boot list.
void Load(sim::Machine& machine);
void Unload(sim::Machine& machine);

} // namespace qvl::qvlser
