// The first family's part of the update cycle: the order its boards' registers
// are written in, and the read-back of their status.
#pragma once

#include "base/qvd_records.h"

namespace qvd1 {

// Writes the images' words that changed in the boards' order (timers and
// look-up tables included), then flushes the register list.
eStat QVD_WriteRegistersFamily1(QvdChan* chan);
// Reads the board's and both channels' status words back into the records
// and maps them to the logical mirror.
eStat QVD_ReadBackFamily1(QvdChan* chan);

} // namespace qvd1
