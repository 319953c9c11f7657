// Converters between an I/O-line parameter value (line mode in bits 27..24,
// line mask below) and the per-line mode words of a channel.
#pragma once

#include "qvl.h"

eStat QVD_IoMethodGet(const u32* lineModes, u32* value, u32 allLines, u32 lineCount);
eStat QVD_IoMethodSet(u32* lineModes, u32 value, u32 lineCount);
