// The acquisition-trigger page.
#include "page_acqtrig.h"

#include "templates.h"

// The control sends WM_QVW_APPLY synchronously and stops its whole Apply on a nonzero answer.
// WM_QVW_REFRESH is posted to this page by the control's Refresh.
IMPLEMENT_DYNCREATE(CQvlPageAcqtrig, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageAcqtrig, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// QVL_ACQTRIG_SRC + 5 .. QVL_ACQTRIG_SRC + 0x0A are not offered.
const tQvwComboRow kSources[] = {
    {QVL_ACQTRIG_SRC + 0x13, "Opto 1"},
    {QVL_ACQTRIG_SRC + 0x14, "Opto 2"},
    {QVL_ACQTRIG_SRC + 1, "Opto A1"},
    {QVL_ACQTRIG_SRC + 2, "Opto A2"},
    {QVL_ACQTRIG_SRC + 3, "Opto B1"},
    {QVL_ACQTRIG_SRC + 4, "Opto B2"},
    {QVL_ACQTRIG_SRC + 0x15, "AuxIn 1"},
    {QVL_ACQTRIG_SRC + 0x16, "AuxIn 2"},
    {QVL_ACQTRIG_SRC + 0x0F, "AuxIn A1"},
    {QVL_ACQTRIG_SRC + 0x10, "AuxIn A2"},
    {QVL_ACQTRIG_SRC + 0x11, "AuxIn B1"},
    {QVL_ACQTRIG_SRC + 0x12, "AuxIn B2"},
    {QVL_ACQTRIG_SRC + 0x17, "CtrlIn 1 (Frame)"},
    {QVL_ACQTRIG_SRC + 0x18, "CtrlIn 2 (Line)"},
    {QVL_ACQTRIG_SRC + 0x19, "CtrlIn 3 (Data)"},
    {QVL_ACQTRIG_SRC + 0x1A, "CcIo 1"},
    {QVL_ACQTRIG_SRC + 0x1B, "CcIo 2"},
    {QVL_ACQTRIG_SRC + 0x0B, "CcIo A1"},
    {QVL_ACQTRIG_SRC + 0x0C, "CcIo A2"},
    {QVL_ACQTRIG_SRC + 0x0D, "CcIo B1"},
    {QVL_ACQTRIG_SRC + 0x0E, "CcIo B2"},
    {QVL_ACQTRIG_SRC + 0x1C, "Internal Timer"},
    {0xFFFFFFFF, ""},
};

// Row indices matter: UpdateControls takes row 0 as untriggered and disables alignment and delay
// with it.
const tQvwComboRow kModes[] = {
    {QVL_ACQTRIG_TYPE + 1, "No acquisition trigger"},  {QVL_ACQTRIG_TYPE + 2, "First Positive Edge"},
    {QVL_ACQTRIG_TYPE + 3, "First Negative Edge"},     {QVL_ACQTRIG_TYPE + 4, "Each Positive Edge"},
    {QVL_ACQTRIG_TYPE + 5, "Each Negative Edge"},      {QVL_ACQTRIG_TYPE + 6, "First Positive Level"},
    {QVL_ACQTRIG_TYPE + 7, "First Negative Level"},    {QVL_ACQTRIG_TYPE + 8, "Each Positive Level"},
    {QVL_ACQTRIG_TYPE + 9, "Each Negative Level"},     {QVL_ACQTRIG_TYPE + 0x0A, "Gated Positive Level"},
    {QVL_ACQTRIG_TYPE + 0x0B, "Gated Negative Level"}, {0xFFFFFFFF, ""},
};

const tQvwComboRow kAlignments[] = {{QVL_ACQTRIG_ALIGN + 1, "None"},
                                    {QVL_ACQTRIG_ALIGN + 2, "Clock"},
                                    {QVL_ACQTRIG_ALIGN + 3, "Line"},
                                    {QVL_ACQTRIG_ALIGN + 4, "Frame"},
                                    {0xFFFFFFFF, ""}};

// Row 0, no delay, keeps the delay edit disabled even when a trigger mode is chosen.
const tQvwComboRow kDelayUnits[] = {{QVL_ACQTRIG_DELAY_TYPE + 1, "No delay"},
                                    {QVL_ACQTRIG_DELAY_TYPE + 2, "Lines"},
                                    {QVL_ACQTRIG_DELAY_TYPE + 3, "usecs"},
                                    {0xFFFFFFFF, ""}};

// The middle row carries QVW_TIMER_DISABLED instead of a board word. UpdateControls finds the
// disabled choice by this item data, not by its row.
const tQvwComboRow kTimerControls[] = {{QVL_LINETRIG_TIMER_CTRL + 1, "Time (usecs)"},
                                       {QVW_TIMER_DISABLED, "Disabled"},
                                       {QVL_LINETRIG_TIMER_CTRL + 3, "Lines"},
                                       {0xFFFFFFFF, ""}};

// Rows here and in the gate list are in display order, not word order. Each row carries its own
// word, so the field's row picks the word wherever it sits. The defaults in the header are row
// numbers and must move with any reordering.
const tQvwComboRow kCounterSources[] = {{QVL_EVENTCOUNT_SRC + 3, "Time (usecs)"},
                                        {QVL_EVENTCOUNT_SRC + 1, "Lines"},
                                        {QVL_EVENTCOUNT_SRC + 2, "Frames"},
                                        {0xFFFFFFFF, ""}};

const tQvwComboRow kGates[] = {{QVL_EVENTGATE_SRC + 4, "Lines"},
                               {QVL_EVENTGATE_SRC + 2, "Frames"},
                               {QVL_EVENTGATE_SRC + 1, "Acquisition Trigger"},
                               {QVL_EVENTGATE_SRC + 3, "Acquisition"},
                               {0xFFFFFFFF, ""}};

const tQvwComboRow kSyncModes[] = {
    {QVL_CHAN_SYNC_MODE + 1, "No Syncing"}, {QVL_CHAN_SYNC_MODE + 2, "Channels Synced"}, {0xFFFFFFFF, ""}};

// The bit of the board's bus information word that ShowChainStatus reads as chain master.
constexpr u32 kBusChainMaster = 0x100;

} // namespace

