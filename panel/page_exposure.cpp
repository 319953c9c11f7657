// The exposure page.
#include "page_exposure.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageExposure, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageExposure, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
ON_CBN_SELCHANGE(IDC_EXP_TRIGGER_SOURCE, OnControlChange)
ON_EN_KILLFOCUS(IDC_EXP_TIMER1, OnControlChange)
ON_EN_KILLFOCUS(IDC_EXP_TIMER2, OnControlChange)
ON_EN_CHANGE(IDC_EXP_TIMER1, OnEditChange)
ON_EN_CHANGE(IDC_EXP_TIMER2, OnEditChange)
ON_BN_CLICKED(IDC_EXP_EXPOSE, OnExpose)
END_MESSAGE_MAP()

namespace {

constexpr u32 kSoftwareTrigger = 0xC0027204;

// In this order, not the order of the values.
const tQvwComboRow kTriggerSources[] = {
    {0xC0027203, "No Trigger"},          {0xC0027202, "Acquisition Trigger"},  {kSoftwareTrigger, "Software Trigger"},
    {0xC0027209, "Internal Timer"},      {0xC0027205, "AuxIn 1 Rising Edge"},  {0xC0027206, "AuxIn 1 Falling Edge"},
    {0xC0027207, "AuxIn 2 Rising Edge"}, {0xC0027208, "AuxIn 2 Falling Edge"}, {0xFFFFFFFF, ""},
};

} // namespace

void CQvlPageExposure::DoDataExchange(CDataExchange* dx)
{
    CQvlPage::DoDataExchange(dx);
    DDX_CBIndex(dx, IDC_EXP_TRIGGER_SOURCE, m_triggerRow);
    DDX_Text(dx, IDC_EXP_TIMER1, m_timer1);
    DDX_Text(dx, IDC_EXP_TIMER2, m_timer2);
}

BOOL CQvlPageExposure::OnInitDialog()
{
    FillCombo(IDC_EXP_TRIGGER_SOURCE, kTriggerSources);
    return CQvlPage::OnInitDialog();
}

// The timers go to the board as they stand: the page checks no range.
std::array<tQvwParamRow, 3> CQvlPageExposure::ParamRows()
{
    return {{
        {QvwBind::Combo, IDC_EXP_TRIGGER_SOURCE, QVL_EXPTRIG_SRC, &m_triggerRow},
        {QvwBind::Uint, IDC_EXP_TIMER1, QVL_IO_TIMER_1_PERIOD, &m_timer1},
        {QvwBind::Uint, IDC_EXP_TIMER2, QVL_IO_TIMER_2_PERIOD, &m_timer2},
    }};
}

LRESULT CQvlPageExposure::OnApplyPage(WPARAM, LPARAM)
{
    auto const rows = ParamRows();
    return QvwApplyRows(*this, rows.data(), rows.size());
}

LRESULT CQvlPageExposure::OnRefreshPage(WPARAM, LPARAM)
{
    auto const rows = ParamRows();
    return QvwRefreshRows(*this, rows.data(), rows.size());
}

LRESULT CQvlPageExposure::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    bool const active = QvwAcquisitionActive(*this);
    for (int id : {IDC_EXP_TRIGGER_SOURCE, IDC_EXP_TIMER1, IDC_EXP_TIMER2}) EnableControl(id, active);
    CComboBox* source = Combo(IDC_EXP_TRIGGER_SOURCE);
    bool const software = source != nullptr && (u32)source->GetItemData(m_triggerRow) == kSoftwareTrigger;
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
