// The acquisition-trigger page.
#include "page_acqtrig.h"

#include "param_rows.h"
#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageAcqtrig, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageAcqtrig, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
ON_CBN_SELCHANGE(IDC_ACQTRIG_SOURCE, OnControlChange)
ON_CBN_SELCHANGE(IDC_ACQTRIG_MODE, OnControlChange)
ON_CBN_SELCHANGE(IDC_ACQTRIG_ALIGN, OnControlChange)
ON_CBN_SELCHANGE(IDC_ACQTRIG_DELAY_UNIT, OnControlChange)
ON_CBN_SELCHANGE(IDC_ACQTRIG_TIMER_CTRL, OnControlChange)
ON_CBN_SELCHANGE(IDC_ACQTRIG_COUNTER_SOURCE, OnControlChange)
ON_CBN_SELCHANGE(IDC_ACQTRIG_GATE, OnControlChange)
ON_CBN_SELCHANGE(IDC_ACQTRIG_SYNC, OnControlChange)
ON_BN_CLICKED(IDC_ACQTRIG_CHAIN, OnControlChange)
ON_EN_KILLFOCUS(IDC_ACQTRIG_DELAY, OnControlChange)
ON_EN_KILLFOCUS(IDC_ACQTRIG_TIMER_PERIOD, OnControlChange)
ON_EN_CHANGE(IDC_ACQTRIG_DELAY, OnEditChange)
ON_EN_CHANGE(IDC_ACQTRIG_TIMER_PERIOD, OnEditChange)
END_MESSAGE_MAP()

namespace {

// 0xC0020405 .. 0xC002040A are not offered.
const tQvwComboRow kSources[] = {
    {0xC0020413, "Opto 1"},
    {0xC0020414, "Opto 2"},
    {0xC0020401, "Opto A1"},
    {0xC0020402, "Opto A2"},
    {0xC0020403, "Opto B1"},
    {0xC0020404, "Opto B2"},
    {0xC0020415, "AuxIn 1"},
    {0xC0020416, "AuxIn 2"},
    {0xC002040F, "AuxIn A1"},
    {0xC0020410, "AuxIn A2"},
    {0xC0020411, "AuxIn B1"},
    {0xC0020412, "AuxIn B2"},
    {0xC0020417, "CtrlIn 1 (Frame)"},
    {0xC0020418, "CtrlIn 2 (Line)"},
    {0xC0020419, "CtrlIn 3 (Data)"},
    {0xC002041A, "CcIo 1"},
    {0xC002041B, "CcIo 2"},
    {0xC002040B, "CcIo A1"},
    {0xC002040C, "CcIo A2"},
    {0xC002040D, "CcIo B1"},
    {0xC002040E, "CcIo B2"},
    {0xC002041C, "Internal Timer"},
    {0xFFFFFFFF, ""},
};

const tQvwComboRow kModes[] = {
    {0xC0020501, "No acquisition trigger"}, {0xC0020502, "First Positive Edge"},  {0xC0020503, "First Negative Edge"},
    {0xC0020504, "Each Positive Edge"},     {0xC0020505, "Each Negative Edge"},   {0xC0020506, "First Positive Level"},
    {0xC0020507, "First Negative Level"},   {0xC0020508, "Each Positive Level"},  {0xC0020509, "Each Negative Level"},
    {0xC002050A, "Gated Positive Level"},   {0xC002050B, "Gated Negative Level"}, {0xFFFFFFFF, ""},
};

const tQvwComboRow kAlignments[] = {
    {0xC0029001, "None"}, {0xC0029002, "Clock"}, {0xC0029003, "Line"}, {0xC0029004, "Frame"}, {0xFFFFFFFF, ""}};

const tQvwComboRow kDelayUnits[] = {
    {0xC0027801, "No delay"}, {0xC0027802, "Lines"}, {0xC0027803, "usecs"}, {0xFFFFFFFF, ""}};

constexpr u32 kTimerDisabled = 0xC0027002;
const tQvwComboRow kTimerControls[] = {
    {0xC0027001, "Time (usecs)"}, {kTimerDisabled, "Disabled"}, {0xC0027003, "Lines"}, {0xFFFFFFFF, ""}};

const tQvwComboRow kCounterSources[] = {
    {0xC0027A03, "Time (usecs)"}, {0xC0027A01, "Lines"}, {0xC0027A02, "Frames"}, {0xFFFFFFFF, ""}};

const tQvwComboRow kGates[] = {{0xC0027B04, "Lines"},
                               {0xC0027B02, "Frames"},
                               {0xC0027B01, "Acquisition Trigger"},
                               {0xC0027B03, "Acquisition"},
                               {0xFFFFFFFF, ""}};

const tQvwComboRow kSyncModes[] = {{0xC0029901, "No Syncing"}, {0xC0029902, "Channels Synced"}, {0xFFFFFFFF, ""}};

constexpr u32 kBusChainMaster = 0x100;

} // namespace

