// The board types of both families (board_types.def): the first family's
// board table and the second family's board-type words, shared by the board
// libraries and the core library.
#pragma once

#include "qvl.h"

struct QvdBoardTableRow {
    u16 wSubsystemId;
    const char* pszName; // null ends the table
    u32 dwBoardType;
};

// The first family: 22 rows and the end row, in the order the generic open
// probes them. The first QVD_BOARD_OPEN_ROWS rows are the words open accepts.
extern const QvdBoardTableRow QvdBoardTable[];
extern const u32 QVD_BOARD_OPEN_ROWS;

// The second family: one row per board-type word (pszName is the model), and
// the end row.
extern const QvdBoardTableRow QvdBoardTableFamily2[];
