// The register banks of one channel of a 16C752-style dual UART, as the
// first-family boards carry it (registers 4 bytes apart). Line control 0xBF
// opens the enhanced bank (feature register at 2, XON1, XON2, XOFF1, XOFF2
// at 4..7), bit 7 of line control otherwise opens the divisor latch (0, 1);
// the transmission-control and trigger-level registers take the places of
// 6 and 7 of the general bank while feature bit 4 and modem-control bit 6
// are set.
//
// Each direction has a 64-byte FIFO; the line beyond them is the business
// of the board (UartLine, serial_peer.h). Outside banks 0xBF and the
// divisor latch:
//   0  read: the oldest received byte (receive buffer); write: a byte for
//      the transmit FIFO (dropped when it is full);
//   2  read: interrupt identification: 0x04 received data waiting (receive
//      interrupt enabled), else 0x02 the transmitter is ready (transmit
//      interrupt enabled; reading it here clears that indication), else
//      0x01 nothing pending; write: FIFO control (bits 1, 2 clear the
//      receive and transmit FIFOs);
//   5  read: line status: bit 0 data waiting, bit 1 overrun (cleared by the
//      read), bit 5 transmit FIFO empty, bit 6 transmitter idle;
//   6  read: modem status (bit 7 receive-line-signal detect, set by the
//      far side);
//   7  read: with the transmit interrupt enabled, the board's transmit-ready
//      status: the channel's own bit (bit 0 for channel A, bit 1 for B) set
//      while its transmit FIFO takes another byte; otherwise the scratch pad.
#pragma once

#include "device_io.h"

#include <cstdint>
#include <deque>

namespace qvl::sim {

struct QVL_PLAT_CXX Uart16c752 {
    uint8_t ier = 0, fcr = 0, lcr = 0, mcr = 0, spr = 0;
    uint8_t dll = 0, dlm = 0, efr = 0;
    uint8_t xon1 = 0, xon2 = 0, xoff1 = 0, xoff2 = 0;
    uint8_t tcr = 0, tlr = 0;
    uint8_t msr = 0;
    static constexpr size_t kFifoBytes = 64;
    std::deque<uint8_t> rx, tx;
    bool txReady = false; // the transmitter-ready indication
    bool overrun = false;
    uint8_t readyBit = 0x01; // the channel's transmit-ready bit (0x02 for channel B)

    uint8_t Read(unsigned index);
    void Write(unsigned index, uint8_t value);
    // Clears the registers and FIFOs; the modem status is the far side's,
    // the transmit-ready bit the board's wiring.
    void Reset()
    {
        uint8_t modem = msr, bit = readyBit;
        *this = Uart16c752{};
        msr = modem;
        readyBit = bit;
    }

    // The far side: a byte arrives (false, and an overrun, when the receive
    // FIFO is full); the line takes the oldest byte to send.
    bool Receive(uint8_t byte);
    bool TakeTransmit(uint8_t* byte);
    // Whether the UART asks for service (what identification would show).
    bool InterruptPending() const;
    bool TxRoom() const { return tx.size() < kFifoBytes; }

private:
    // The register that index reaches in the current bank, or null.
    uint8_t* Bank(unsigned index);
};

} // namespace qvl::sim
