// Register banks of a 16C752-style UART channel.
#include "uart_16c752.h"

namespace qvl::sim {

uint8_t* Uart16c752::Bank(unsigned index)
{
    if (lcr == 0xBF) {
        uint8_t* enhanced[8] = {&dll, &dlm, &efr, &lcr, &xon1, &xon2, &xoff1, &xoff2};
        return enhanced[index & 7];
    }
    if ((lcr & 0x80) && index < 2) return index == 0 ? &dll : &dlm;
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

uint8_t Uart16c752::Read(unsigned index)
{
    if (lcr != 0xBF && !((lcr & 0x80) && index < 2)) {
        if (index == 2) return 0x01; // interrupt identification: nothing pending
        if (index == 5) return 0x60; // line status: transmitter empty
    }
    uint8_t* r = Bank(index);
    return r != nullptr ? *r : 0;
}

void Uart16c752::Write(unsigned index, uint8_t value)
{
    if (lcr != 0xBF && !((lcr & 0x80) && index < 2) && index == 2) {
        fcr = value;
        return;
    }
    if (uint8_t* r = Bank(index)) *r = value;
}

} // namespace qvl::sim
