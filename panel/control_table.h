// A page's table of controls, one row each: the control's kind and id, the
// field it shows, the combo rows it is filled with and the board parameter
// it stands for. The page base derives from the table the notifications a
// change sends (a change marks Apply pending), the data exchange, the
// filling of the combo boxes and the apply and refresh of board parameters.
#pragma once

#include "qvl_sheet.h"
#include "value_words.h"

#include <cstddef>
#include <span>

class CQvlPage;

enum class QvwKind : u8 {
    Combo, // a drop list; field: int row; board value: the item data of the row
    Int,   // a number edit; field: int
    Uint,  // a number edit; field: UINT
    Text,  // a text edit; field: CString; no board parameter
    Check, // a check box; field: int 0 or 1; board value: on or off
};

// The parameter of a control that shows no board parameter.
inline constexpr u32 kQvwNoParam = 0;

struct tQvwControl {
    QvwKind kind;
    int id;
    void* field;
    const tQvwComboRow* rows = nullptr; // Combo: filled in when the page is made
    u32 param = kQvwNoParam;            // written by apply and read by refresh, in table order
    u32 on = 0;                         // Check: the value of a ticked box (read back: ticked exactly when equal)
    u32 off = 0;                        // Check: the value of a clear box
    bool notifies = true;               // a user's change marks Apply pending
};

constexpr tQvwControl QvwCombo(int id, int& row, const tQvwComboRow* rows, u32 param = kQvwNoParam)
{
    return {QvwKind::Combo, id, &row, rows, param};
}
constexpr tQvwControl QvwEdit(int id, int& value, u32 param = kQvwNoParam)
{
    return {QvwKind::Int, id, &value, nullptr, param};
}
constexpr tQvwControl QvwEdit(int id, UINT& value, u32 param = kQvwNoParam)
{
    return {QvwKind::Uint, id, &value, nullptr, param};
}
inline tQvwControl QvwEdit(int id, CString& text) { return {QvwKind::Text, id, &text}; }
constexpr tQvwControl QvwCheck(int id, int& ticked, u32 param = kQvwNoParam, u32 on = QVL_ENABLE, u32 off = QVL_DISABLE)
{
    return {QvwKind::Check, id, &ticked, nullptr, param, on, off};
}
// A control whose changes do not mark Apply pending (read when the page
// exchanges its data).
constexpr tQvwControl QvwQuiet(tQvwControl control)
{
    control.notifies = false;
    return control;
}

using tQvwControls = std::span<const tQvwControl>;

// The field of a Combo, Int or Check row.
inline int& QvwIntField(const tQvwControl& row) { return *static_cast<int*>(row.field); }

// The data exchange of every row, in table order.
void QvwExchangeControls(CDataExchange* dx, tQvwControls controls);

// What a notification from a control means to its page.
enum class QvwNotice : u8 {
    None,    // not a change the table knows
    Changed, // a selection, a click or an edit left: the fields are read again
    Edited,  // an edit's text changed while the user types
};
QvwNotice QvwNoticeOf(tQvwControls controls, int id, UINT code);

// Whether the owner has a camera open on a channel with acquisition: the
// condition of every acquisition page.
bool QvwAcquisitionActive(CQvlPage& page);

// Writes the rows with a board parameter in order; false at the first
// refused write (later rows unwritten).
bool QvwWriteRows(CQvlPage& page, hQvl camera, tQvwControls controls);

// A page's apply: without an acquisition channel the controls are updated
// and the result is -1; otherwise the rows with a board parameter are
// written in order, the first refused write ending the apply with -1 (later
// rows unwritten, the dialog untouched); after the last, the fields go into
// the dialog, the controls are updated and the result is 0.
LRESULT QvwApplyRows(CQvlPage& page, tQvwControls controls);

// A page's refresh: without an acquisition channel the controls are updated
// and the result is -1; otherwise the rows with a board parameter are read
// in order into their fields (a combo takes the last row carrying the
// value). A failed read, or a value no combo row carries, ends the refresh
// with -1: the fields read so far keep their values, the dialog is not
// rewritten. After the last row the fields go into the dialog, the controls
// are updated and the result is 0.
LRESULT QvwRefreshRows(CQvlPage& page, tQvwControls controls);
