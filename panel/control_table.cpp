// A page's table of controls: data exchange, notifications, and the apply
// and refresh of the rows with a board parameter.
#include "control_table.h"

#include "qvl_page.h"

#include <vector>

namespace {

// The field of a Uint row read as a UINT. The row's field must point at a UINT, or the read is
// undefined.
UINT& UintField(const tQvwControl& row) { return *static_cast<UINT*>(row.field); }

// Turns a row's field into its board value and writes it. A combo hands its row index to the page;
// Int is cast, so -1 goes out as 0xFFFFFFFF; Uint goes as is; Check maps a ticked field to on and
// a clear one to off. Success means the set returned QVL_OK.
bool Write(CQvlPage& page, hQvl camera, const tQvwControl& row)
{
    u32 value = 0;
    switch (row.kind) {
    case QvwKind::Combo:
        // The page turns the selected row into its item data and sets the parameter itself; 0 from
        // the page is success.
        return page.ApplyComboParam(camera, row.id, row.param, (u32)QvwIntField(row)) == 0;
    case QvwKind::Int:
        value = (u32)QvwIntField(row);
        break;
    case QvwKind::Uint:
        value = UintField(row);
        break;
    case QvwKind::Check:
        // Any nonzero field counts as ticked, not just 1.
        value = QvwIntField(row) ? row.on : row.off;
        break;
    case QvwKind::Text:
    case QvwKind::Radio:
    case QvwKind::Button:
        // These kinds have no board value, so a table row of one of them that carries a param
        // fails the whole write at that row.
        return false;
    }
    return QVL_ParameterSet(camera, row.param, &value) == QVL_OK;
}

// A row's board value: for a combo the row carrying it.
bool Fetch(CQvlPage& page, hQvl camera, const tQvwControl& row, u32* value)
{
    // For a combo, value receives the row the page selected for the board value, not the board
    // value itself.
    if (row.kind == QvwKind::Combo) return page.SelectComboByParam(camera, row.id, row.param, value) == 0;
    if (row.kind == QvwKind::Text || row.kind == QvwKind::Radio || row.kind == QvwKind::Button) return false;
    return QVL_ParameterGet(camera, row.param, value) == QVL_OK;
}

// Reverses Write's mapping. A Check field is 1 only when the value equals on exactly: with on = 1
// and off = 0, a board value of 2 reads back as clear.
void Store(const tQvwControl& row, u32 value)
{
    if (row.kind == QvwKind::Uint)
        UintField(row) = value;
    else if (row.kind == QvwKind::Check)
        QvwIntField(row) = value == row.on ? 1 : 0;
    else
        QvwIntField(row) = (int)value;
}

// The field changes only when Fetch succeeded.
bool Read(CQvlPage& page, hQvl camera, const tQvwControl& row)
{
    u32 value = 0;
    if (!Fetch(page, camera, row, &value)) return false;
    Store(row, value);
    return true;
}

// rangedWhile is read at each exchange, so the range check can be switched on and off after the
// table is built.
bool Checked(const tQvwControl& row) { return row.ranged && (row.rangedWhile == nullptr || *row.rangedWhile); }

// DDX_Text moves the field in both directions. The DDV check takes effect only when the dialog is
// read back, and min and max are narrowed from long long to int or UINT.
void ExchangeNumber(CDataExchange* dx, const tQvwControl& row)
{
    if (row.kind == QvwKind::Int) {
        DDX_Text(dx, row.id, QvwIntField(row));
        if (Checked(row)) DDV_MinMaxInt(dx, QvwIntField(row), (int)row.min, (int)row.max);
    } else {
        DDX_Text(dx, row.id, UintField(row));
        if (Checked(row)) DDV_MinMaxUInt(dx, UintField(row), (UINT)row.min, (UINT)row.max);
    }
}

// The notification of a change by the user for each kind.
UINT ChangeCode(QvwKind kind)
{
    // Combos report a change as CBN_SELCHANGE and buttons as BN_CLICKED. The edit kinds fall out
    // of the switch to EN_CHANGE.
    switch (kind) {
    case QvwKind::Combo:
        return CBN_SELCHANGE;
    case QvwKind::Check:
    case QvwKind::Radio:
    case QvwKind::Button:
        return BN_CLICKED;
    case QvwKind::Int:
    case QvwKind::Uint:
    case QvwKind::Text:
        break;
    }
    return EN_CHANGE;
}

bool IsEdit(QvwKind kind) { return kind == QvwKind::Int || kind == QvwKind::Uint || kind == QvwKind::Text; }

} // namespace

