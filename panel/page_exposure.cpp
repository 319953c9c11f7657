// The exposure page.
#include "page_exposure.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageExposure, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageExposure, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// In this order, not the order of the values.
const tQvwComboRow kTriggerSources[] = {
    {QVL_EXPTRIG_SRC + 3, "No Trigger"},
    {QVL_EXPTRIG_SRC + 2, "Acquisition Trigger"},
    {QVW_EXPTRIG_SOFTWARE, "Software Trigger"},
    {QVL_EXPTRIG_SRC + 9, "Internal Timer"},
    {QVL_EXPTRIG_SRC + 5, "AuxIn 1 Rising Edge"},
    {QVL_EXPTRIG_SRC + 6, "AuxIn 1 Falling Edge"},
    {QVL_EXPTRIG_SRC + 7, "AuxIn 2 Rising Edge"},
    {QVL_EXPTRIG_SRC + 8, "AuxIn 2 Falling Edge"},
    {0xFFFFFFFF, ""},
};

} // namespace

// The controls bound to fields, in the order apply writes and refresh reads
// the board (the timers go to the board as they stand: the page checks no
// range), and the software trigger.
std::array<tQvwControl, 4> CQvlPageExposure::MakeControls()
{
    return {{
        QvwCombo(IDC_EXP_TRIGGER_SOURCE, m_triggerRow, kTriggerSources, QVL_EXPTRIG_SRC),
        QvwEdit(IDC_EXP_TIMER1, m_timer1, QVL_IO_TIMER_1_PERIOD),
        QvwEdit(IDC_EXP_TIMER2, m_timer2, QVL_IO_TIMER_2_PERIOD),
        QvwOn<&CQvlPageExposure::OnExpose>(QvwButton(IDC_EXP_EXPOSE)),
    }};
}

LRESULT CQvlPageExposure::OnApplyPage(WPARAM, LPARAM) { return QvwApplyRows(*this, m_controls); }

LRESULT CQvlPageExposure::OnRefreshPage(WPARAM, LPARAM) { return QvwRefreshRows(*this, m_controls); }

LRESULT CQvlPageExposure::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    bool const active = QvwAcquisitionActive(*this);
    for (int id : {IDC_EXP_TRIGGER_SOURCE, IDC_EXP_TIMER1, IDC_EXP_TIMER2}) EnableControl(id, active);
    CComboBox* source = Combo(IDC_EXP_TRIGGER_SOURCE);
    bool const software = source != nullptr && (u32)source->GetItemData(m_triggerRow) == QVW_EXPTRIG_SOFTWARE;
    EnableControl(IDC_EXP_EXPOSE, active && software);
    return 0;
}

// A software exposure trigger; a failure reaches the user through the core
// library's own report.
void CQvlPageExposure::OnExpose() { QVL_Acquire(m_owner->GetCameraHandle(), QVL_EXPOSE, nullptr); }

// The page's template.
namespace {

constexpr DLGITEM_QVL kExposureItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 172, 36, "Exposure Trigger", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 20, 56, 10, "Trigger Source", 0, nullptr},
    {DlgKind::ComboBox, IDC_EXP_TRIGGER_SOURCE, 72, 18, 100, 12, nullptr, kQvwTab | WS_GROUP | CBS_DROPDOWNLIST,
     nullptr},
    {DlgKind::GroupBox, -1, 7, 46, 172, 66, "Exposure Timers", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 60, 56, 10, "Timer 1", 0, nullptr},
    {DlgKind::Edit, IDC_EXP_TIMER1, 72, 58, 60, 12, "1", kQvwField | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 78, 56, 10, "Timer 2", 0, nullptr},
    {DlgKind::Edit, IDC_EXP_TIMER2, 72, 76, 60, 12, "1", kQvwField, nullptr},
    {DlgKind::PushButton, IDC_EXP_EXPOSE, 72, 94, 60, 14, "Expose", kQvwTab | WS_DISABLED, nullptr},
};

} // namespace

extern const DLGTEMPLATE_QVL kQvwDialogExposure =
    MakeDialogTemplate(IDD_QVW_EXPOSURE, "Exposure", 186, 213, kQvwPageStyle, kExposureItems);
