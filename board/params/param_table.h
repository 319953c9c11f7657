// The parameter table of the first board family: for each identifier what a
// set stores, what a get returns and which values pass the checks.
#pragma once

#include "base/param_store.h"

// Value checks.
enum class QvdCheck : u8 {
    Unknown, // the checks do not know the identifier
    Enum,    // identifier + lo .. identifier + hi
    OnOff,   // QVL_ENABLE or QVL_DISABLE
    Length,  // not 0; 0x10000 and above only for line-scan camera types
    Offset,  // not negative; 0x10000 and above only for line-scan camera types
    Range,   // lo .. hi
    Values,  // one of the row's list
    NotZero,
    Any,
    Pointer, // writable over lo bytes
    Code,    // any non-null pointer (function pointers are never writable)
    CcLine,
    TtlLine,
    OptoLine,
    Signed, // (i32) lo .. (i32) hi
    MergeHandle,
};

// Where a set stores, or a get fetches, a value.
enum class QvdWhere : u8 {
    Chan,     // this channel's mirror
    ChanA,    // channel A's mirror
    ChanB,    // channel B's mirror
    Board,    // the board part
    ReadOnly, // set: 4
    NotImpl,  // 10
    None,     // 2 "Bad parameter"
    Special,  // a handler of its own
};

// How a value error names the value.
enum class QvdText : u8 { Hex, Decimal, OnOff, Pointer };

// Board words a row may name.
enum QvdBoardValue : u32 { BW_CAM_CLOCK_MAX, BW_CHAN_SYNC_MODE, BW_BUS_INFO };

struct QvdParamRow {
    eParam id;
    QvdCheck check;
    u32 lo;
    u32 hi;
    QvdWhere set;
    QvdWhere get;
    u32 word; // QvdLogWord, or QvdBoardValue for board rows
    QvdText text = QvdText::Hex;
    const char* name = nullptr;  // name in texts when not the name table's
    const u32* values = nullptr; // QvdCheck::Values, ended by 0
};

// The row of id, or null.
const QvdParamRow* QVD_ParamRow(eParam id);
// The name value texts use for a row.
const char* QVD_ParamTextName(const QvdParamRow& row);