void CQvlPageAcqtrig::DoDataExchange(CDataExchange* dx)
{
    CQvlPage::DoDataExchange(dx);
    DDX_CBIndex(dx, IDC_ACQTRIG_SOURCE, m_sourceRow);
    DDX_CBIndex(dx, IDC_ACQTRIG_MODE, m_modeRow);
    DDX_CBIndex(dx, IDC_ACQTRIG_ALIGN, m_alignRow);
    DDX_Text(dx, IDC_ACQTRIG_DELAY, m_delay);
    DDX_CBIndex(dx, IDC_ACQTRIG_DELAY_UNIT, m_delayUnitRow);
    DDX_CBIndex(dx, IDC_ACQTRIG_TIMER_CTRL, m_timerCtrlRow);
    DDX_Text(dx, IDC_ACQTRIG_TIMER_PERIOD, m_timerPeriod);
    DDX_CBIndex(dx, IDC_ACQTRIG_COUNTER_SOURCE, m_counterSourceRow);
    DDX_CBIndex(dx, IDC_ACQTRIG_GATE, m_gateRow);
    DDX_Check(dx, IDC_ACQTRIG_CHAIN, m_chain);
    DDX_CBIndex(dx, IDC_ACQTRIG_SYNC, m_syncRow);
}

BOOL CQvlPageAcqtrig::OnInitDialog()
{
    FillCombo(IDC_ACQTRIG_SOURCE, kSources);
    FillCombo(IDC_ACQTRIG_MODE, kModes);
    FillCombo(IDC_ACQTRIG_ALIGN, kAlignments);
    FillCombo(IDC_ACQTRIG_DELAY_UNIT, kDelayUnits);
    FillCombo(IDC_ACQTRIG_TIMER_CTRL, kTimerControls);
    FillCombo(IDC_ACQTRIG_COUNTER_SOURCE, kCounterSources);
    FillCombo(IDC_ACQTRIG_GATE, kGates);
    FillCombo(IDC_ACQTRIG_SYNC, kSyncModes);
    return CQvlPage::OnInitDialog();
}

// The order apply writes and refresh reads; no option bits.
std::array<tQvwParamRow, 11> CQvlPageAcqtrig::ParamRows()
{
    return {{
        {QvwBind::Combo, IDC_ACQTRIG_SOURCE, QVL_ACQTRIG_SRC, &m_sourceRow},
        {QvwBind::Combo, IDC_ACQTRIG_MODE, QVL_ACQTRIG_TYPE, &m_modeRow},
        {QvwBind::Combo, IDC_ACQTRIG_ALIGN, QVL_ACQTRIG_ALIGN, &m_alignRow},
        {QvwBind::Int, IDC_ACQTRIG_DELAY, QVL_ACQTRIG_DELAY, &m_delay},
        {QvwBind::Combo, IDC_ACQTRIG_DELAY_UNIT, QVL_ACQTRIG_DELAY_TYPE, &m_delayUnitRow},
        {QvwBind::Int, IDC_ACQTRIG_TIMER_PERIOD, QVL_LINETRIG_TIMER_PERIOD, &m_timerPeriod},
        {QvwBind::Combo, IDC_ACQTRIG_TIMER_CTRL, QVL_LINETRIG_TIMER_CTRL, &m_timerCtrlRow},
        {QvwBind::Combo, IDC_ACQTRIG_COUNTER_SOURCE, QVL_EVENTCOUNT_SRC, &m_counterSourceRow},
        {QvwBind::Combo, IDC_ACQTRIG_GATE, QVL_EVENTGATE_SRC, &m_gateRow},
        {QvwBind::Check, IDC_ACQTRIG_CHAIN, QVL_ACQ_CHAIN, &m_chain, QVL_ENABLE, QVL_DISABLE},
        {QvwBind::Combo, IDC_ACQTRIG_SYNC, QVL_CHAN_SYNC_MODE, &m_syncRow},
    }};
}

LRESULT CQvlPageAcqtrig::OnApplyPage(WPARAM, LPARAM)
{
    auto const rows = ParamRows();
    return QvwApplyRows(*this, rows.data(), rows.size());
}

LRESULT CQvlPageAcqtrig::OnRefreshPage(WPARAM, LPARAM)
{
    auto const rows = ParamRows();
    return QvwRefreshRows(*this, rows.data(), rows.size());
}

