// The serial UART of a second-family board (one per Camera Link channel),
// a block of the board's FPGA reached through its bus child's window.
//
// 32-bit registers:
//   0x00 write: a character for the transmit FIFO (dropped, and the
//        transmit overrun bit set, when the FIFO is full)
//   0x04 read: the oldest receive entry: bits 0-7 the character, bit 8
//        break, bit 9 framing error, bit 10 parity error (0 when empty)
//   0x08 write: interrupt control: bit 0 transmit empty, bit 1 receive
//        data, bit 2 transmit half, bit 15 global enable
//   0x0C read: interrupt status: bits 0-2 the three causes asserted (the
//        condition and its enable), bits 16-18 the conditions themselves
//   0x10 write: control: bits 0-1 word length (5 + n bits), bit 4 parity
//        (kind in bits 2-3: odd, even, mark, space), bit 5 one and a half
//        and bit 6 two stop bits; bits 8 and 9 are pulsed with the FIFO
//        resets and do nothing here; bit 29 empties the transmit FIFO, bit
//        30 the receive FIFO; bit 31 holds the UART in reset (FIFOs empty,
//        the line stopped) until a control word without it is written
//   0x14 read: FIFO status: bits 0-7 free transmit places, bit 15 transmit
//        overrun (clears when read), bits 16-23 receive entries waiting;
//        bit 31, receive overrun, stays clear: the line loses nothing
//   0x18 write: baud divisor: rate = 250 MHz / (16 x divisor)
// Each FIFO holds 255 entries. The line moves characters each way at the
// programmed rate and frame (start, data, parity and stop bits), each in its
// own time on the platform clock (uart_timing.h): what has left and arrived
// is worked out when a register is read or written, and the interrupt is
// raised at the time its cause comes; the line is stopped while the divisor
// is 0 or the UART is held in reset. The camera's serial peer
// (serial_peer.h) is on the far side; it holds its characters while the
// receive FIFO is full, so the line loses none.
//
// The interrupt line is raised once per new cause: an asserted bit that was
// not asserted before (an enable written, the transmit FIFO running empty
// or down to half) or entries arriving while receive data is asserted.
//
// Error injection: entries with error bits (or a break) queued on the line
// ahead of the peer's output.
#pragma once

#include "pci.h"
#include "serial_peer.h"
#include "uart_timing.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace qvl::sim {

class QVL_PLAT_CXX UartFamily2 {
public:
    static constexpr uint32_t kClockHz = 250000000;
    static constexpr size_t kFifoDepth = 255;
    static constexpr uint32_t kRegisterSpan = 0x1C;
    static constexpr uint16_t kBreak = 0x100, kFraming = 0x200, kParity = 0x400;

    // peer: whether a camera answers on the far side.
    UartFamily2(InterruptLine& line, bool peer);
    ~UartFamily2();
    UartFamily2(const UartFamily2&) = delete;
    UartFamily2& operator=(const UartFamily2&) = delete;

    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);
    // Stops the line's clock: nothing moves afterwards.
    void Stop();
    // The function has gone from the bus (surprise removal): reads give all
    // ones, writes are dropped, the line stops and raises nothing.
    void Remove();

    SerialPeer& Peer() { return peer_; }
    // Entries (character | kBreak, kFraming, kParity) arriving after what
    // the line already carries, at the line's rate.
    void InjectReceive(const std::vector<uint16_t>& entries);
    // Nothing waits to cross towards the host (the peer's and injected
    // characters) and the receive FIFO is empty: the driver has read all.
    bool ReceiveDrained();
    // The programmed rate (0 while stopped) and the bits of one character.
    uint32_t BaudRate();
    uint32_t BitsPerCharacter();
    // Control words written with the FIFO-reset pulses, and the last control
    // word written (for tests).
    unsigned ResetPulses();
    uint32_t ControlWord();

private:
    // Lock held: moves what the line carried by now; the entries received.
    size_t Carry(uint64_t now);
    // Lock held: the line's time after a change of rate or frame.
    void Retime(uint64_t now);
    // Lock held: asks for the next call when something is due.
    void PlanNext();
    // The line's due call, or the far side has begun sending (incoming).
    void Due(bool incoming);
    // Lock held: the interrupt status, and whether a raise is due.
    uint32_t Status() const;
    bool TakeRaise(bool received);
    void RaiseIf(bool raise);
    bool Sending();

    InterruptLine& line_;
    bool hasPeer_;
    SerialPeer peer_;
    std::atomic<bool> removed_{false};

    std::mutex lock_;
    std::deque<uint8_t> tx_;
    std::deque<uint16_t> rx_;
    std::deque<uint16_t> injected_;
    uint32_t intControl_ = 0;
    uint32_t control_ = 0x80000000u;
    uint32_t divisor_ = 0;
    bool txOverrun_ = false;
    uint32_t asserted_ = 0; // what the last check saw
    unsigned pulses_ = 0;
    LineTiming timing_; // last: it goes first
};

} // namespace qvl::sim