// Rows are exchanged in table order. shownOnly rows are skipped only on the read-back pass, so
// their fields keep the values they had.
void QvwExchangeControls(CDataExchange* dx, tQvwControls controls)
{
    for (const tQvwControl& row : controls) {
        if (row.shownOnly && dx->m_bSaveAndValidate) continue;
        switch (row.kind) {
        case QvwKind::Combo:
            // The selected index is exchanged, not the item data; with no selection this is -1.
            DDX_CBIndex(dx, row.id, QvwIntField(row));
            break;
        case QvwKind::Int:
        case QvwKind::Uint:
            ExchangeNumber(dx, row);
            break;
        case QvwKind::Text:
            // A Text row without a field is not exchanged; the page reads that edit itself.
            if (row.field != nullptr) DDX_Text(dx, row.id, *static_cast<CString*>(row.field));
            break;
        case QvwKind::Check:
            DDX_Check(dx, row.id, QvwIntField(row));
            break;
        case QvwKind::Radio:
            // DDX_Radio takes the group's first button id, which is the row's id.
            DDX_Radio(dx, row.id, QvwIntField(row));
            break;
        case QvwKind::Button:
            break;
        }
    }
}

// The first matching row in table order wins. Radio row 1001..1003 matches id 1001 on the first
// test, and 1002 or 1003 on the range test.
const tQvwControl* QvwRowOf(tQvwControls controls, int id)
{
    for (const tQvwControl& row : controls) {
        if (row.id == id) return &row;
        if (row.kind == QvwKind::Radio && id > row.id && id <= row.last) return &row;
    }
    return nullptr;
}

QvwNotice QvwNoticeOf(const tQvwControl& row, UINT code)
{
    bool const change = code == ChangeCode(row.kind);
    // A handler is checked before notifies, so a quiet row that has a handler still reaches it.
    if (row.handler != nullptr) return change ? QvwNotice::Handled : QvwNotice::None;
    if (!row.notifies || row.kind == QvwKind::Button) return QvwNotice::None;
    if (IsEdit(row.kind)) {
        // Leaving an edit counts as Changed even when its text did not change.
        if (code == EN_KILLFOCUS) return QvwNotice::Changed;
        return change ? QvwNotice::Edited : QvwNotice::None;
    }
    return change ? QvwNotice::Changed : QvwNotice::None;
}

bool QvwWriteRows(CQvlPage& page, hQvl camera, tQvwControls controls)
{
    for (const tQvwControl& row : controls)
        if (row.param != kQvwNoParam && !Write(page, camera, row)) return false;
    return true;
}

bool QvwReadRows(CQvlPage& page, hQvl camera, tQvwControls controls)
{
    // One slot per row, unused for rows without a param. Nothing is stored until every fetch has
    // succeeded, so a failure leaves every field untouched.
    std::vector<u32> values(controls.size());
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i].param != kQvwNoParam && !Fetch(page, camera, controls[i], &values[i])) return false;
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i].param != kQvwNoParam) Store(controls[i], values[i]);
    return true;
}

bool QvwAcquisitionActive(CQvlPage& page)
{
    return page.m_owner != nullptr && page.m_owner->GetInit() && page.m_owner->GetAcq();
}

LRESULT QvwApplyRows(CQvlPage& page, tQvwControls controls)
{
    // The controls are updated even when nothing is written.
    if (!QvwAcquisitionActive(page)) {
        page.UpdateControls(0, 0);
        return -1;
    }
    // A refused write returns before ShowFields and UpdateControls.
    if (!QvwWriteRows(page, page.m_owner->GetCameraHandle(), controls)) return -1;
    page.ShowFields();
    page.UpdateControls(0, 0);
    return 0;
}

LRESULT QvwRefreshRows(CQvlPage& page, tQvwControls controls)
{
    if (!QvwAcquisitionActive(page)) {
        page.UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = page.m_owner->GetCameraHandle();
    for (const tQvwControl& row : controls)
        if (row.param != kQvwNoParam && !Read(page, camera, row)) return -1;
    page.ShowFields();
    page.UpdateControls(0, 0);
    return 0;
}
