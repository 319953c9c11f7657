// The self-test page: the tests themselves, their questions and their log
// belong to the board library; the page selects them and collects the result.
#include "page_test.h"

#include "templates.h"

// Refresh is mapped to OnApplyPage too: both only redisplay the switches.
IMPLEMENT_DYNCREATE(CQvlPageTest, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageTest, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnApplyPage)
END_MESSAGE_MAP()

namespace {

// Pairs a check box with the board library's test it selects.
struct TestRow {
    int id;
    eTest selector;
};

// In run order (QvwTestRow).
constexpr TestRow kTests[kTestRows] = {
    {IDC_TEST_WALK, QVL_TEST_PCI_WALK},
    {IDC_TEST_VIO, QVL_TEST_PCI_VIO},
    {IDC_TEST_WIDTH, QVL_TEST_PCI_WIDTH},
    {IDC_TEST_CLOCK, QVL_TEST_PCI_CLOCK},
    {IDC_TEST_FLASH, QVL_TEST_FLASH},
    {IDC_TEST_ZBT, QVL_TEST_ZBT},
    {IDC_TEST_TTL_WALK, QVL_TEST_TTL_WALK},
    {IDC_TEST_DATA_PATH, QVL_TEST_DATA_PATH},
    {IDC_TEST_CC_WALK, QVL_TEST_LVDS_WALK},
    {IDC_TEST_OPTO_WALK, QVL_TEST_OPTO_WALK},
    {IDC_TEST_MASTER_SLAVE, QVL_TEST_CHAIN_JUMP},
};

} // namespace

// Both constructors start with the default selection.
CQvlPageTest::CQvlPageTest() { SelectAll(); }

CQvlPageTest::CQvlPageTest(CQvlSheet* owner) : CQvlPage(IDD_QVW_TEST, owner) { SelectAll(); }

// Every test but "Flash", which the page never runs.
void CQvlPageTest::SelectAll()
{
    for (int& s : m_switches) s = 1;
    // The Flash row is the one switch left off by default.
    m_switches[kTestFlash] = 0;
}

// The switches in run order, then the buttons. Choosing a test needs no
// Apply; the output walks update the page.
std::array<tQvwControl, kTestRows + 3> CQvlPageTest::MakeControls()
{
    // Row r of this array is the check for kTests[r] and m_switches[r]; the three buttons follow.
    std::array<tQvwControl, kTestRows + 3> controls{};
    for (int row = 0; row < kTestRows; ++row) controls[row] = QvwQuiet(QvwCheck(kTests[row].id, m_switches[row]));
    // These three checks also repaint the page when clicked, on top of their quiet exchange.
    for (int row : {kTestTtlWalk, kTestDataPath, kTestCcWalk})
        controls[row] = QvwOn<&CQvlPageTest::OnWalkClicked>(controls[row]);
    controls[kTestRows] = QvwOn<&CQvlPageTest::OnBeginTests>(QvwButton(IDC_TEST_BEGIN));
    controls[kTestRows + 1] = QvwOn<&CQvlPageTest::OnSelectAll>(QvwButton(IDC_TEST_SELECT_ALL));
    controls[kTestRows + 2] = QvwOn<&CQvlPageTest::OnSelectNone>(QvwButton(IDC_TEST_SELECT_NONE));
    return controls;
}

// Tests run only while the owner sheet is initialized and acquiring.
bool CQvlPageTest::Active() { return m_owner->GetInit() && m_owner->GetAcq(); }

LRESULT CQvlPageTest::OnApplyPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    // Writes m_switches back to the check boxes, undoing nothing the user chose since ReadFields
    // runs in every repaint.
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// The selected tests in order; a failure does not stop the run. The wait
// cursor covers the flash and on-board memory tests.
void CQvlPageTest::RunTests()
{
    hQvl const camera = m_owner->GetCameraHandle();
    // Reset first, so one failure anywhere in this run sets 1 and earlier runs do not count.
    m_failed = 0;
    for (int row = 0; row < kTestRows; ++row) {
        // The cursor starts at the Flash row and ends at the ZBT row, which follows it in kTests,
        // whether or not either test is selected.
        if (row == kTestFlash) BeginWaitCursor();
        // A null third argument is passed to every test.
        if (m_switches[row] && QVL_Test(camera, kTests[row].selector, nullptr) != QVL_OK) m_failed = 1;
        if (row == kTestZbt) EndWaitCursor();
    }
}

