// A page's table of controls, one row each: the control's kind and id, the
// field it shows, the combo rows it is filled with and the board parameter
// it stands for. The page base derives from the table the notifications a
// change sends (a change marks Apply pending, or goes to the page's own
// handler), the data exchange, the filling of the combo boxes and the apply
// and refresh of board parameters.
#pragma once

#include "qvl_sheet.h"
#include "value_words.h"

#include <cstddef>
#include <span>
#include <type_traits>

class CQvlPage;

enum class QvwKind : u8 {
    Combo,  // a drop list; field: int row; board value: the item data of the row
    Int,    // a number edit; field: int
    Uint,   // a number edit; field: UINT
    Text,   // a text edit; field: CString, or none (the page reads the edit itself); no board parameter
    Check,  // a check box; field: int 0 or 1; board value: on or off
    Radio,  // a radio group, ids id .. last; field: int, the checked button's place (-1 none); no board parameter
    Button, // a push button; no field; its clicks go to the row's handler
};

// A page's own handler of a control's changes, given the control's id.
using tQvwHandler = void (*)(CQvlPage& page, UINT id);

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
    int last = 0;                       // Radio: the id of the group's last button
    bool shownOnly = false;             // exchanged into the dialog only, never read back
    bool ranged = false;                // Int, Uint: a value read outside min .. max fails the exchange
    const bool* rangedWhile = nullptr;  // ranged: checked only while this is true (null: always)
    long long min = 0;
    long long max = 0;
    tQvwHandler handler = nullptr; // takes the control's changes instead of the page base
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
// An edit the page reads itself: no field, no data exchange.
constexpr tQvwControl QvwEdit(int id) { return {QvwKind::Text, id, nullptr}; }
constexpr tQvwControl QvwCheck(int id, int& ticked, u32 param = kQvwNoParam, u32 on = QVL_ENABLE, u32 off = QVL_DISABLE)
{
    return {QvwKind::Check, id, &ticked, nullptr, param, on, off};
}
// The buttons first .. last of a radio group.
constexpr tQvwControl QvwRadio(int first, int last, int& index)
{
    tQvwControl control{QvwKind::Radio, first, &index};
    control.last = last;
    return control;
}
constexpr tQvwControl QvwButton(int id) { return {QvwKind::Button, id, nullptr}; }
// A control whose changes do not mark Apply pending (read when the page
// exchanges its data).
constexpr tQvwControl QvwQuiet(tQvwControl control)
{
    control.notifies = false;
    return control;
}
// A control the page shows and never reads back.
constexpr tQvwControl QvwShown(tQvwControl control)
{
    control.shownOnly = true;
    return control;
}
// A number edit whose value read must lie in min .. max (a message box and a
// failed exchange otherwise), always or only while *checking is true.
constexpr tQvwControl QvwRanged(tQvwControl control, long long min, long long max, const bool* checking = nullptr)
{
    control.ranged = true;
    control.rangedWhile = checking;
    control.min = min;
    control.max = max;
    return control;
}

// The class of a member function.
template <class T> struct QvwMemberClass;
template <class Page, class R, class... A> struct QvwMemberClass<R (Page::*)(A...)> {
    using type = Page;
};

// Calls a page's member function, given the control's id when it takes one.
template <auto Handler> void QvwCallHandler(CQvlPage& page, UINT id)
{
    auto& self = static_cast<typename QvwMemberClass<decltype(Handler)>::type&>(page);
    if constexpr (std::is_invocable_v<decltype(Handler), decltype(self), UINT>)
        (self.*Handler)(id);
    else
        (self.*Handler)();
}

// A control whose changes go to the page's own member function (void, with
// the control's id or without): a click of a button, check box or radio
// button, a combo's new selection, an edit's changed text. The page base
// then does nothing more with them; an edit left is not a change here.
template <auto Handler> constexpr tQvwControl QvwOn(tQvwControl control)
{
    control.handler = &QvwCallHandler<Handler>;
    return control;
}

using tQvwControls = std::span<const tQvwControl>;

// The field of a Combo, Int or Check row.
inline int& QvwIntField(const tQvwControl& row) { return *static_cast<int*>(row.field); }

// The data exchange of every row, in table order.
void QvwExchangeControls(CDataExchange* dx, tQvwControls controls);

// The row of a control id (a radio group's row for each of its buttons), or
// null.
const tQvwControl* QvwRowOf(tQvwControls controls, int id);

// What a notification from a row's control means to its page.
enum class QvwNotice : u8 {
    None,    // not a change the table knows
    Changed, // a selection, a click or an edit left: the fields are read again
    Edited,  // an edit's text changed while the user types
    Handled, // a change for the row's handler
};
QvwNotice QvwNoticeOf(const tQvwControl& row, UINT code);

// Whether the owner has a camera open on a channel with acquisition: the
// condition of every acquisition page.
bool QvwAcquisitionActive(CQvlPage& page);

// Writes the rows with a board parameter in order; false at the first
// refused write (later rows unwritten).
bool QvwWriteRows(CQvlPage& page, hQvl camera, tQvwControls controls);

// Reads the rows with a board parameter in order (a combo takes the last row
// carrying the value); the fields take what was read only when every read
// succeeded and every combo value has its row. False otherwise, the fields
// untouched.
bool QvwReadRows(CQvlPage& page, hQvl camera, tQvwControls controls);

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
