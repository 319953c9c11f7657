// A page's table of controls: data exchange, notifications, and the apply
// and refresh of the rows with a board parameter.
#include "control_table.h"

#include "qvl_page.h"

namespace {

UINT& UintField(const tQvwControl& row) { return *static_cast<UINT*>(row.field); }

bool Write(CQvlPage& page, hQvl camera, const tQvwControl& row)
{
    u32 value = 0;
    switch (row.kind) {
    case QvwKind::Combo:
        return page.ApplyComboParam(camera, row.id, row.param, (u32)QvwIntField(row)) == 0;
    case QvwKind::Int:
        value = (u32)QvwIntField(row);
        break;
    case QvwKind::Uint:
        value = UintField(row);
        break;
    case QvwKind::Check:
        value = QvwIntField(row) ? row.on : row.off;
        break;
    case QvwKind::Text:
        return false;
    }
    return QVL_ParameterSet(camera, row.param, &value) == QVL_OK;
}

bool Read(CQvlPage& page, hQvl camera, const tQvwControl& row)
{
    if (row.kind == QvwKind::Combo) {
        u32 selected = 0;
        if (page.SelectComboByParam(camera, row.id, row.param, &selected) != 0) return false;
        QvwIntField(row) = (int)selected;
        return true;
    }
    if (row.kind == QvwKind::Text) return false;
    u32 value = 0;
    if (QVL_ParameterGet(camera, row.param, &value) != QVL_OK) return false;
    if (row.kind == QvwKind::Uint)
        UintField(row) = value;
    else if (row.kind == QvwKind::Check)
        QvwIntField(row) = value == row.on ? 1 : 0;
    else
        QvwIntField(row) = (int)value;
    return true;
}

} // namespace

void QvwExchangeControls(CDataExchange* dx, tQvwControls controls)
{
    for (const tQvwControl& row : controls) {
        switch (row.kind) {
        case QvwKind::Combo:
            DDX_CBIndex(dx, row.id, QvwIntField(row));
            break;
        case QvwKind::Int:
            DDX_Text(dx, row.id, QvwIntField(row));
            break;
        case QvwKind::Uint:
            DDX_Text(dx, row.id, UintField(row));
            break;
        case QvwKind::Text:
            DDX_Text(dx, row.id, *static_cast<CString*>(row.field));
            break;
        case QvwKind::Check:
            DDX_Check(dx, row.id, QvwIntField(row));
            break;
        }
    }
}

QvwNotice QvwNoticeOf(tQvwControls controls, int id, UINT code)
{
    for (const tQvwControl& row : controls) {
        if (row.id != id || !row.notifies) continue;
        switch (row.kind) {
        case QvwKind::Combo:
            return code == CBN_SELCHANGE ? QvwNotice::Changed : QvwNotice::None;
        case QvwKind::Check:
            return code == BN_CLICKED ? QvwNotice::Changed : QvwNotice::None;
        case QvwKind::Int:
        case QvwKind::Uint:
        case QvwKind::Text:
            if (code == EN_KILLFOCUS) return QvwNotice::Changed;
            return code == EN_CHANGE ? QvwNotice::Edited : QvwNotice::None;
        }
    }
    return QvwNotice::None;
}

bool QvwWriteRows(CQvlPage& page, hQvl camera, tQvwControls controls)
{
    for (const tQvwControl& row : controls)
        if (row.param != kQvwNoParam && !Write(page, camera, row)) return false;
    return true;
}

bool QvwAcquisitionActive(CQvlPage& page)
{
    return page.m_owner != nullptr && page.m_owner->GetInit() && page.m_owner->GetAcq();
}

LRESULT QvwApplyRows(CQvlPage& page, tQvwControls controls)
{
    if (!QvwAcquisitionActive(page)) {
        page.UpdateControls(0, 0);
        return -1;
    }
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