void CQvlPageTest::OnBeginTests()
{
    // Set and repainted before the run, so the buttons are disabled while the tests block the
    // page.
    m_running = 1;
    UpdateControls(0, 0);
    RunTests();
    if (m_failed)
        MessageBox("System test failed (see log window for details)", nullptr, MB_OK | MB_ICONERROR);
    else
        MessageBox("System test passed (see log window for details)", nullptr, MB_OK | MB_ICONINFORMATION);
    // Cleared only after the result box closes, then the buttons are enabled again.
    m_running = 0;
    UpdateControls(0, 0);
}

void CQvlPageTest::OnSelectAll()
{
    SelectAll();
    ShowFields();
    UpdateControls(0, 0);
}

void CQvlPageTest::OnSelectNone()
{
    // Clears every switch, the Flash row included.
    for (int& s : m_switches) s = 0;
    ShowFields();
    UpdateControls(0, 0);
}

void CQvlPageTest::OnWalkClicked() { UpdateControls(0, 0); }

LRESULT CQvlPageTest::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    // Reads the checks into m_switches first, so a run uses what is shown.
    ReadFields();
    BOOL const active = Active();
    // The Flash check is always disabled, so its switch changes only through Select All and Select
    // None.
    for (int row = 0; row < kTestRows; ++row) EnableControl(kTests[row].id, active && row != kTestFlash);
    for (int id : {IDC_TEST_SELECT_ALL, IDC_TEST_SELECT_NONE, IDC_TEST_BEGIN}) EnableControl(id, active && !m_running);
    return 0;
}

// The page's template.
namespace {

// The CPLD, Latch enable and Test checks start disabled and have no row in kTests, so no switch or
// test is tied to them.
constexpr DLGITEM_QVL kTestItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 98, 72, "PCI bus", WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_WALK, 14, 16, 84, 10, "Walk", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_VIO, 14, 30, 84, 10, "3.3/5V", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_TEST_WIDTH, 14, 44, 84, 10, "32/64bit", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_TEST_CLOCK, 14, 58, 84, 10, "33/66MHz", kQvwTab, nullptr},
    {DlgKind::GroupBox, -1, 109, 4, 94, 72, "Programmable Devices", WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_CPLD, 116, 16, 80, 10, "CPLD", kQvwTab | WS_DISABLED | WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_FLASH, 116, 30, 80, 10, "Flash", kQvwTab | WS_DISABLED, nullptr},
    {DlgKind::CheckBox, IDC_TEST_ZBT, 116, 44, 80, 10, "ZBT", kQvwTab, nullptr},
    {DlgKind::GroupBox, -1, 7, 80, 98, 44, "TTL I/O", WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_TTL_WALK, 14, 92, 84, 10, "Output walk", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_LATCH, 14, 106, 84, 10, "Latch enable", kQvwTab | WS_DISABLED, nullptr},
    {DlgKind::GroupBox, -1, 109, 80, 94, 58, "Output walks", WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_DATA_PATH, 116, 92, 80, 10, "Data Path", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_CC_WALK, 116, 106, 80, 10, "Cc walk", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_TEST_OPTO_WALK, 116, 120, 80, 10, "Opto walk", kQvwTab, nullptr},
    {DlgKind::GroupBox, -1, 7, 128, 98, 44, "Chain", WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_MASTER_SLAVE, 14, 140, 84, 10, "Master or Slave", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_TEST_TEST, 14, 154, 84, 10, "Test", kQvwTab | WS_DISABLED, nullptr},
    {DlgKind::PushButton, IDC_TEST_SELECT_ALL, 116, 144, 80, 14, "Select All", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_TEST_SELECT_NONE, 116, 160, 80, 14, "Select None", kQvwTab, nullptr},
    {DlgKind::DefPushButton, IDC_TEST_BEGIN, 116, 176, 80, 14, "Begin Tests", kQvwTab, nullptr},
};

} // namespace

// The height 194 fits the Begin Tests button, which ends at 190.
extern const DLGTEMPLATE_QVL kQvwDialogTest =
    MakeDialogTemplate(IDD_QVW_TEST, "Test", kQvwPageWidth, 194, kQvwPageStyle, kTestItems);
