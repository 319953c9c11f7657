// The baseboard registers the acquisition driver touches itself (the board
// library programs everything else through the register requests).
#pragma once

#include "kvrdma.h"

namespace kvrdma_regs {

// Type-1 baseboard.
inline constexpr ULONG kQuorvelStatus = 0x000;                   // pending events
inline constexpr ULONG kQuorvelAcknowledge = 0x004;              // a 1 clears that event
inline constexpr ULONG kQuorvelEngine[2] = {0x280004, 0x280104}; // each channel's DMA engine

// Type-2 baseboard. The event block's first word is the event enables when
// written and the head of the event FIFO when read.
inline constexpr ULONG kKestraneEngine[2] = {0x40000, 0x40100}; // each channel's acquisition engine
inline constexpr ULONG kKestraneEventBlock = 0x1000;
inline constexpr ULONG kKestraneEventEnables = kKestraneEventBlock;
inline constexpr ULONG kKestraneFifo = kKestraneEventBlock;
inline constexpr ULONG kKestraneCount = kKestraneEventBlock + 0x10; // entries waiting in the FIFO

} // namespace kvrdma_regs
