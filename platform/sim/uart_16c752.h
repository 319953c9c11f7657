// The register banks of one channel of a 16C752-style dual UART, as the
// first-family boards carry it (registers 4 bytes apart). Line control 0xBF
// opens the enhanced bank (feature register at 2, XON1, XON2, XOFF1, XOFF2
// at 4..7), bit 7 of line control otherwise opens the divisor latch (0, 1);
// the transmission-control and trigger-level registers take the places of
// 6 and 7 of the general bank while feature bit 4 and modem-control bit 6
// are set. Only the registers are modelled, not the serial line.
#pragma once

#include "device_io.h"

#include <cstdint>

namespace qvl::sim {

struct QVL_PLAT_CXX Uart16c752 {
    uint8_t ier = 0, fcr = 0, lcr = 0, mcr = 0, spr = 0;
    uint8_t dll = 0, dlm = 0, efr = 0;
    uint8_t xon1 = 0, xon2 = 0, xoff1 = 0, xoff2 = 0;
    uint8_t tcr = 0, tlr = 0;

    uint8_t Read(unsigned index);
    void Write(unsigned index, uint8_t value);
    void Reset() { *this = Uart16c752{}; }

private:
    // The register that index reaches in the current bank, or null.
    uint8_t* Bank(unsigned index);
};

} // namespace qvl::sim
