// The board identifier a build of the library serves (0x0310, 0x03F0, ...).
// Defined once per library target (board/variant/board_id.cpp).
#pragma once

#include "qvl.h"

extern const u32 g_dwQvdBoardId;

// The operation table this build hands out (QVD_Entry): the first family's
// or the second family's.
const void* QVD_BuildOperationTable();