// The controls bound to fields, in the order apply writes and refresh reads
// the board; the chain check box writes enable or disable.
std::array<tQvwControl, 11> CQvlPageAcqtrig::MakeControls()
{
    // Eleven entries, matching the array size in the header; adding a control changes both.
    return {{
        QvwCombo(IDC_ACQTRIG_SOURCE, m_sourceRow, kSources, QVL_ACQTRIG_SRC),
        QvwCombo(IDC_ACQTRIG_MODE, m_modeRow, kModes, QVL_ACQTRIG_TYPE),
        QvwCombo(IDC_ACQTRIG_ALIGN, m_alignRow, kAlignments, QVL_ACQTRIG_ALIGN),
        QvwEdit(IDC_ACQTRIG_DELAY, m_delay, QVL_ACQTRIG_DELAY),
        QvwCombo(IDC_ACQTRIG_DELAY_UNIT, m_delayUnitRow, kDelayUnits, QVL_ACQTRIG_DELAY_TYPE),
        QvwEdit(IDC_ACQTRIG_TIMER_PERIOD, m_timerPeriod, QVL_LINETRIG_TIMER_PERIOD),
        QvwCombo(IDC_ACQTRIG_TIMER_CTRL, m_timerCtrlRow, kTimerControls, QVL_LINETRIG_TIMER_CTRL),
        QvwCombo(IDC_ACQTRIG_COUNTER_SOURCE, m_counterSourceRow, kCounterSources, QVL_EVENTCOUNT_SRC),
        QvwCombo(IDC_ACQTRIG_GATE, m_gateRow, kGates, QVL_EVENTGATE_SRC),
        QvwCheck(IDC_ACQTRIG_CHAIN, m_chain, QVL_ACQ_CHAIN),
        QvwCombo(IDC_ACQTRIG_SYNC, m_syncRow, kSyncModes, QVL_CHAN_SYNC_MODE),
    }};
}

// Its answer is what ApplyPages in the control tests: nonzero ends the whole Apply.
LRESULT CQvlPageAcqtrig::OnApplyPage(WPARAM, LPARAM) { return QvwApplyRows(*this, m_controls); }

// Uses the same table as apply, so both cover the same eleven controls.
LRESULT CQvlPageAcqtrig::OnRefreshPage(WPARAM, LPARAM) { return QvwRefreshRows(*this, m_controls); }

LRESULT CQvlPageAcqtrig::UpdateControls(WPARAM, LPARAM)
{
    // Before the page's window exists nothing can be enabled, and -1 says so.
    if (m_hWnd == nullptr) return -1;
    // While no acquisition is active, every control here is disabled and the chain status is
    // cleared.
    bool const active = QvwAcquisitionActive(*this);
    for (int id : {IDC_ACQTRIG_SOURCE, IDC_ACQTRIG_MODE, IDC_ACQTRIG_TIMER_CTRL, IDC_ACQTRIG_COUNTER_SOURCE,
                   IDC_ACQTRIG_GATE, IDC_ACQTRIG_CHAIN, IDC_ACQTRIG_SYNC})
        EnableControl(id, active);
    // For example, mode row 3 with delay unit row 0 enables alignment and unit, but not the delay
    // value.
    bool const triggered = active && m_modeRow != 0; // row 0: no acquisition trigger
    EnableControl(IDC_ACQTRIG_ALIGN, triggered);
    EnableControl(IDC_ACQTRIG_DELAY_UNIT, triggered);
    EnableControl(IDC_ACQTRIG_DELAY, triggered && m_delayUnitRow != 0); // row 0: no delay
    CComboBox* timer = Combo(IDC_ACQTRIG_TIMER_CTRL);
    // The item data of the chosen row is compared, so the check follows the list rather than a row
    // number. With no combo, the period follows activity alone.
    bool const timerOff = timer != nullptr && (u32)timer->GetItemData(m_timerCtrlRow) == QVW_TIMER_DISABLED;
    EnableControl(IDC_ACQTRIG_TIMER_PERIOD, active && !timerOff);
    ShowChainStatus(active);
    return 0;
}

// " Master" or " Slave " (seven characters each) from the board's bus
// information; a failed read shows the slave text.
void CQvlPageAcqtrig::ShowChainStatus(bool active)
{
    // An empty text clears the status field while acquisition is inactive.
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

// Each item gives kind, id, position and size in dialog units, text and style, and labels take -1
// as id. WS_GROUP starts each group box and its first control, and tab order follows the item
// order. The edits start at "1", as their fields do.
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

// A 210 by 229 unit page. The lowest group box reaches 226 and the widest items end at 203, both
// inside it.
extern const DLGTEMPLATE_QVL kQvwDialogAcqTrig =
    MakeDialogTemplate(IDD_QVW_ACQTRIG, "Acq Trig", 210, 229, kQvwPageStyle, kAcqTrigItems);
