// Register banks and FIFOs of a 16C752-style UART channel.
#include "uart_16c752.h"

namespace qvl::sim {

namespace {
// Models one 16C752-style UART channel as plain register fields plus two byte FIFOs. Bank maps a
// register index to a field by the line control value: 0xBF selects the enhanced bank, bit 7 the
// divisor latch, otherwise the general bank with TCR/TLR swapped in. Read and Write first check
// which bank applies, handle the FIFO and status indices themselves, then fall back to Bank. The
// far side calls Receive and TakeTransmit, and the txReady and overrun flags carry their effects
// to the identification and line-status reads that clear them.
constexpr uint8_t kRxInterrupt = 0x01; // interrupt enable bits
constexpr uint8_t kTxInterrupt = 0x02;
} // namespace

uint8_t* Uart16c752::Bank(unsigned index)
{
    // Line control 0xBF wins over bit 7: the enhanced bank maps all eight indices, with the
    // feature register at index 2.
    if (lcr == 0xBF) {
        uint8_t* enhanced[8] = {&dll, &dlm, &efr, &lcr, &xon1, &xon2, &xoff1, &xoff2};
        return enhanced[index & 7];
    }
    if ((lcr & 0x80) && index < 2) return index == 0 ? &dll : &dlm;
    // TCR and TLR replace indices 6 and 7 only while both feature bit 4 and modem-control bit 6
    // are set; otherwise index 6 has no field, and Read answers modem status there.
    bool tcrMode = (efr & 0x10) && (mcr & 0x40);
    switch (index & 7) {
    case 1:
        return &ier;
    case 3:
        return &lcr;
    case 4:
        return &mcr;
    case 6:
        return tcrMode ? &tcr : nullptr;
    case 7:
        return tcrMode ? &tlr : &spr;
    default:
        return nullptr;
    }
}

bool Uart16c752::InterruptPending() const
{
    return ((ier & kRxInterrupt) && !rx.empty()) || ((ier & kTxInterrupt) && txReady);
}

uint8_t Uart16c752::Read(unsigned index)
{
    uint8_t* r = Bank(index);
    if (lcr == 0xBF || ((lcr & 0x80) && index < 2)) return r != nullptr ? *r : 0;
    switch (index & 7) {
    case 0: {
        if (rx.empty()) return 0;
        uint8_t byte = rx.front();
        rx.pop_front();
        return byte;
    }
    case 2:
        if ((ier & kRxInterrupt) && !rx.empty()) return 0x04;
        if ((ier & kTxInterrupt) && txReady) {
            txReady = false; // read while it is the source: cleared
            return 0x02;
        }
        return 0x01;
    case 5: {
        // An empty transmit FIFO sets 0x60, both FIFO-empty and transmitter-idle, because no
        // separate shift register is modelled.
        uint8_t status = static_cast<uint8_t>((rx.empty() ? 0 : 0x01) | (overrun ? 0x02 : 0) | (tx.empty() ? 0x60 : 0));
        overrun = false;
        return status;
    }
    case 6:
        if (r == nullptr) return msr;
        break;
    case 7:
        if (r == &spr && (ier & kTxInterrupt)) return TxRoom() ? readyBit : 0x00;
        break;
    default:
        break;
    }
    return r != nullptr ? *r : 0;
}

void Uart16c752::Write(unsigned index, uint8_t value)
{
    bool general = lcr != 0xBF && !((lcr & 0x80) && index < 2);
    if (general && index == 0) {
        if (TxRoom()) tx.push_back(value);
        txReady = false;
        return;
    }
    if (general && index == 2) {
        fcr = value;
        if (value & 0x02) rx.clear();
        if (value & 0x04) tx.clear();
        return;
    }
    if (uint8_t* r = Bank(index)) *r = value;
}

bool Uart16c752::Receive(uint8_t byte)
{
    if (rx.size() >= kFifoBytes) {
        overrun = true;
        return false;
    }
    rx.push_back(byte);
    return true;
}

bool Uart16c752::TakeTransmit(uint8_t* byte)
{
    if (tx.empty()) return false;
    *byte = tx.front();
    tx.pop_front();
    if (tx.empty()) txReady = true; // the transmitter asks for more
    return true;
}

} // namespace qvl::sim
