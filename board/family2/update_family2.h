// The second family's part of the update cycle: its write order (with the
// CoaXPress set-up of the CoaXPress build inside it), what the images lose
// after the writes, and its read-back.
#pragma once

#include "base/qvd_records.h"

namespace qvd2 {

// Writes the channel's image words that changed, in the family's order,
// then flushes. The CoaXPress set-up runs when its select words changed; a
// failed set-up sets its mode back to automatic and the writes go on.
eStat QVD_WriteRegistersFamily2(QvdChan* channel);
// The one-shot power-over-CoaXPress trip reset drops from the image; with
// the PCB revision flag the force-on bit comes back.
void QVD_AfterWritesFamily2(QvdChan* channel);
// The board's firmware version and PCI Express link words.
eStat QVD_ReadBoardWords(QvdChan* channel);
// The read-back phase: the board words, the CoaXPress links (CoaXPress
// build), each channel's engine status; then both channels' read-back
// words are converted.
eStat QVD_ReadBackFamily2(QvdChan* channel);

} // namespace qvd2
