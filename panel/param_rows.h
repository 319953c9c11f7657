// The controls of a page bound to board parameters, one row each: how the
// page's apply writes them and its refresh reads them back, in the order of
// the rows.
#pragma once

#include "qvl_page.h"

#include <cstddef>

enum class QvwBind : u8 {
    Combo, // the item data of the selected row; field: int row
    Int,   // a signed edit; field: int
    Uint,  // an unsigned edit; field: UINT
    Check, // a check box; field: int 0 or 1, written as on or off
};

struct tQvwParamRow {
    QvwBind kind;
    int controlId;
    u32 param;
    void* field;
    u32 on = 0;  // Check: the value of a ticked box (read back: ticked exactly when equal)
    u32 off = 0; // Check: the value of a clear box
};

// Whether the owner has a camera open on a channel with acquisition: the
// condition of every acquisition page.
bool QvwAcquisitionActive(CQvlPage& page);

// A page's apply: without an acquisition channel the controls are updated
// and the result is -1; otherwise the rows are written in order, the first
// refused write ending the apply with -1 (later rows unwritten, the dialog
// untouched); after the last, the fields go into the dialog, the controls
// are updated and the result is 0.
LRESULT QvwApplyRows(CQvlPage& page, const tQvwParamRow* rows, size_t count);

// A page's refresh: without an acquisition channel the controls are updated
// and the result is -1; otherwise the rows are read in order into their
// fields (a combo takes the last row carrying the value). A failed read, or
// a value no combo row carries, ends the refresh with -1: the fields read so
// far keep their values, the dialog is not rewritten. After the last row
// the fields go into the dialog, the controls are updated and the result is
// 0.
LRESULT QvwRefreshRows(CQvlPage& page, const tQvwParamRow* rows, size_t count);

template <size_t N> LRESULT QvwApplyRows(CQvlPage& page, const tQvwParamRow (&rows)[N])
{
    return QvwApplyRows(page, rows, N);
}
template <size_t N> LRESULT QvwRefreshRows(CQvlPage& page, const tQvwParamRow (&rows)[N])
{
    return QvwRefreshRows(page, rows, N);
}
