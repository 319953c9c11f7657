// Apply and refresh of a page's parameter rows.
#include "param_rows.h"

namespace {

// The row's kind decides which of these reads field, so field must point to an int for Combo, Int
// and Check rows and to a UINT for Uint rows.
int& IntField(const tQvwParamRow& row) { return *static_cast<int*>(row.field); }
UINT& UintField(const tQvwParamRow& row) { return *static_cast<UINT*>(row.field); }

bool Write(CQvlPage& page, hQvl camera, const tQvwParamRow& row)
{
    u32 value = 0;
    switch (row.kind) {
    case QvwBind::Combo:
        // A combo row is written by the page's combo helper from the selected row's index; its
        // result 0 means success, and anything else refuses the row.
        return page.ApplyComboParam(camera, row.controlId, row.param, (u32)IntField(row)) == 0;
    case QvwBind::Int:
        value = (u32)IntField(row);
        break;
    case QvwBind::Uint:
        value = UintField(row);
        break;
    case QvwBind::Check:
        // Any nonzero field counts as ticked: 1 or 5 writes row.on, and only 0 writes row.off.
        value = IntField(row) ? row.on : row.off;
        break;
    }
    return QVL_ParameterSet(camera, row.param, &value) == QVL_OK;
}

bool Read(CQvlPage& page, hQvl camera, const tQvwParamRow& row)
{
    if (row.kind == QvwBind::Combo) {
        u32 selected = 0;
        if (page.SelectComboByParam(camera, row.controlId, row.param, &selected) != 0) return false;
        IntField(row) = (int)selected;
        return true;
    }
    u32 value = 0;
    if (QVL_ParameterGet(camera, row.param, &value) != QVL_OK) return false;
    // A Check field becomes 1 only when the value equals row.on, so a value matching neither on
    // nor off reads as a clear box; an Int field takes the bits, so 0xFFFFFFFF reads as -1.
    if (row.kind == QvwBind::Uint)
        UintField(row) = value;
    else if (row.kind == QvwBind::Check)
        IntField(row) = value == row.on ? 1 : 0;
    else
        IntField(row) = (int)value;
    return true;
}

} // namespace

bool QvwAcquisitionActive(CQvlPage& page)
{
    // Evaluation stops at the first false test, so a missing owner is never dereferenced.
    return page.m_owner != nullptr && page.m_owner->GetInit() && page.m_owner->GetAcq();
}

LRESULT QvwApplyRows(CQvlPage& page, const tQvwParamRow* rows, size_t count)
{
    if (!QvwAcquisitionActive(page)) {
        page.UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = page.m_owner->GetCameraHandle();
    for (size_t i = 0; i < count; ++i)
        if (!Write(page, camera, rows[i])) return -1;
    page.ShowFields();
    page.UpdateControls(0, 0);
    return 0;
}

LRESULT QvwRefreshRows(CQvlPage& page, const tQvwParamRow* rows, size_t count)
{
    if (!QvwAcquisitionActive(page)) {
        page.UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = page.m_owner->GetCameraHandle();
    for (size_t i = 0; i < count; ++i)
        if (!Read(page, camera, rows[i])) return -1;
    page.ShowFields();
    page.UpdateControls(0, 0);
    return 0;
}
