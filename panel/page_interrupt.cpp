// The interrupt page: each event switch is set or cleared bit by bit (the
// board's mask is never written whole, so bits without a switch keep their
// state), then the buffer-ready count and the DMA timeout.
#include "page_interrupt.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvwPageIntrpt, CQvlPage)

BEGIN_MESSAGE_MAP(CQvwPageIntrpt, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

bool CQvwPageIntrpt::Active() { return m_owner && m_owner->GetInit() && m_owner->GetAcq(); }

// The event switches, the overflow count, then the buffer-ready count and
// the DMA timeout in the order apply writes and refresh reads them (the
// switches are written bit by bit by the page itself). The overflow count
// is the control object's: shown, never read back from the field (a read
// would undo a count made since the last showing).
std::array<tQvwControl, CQvwPageIntrpt::kControlCount> CQvwPageIntrpt::MakeControls()
{
    std::array<tQvwControl, kControlCount> controls{};
    for (int i = 0; i < kQvwEventSwitchCount; ++i) controls[i] = QvwCheck(kQvwEventSwitches[i].id, m_switches[i]);
    controls[kQvwEventSwitchCount] = QvwShown(QvwEdit(IDC_INT_OVERFLOW_COUNT, m_overflowCount));
    controls[kQvwEventSwitchCount + 1] =
        QvwEdit(IDC_INT_BUFFER_READY_COUNT, m_bufferReadyCount, QVL_BUFFER_READY_COUNT);
    controls[kQvwEventSwitchCount + 2] = QvwEdit(IDC_INT_DMA_TIMEOUT, m_dmaTimeout, QVL_TIMEOUT_DMA);
    return controls;
}

LRESULT CQvwPageIntrpt::OnApplyPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    for (int i = 0; i < kQvwEventSwitchCount; ++i) {
        u32 bit = kQvwEventSwitches[i].bit;
        if (bit == QVL_INTRPT_FIFO_OVERFLOW && !m_switches[i]) m_overflowCount = 0;
        if (QVL_ParameterSet(camera, m_switches[i] ? QVL_INTRPT_SET : QVL_INTRPT_CLR, &bit) != QVL_OK) return -1;
    }
    if (!QvwWriteRows(*this, camera, m_controls)) return -1;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// Everything is read before anything is shown: a failing read leaves the
// page as it was.
LRESULT CQvwPageIntrpt::OnRefreshPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    u32 mask = 0;
    if (QVL_ParameterGet(camera, QVL_INTRPT_SET, &mask) != QVL_OK) return -1;
    if (!QvwReadRows(*this, camera, m_controls)) return -1;
    for (int i = 0; i < kQvwEventSwitchCount; ++i) m_switches[i] = (mask & kQvwEventSwitches[i].bit) != 0;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

LRESULT CQvwPageIntrpt::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    ReadFields();
    BOOL const active = Active();
    for (const tQvwEventSwitch& s : kQvwEventSwitches) EnableControl(s.id, active);
    EnableControl(IDC_INT_BUFFER_READY_COUNT, active);
    int timeoutOn = 0;
    for (int i = 0; i < kQvwEventSwitchCount; ++i)
        if (kQvwEventSwitches[i].bit == QVL_INTRPT_TIMEOUT) timeoutOn = m_switches[i];
    EnableControl(IDC_INT_DMA_TIMEOUT, active && timeoutOn);
    return 0;
}

// The page's template.
namespace {

constexpr DLGITEM_QVL kInterruptItems[] = {
    {DlgKind::GroupBox, -1, 7, 7, 196, 120, "Interrupt Source", WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_INT_TEST, 14, 20, 80, 10, "Test", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_INT_BUFFER_READY, 14, 34, 80, 10, "Buffer Ready", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_INT_FIFO_OVERFLOW, 14, 48, 80, 10, "FIFO Overflow :", kQvwTab, nullptr},
    {DlgKind::Static, -1, 100, 49, 24, 8, "Count", 0, nullptr},
    {DlgKind::Static, IDC_INT_OVERFLOW_COUNT, 128, 47, 50, 11, "0", SS_SUNKEN, nullptr},
    {DlgKind::CheckBox, IDC_INT_START_OF_FRAME, 14, 62, 80, 10, "Start of Frame", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_INT_END_OF_FRAME, 14, 76, 80, 10, "End of Frame", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_INT_START_OF_LINE, 14, 90, 80, 10, "Start of Line", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_INT_END_OF_LINE, 14, 104, 80, 10, "End of Line", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_INT_START_OF_ACQ_TRIGGER, 100, 62, 96, 10, "Start of Acq Trigger", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_INT_END_OF_ACQ_TRIGGER, 100, 76, 96, 10, "End of Acq Trigger", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_INT_TIMEOUT, 100, 90, 96, 10, "Timeout", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_INT_GLOBAL_ENABLE, 100, 104, 96, 10, "Global Enable", kQvwTab, nullptr},
    {DlgKind::Static, -1, 14, 138, 84, 8, "Buffer Ready Count", 0, nullptr},
    {DlgKind::Edit, IDC_INT_BUFFER_READY_COUNT, 104, 136, 60, 12, "0", kQvwField | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 156, 84, 8, "DMA Timeout (msecs)", 0, nullptr},
    {DlgKind::Edit, IDC_INT_DMA_TIMEOUT, 104, 154, 60, 12, "0", kQvwField, nullptr},
};

} // namespace

extern const DLGTEMPLATE_QVL kQvwDialogInterrupt = QvwPageTemplate(IDD_QVW_INTERRUPT, "Interrupt", kInterruptItems);