LRESULT CQvlPageAcqtrig::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    bool const active = QvwAcquisitionActive(*this);
    for (int id : {IDC_ACQTRIG_SOURCE, IDC_ACQTRIG_MODE, IDC_ACQTRIG_TIMER_CTRL, IDC_ACQTRIG_COUNTER_SOURCE,
                   IDC_ACQTRIG_GATE, IDC_ACQTRIG_CHAIN, IDC_ACQTRIG_SYNC})
        EnableControl(id, active);
    bool const triggered = active && m_modeRow != 0; // row 0: no acquisition trigger
    EnableControl(IDC_ACQTRIG_ALIGN, triggered);
    EnableControl(IDC_ACQTRIG_DELAY_UNIT, triggered);
    EnableControl(IDC_ACQTRIG_DELAY, triggered && m_delayUnitRow != 0); // row 0: no delay
    CComboBox* timer = Combo(IDC_ACQTRIG_TIMER_CTRL);
    bool const timerOff = timer != nullptr && (u32)timer->GetItemData(m_timerCtrlRow) == kTimerDisabled;
    EnableControl(IDC_ACQTRIG_TIMER_PERIOD, active && !timerOff);
    ShowChainStatus(active);
    return 0;
}

// " Master" or " Slave " (seven characters each) from the board's bus
// information; a failed read shows the slave text.
void CQvlPageAcqtrig::ShowChainStatus(bool active)
{
    const char* text = "";
    if (active) {
        u32 bus = 0;
        bool const master = QVL_ParameterGet(m_owner->GetCameraHandle(), QVL_BOARD_BUS_INFO, &bus) == QVL_OK &&
                            (bus & kBusChainMaster) != 0;
        text = master ? " Master" : " Slave ";
    }
    SetDlgItemText(IDC_ACQTRIG_CHAIN_STATUS, text);
}

// The page's template.
namespace {

constexpr DLGITEM_QVL kAcqTrigItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 196, 78, "Acquisition Trigger", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 16, 44, 10, "Source", 0, nullptr},
    {DlgKind::ComboBox, IDC_ACQTRIG_SOURCE, 60, 14, 136, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 32, 44, 10, "Mode", 0, nullptr},
    {DlgKind::ComboBox, IDC_ACQTRIG_MODE, 60, 30, 136, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 14, 48, 44, 10, "Alignment", 0, nullptr},
    {DlgKind::ComboBox, IDC_ACQTRIG_ALIGN, 60, 46, 136, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 14, 64, 44, 10, "Delay by", 0, nullptr},
    {DlgKind::Edit, IDC_ACQTRIG_DELAY, 60, 62, 60, 12, "1", kQvwField, nullptr},
    {DlgKind::ComboBox, IDC_ACQTRIG_DELAY_UNIT, 126, 62, 70, 12, nullptr, kQvwList, nullptr},
    {DlgKind::GroupBox, -1, 7, 86, 196, 30, "Internal Timer", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 100, 44, 10, "Period", 0, nullptr},
    {DlgKind::Edit, IDC_ACQTRIG_TIMER_PERIOD, 60, 98, 60, 12, "1", kQvwField | WS_GROUP, nullptr},
    {DlgKind::ComboBox, IDC_ACQTRIG_TIMER_CTRL, 126, 98, 70, 12, nullptr, kQvwList, nullptr},
    {DlgKind::GroupBox, -1, 7, 120, 196, 46, "Event Counter", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 134, 44, 10, "Source", 0, nullptr},
    {DlgKind::ComboBox, IDC_ACQTRIG_COUNTER_SOURCE, 60, 132, 136, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 150, 44, 10, "Gate", 0, nullptr},
    {DlgKind::ComboBox, IDC_ACQTRIG_GATE, 60, 148, 136, 12, nullptr, kQvwList, nullptr},
    {DlgKind::GroupBox, -1, 7, 170, 196, 28, "Chain", WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_ACQTRIG_CHAIN, 14, 182, 70, 12, "Chain Enable", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 90, 184, 50, 10, "Chain Status", 0, nullptr},
    {DlgKind::Static, IDC_ACQTRIG_CHAIN_STATUS, 144, 182, 52, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::GroupBox, -1, 7, 202, 196, 24, "Channel Sync", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 212, 44, 10, "Mode", 0, nullptr},
    {DlgKind::ComboBox, IDC_ACQTRIG_SYNC, 60, 210, 136, 12, nullptr, kQvwList | WS_GROUP, nullptr},
};

} // namespace

extern const DLGTEMPLATE_QVL kQvwDialogAcqTrig =
    MakeDialogTemplate(IDD_QVW_ACQTRIG, "Acq Trig", 210, 229, kQvwPageStyle, kAcqTrigItems);
