// The Test page through user actions: each switch runs its board self-test
// on the simulated board, answered by script; the run's order, its one
// result message, the wait cursor and the page's enable rules.
#include "page_test.h"
#include "panel_fixture.h"
#include "settled_clock.h"
#include "sim_boot.h"
#include "sim/board_family1.h"
#include "sim/family1_parts.h"

#include <functional>
#include <sstream>

namespace paneltest {
namespace {

// A board whose channel A camera is the test box's pattern source.
const char kTestBoxMachine[] = "[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\ncom_ports = COM3, COM4\n"
                               "camera0_width = 512\ncamera0_height = 385\ncamera0_bits = 12\n"
                               "camera0_scene = testbox\ncamera0_fps = 200\n";

const int kSwitches[] = {IDC_TEST_WALK,    IDC_TEST_VIO,       IDC_TEST_WIDTH,       IDC_TEST_CLOCK,
                         IDC_TEST_FLASH,   IDC_TEST_ZBT,       IDC_TEST_TTL_WALK,    IDC_TEST_DATA_PATH,
                         IDC_TEST_CC_WALK, IDC_TEST_OPTO_WALK, IDC_TEST_MASTER_SLAVE};
const int kButtons[] = {IDC_TEST_SELECT_ALL, IDC_TEST_SELECT_NONE, IDC_TEST_BEGIN};

const char kPassed[] = "System test passed (see log window for details)";
const char kFailed[] = "System test failed (see log window for details)";

class SelfTests : public Panel {
protected:
    void Start()
    {
        qvl::sim::Shutdown();
        ASSERT_TRUE(qvltest::Booted(kTestBoxMachine));
        ASSERT_NO_FATAL_FAILURE(Open(QVW_PAGE_CONFIGURE | QVW_PAGE_TEST));
        Configure(kRowDogwoodPe4);
        hQvl camera = 0;
        panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
        ASSERT_NE(camera, 0u);
        ASSERT_TRUE(uitest::selectTab(Sheet(), "Test"));
        uitest::pump();
        // What the sheet's refresh after an open sends each page.
        ASSERT_EQ(SendMessageA(GetParent(Control(IDC_TEST_BEGIN)), WM_QVW_REFRESH, 0, 0), 0);
    }
    static qvl::sim::Family1Parts& Parts() { return qvl::sim::Current()->Boards()[0]->Family1()->Parts(); }
    // Begins the tests; the captions of the boxes shown, in order, the
    // page's own last (its caption is empty). The board's waits pass at once
    // on the ticking clock. A run that waits for the test box's images (the
    // data path) has them on the settled clock instead: the clock steps only
    // once the open camera's event thread has handed the library what it
    // took, so each image arrives before the board's wait for it runs out,
    // however busy the machine.
    std::vector<std::string> Run(bool awaitsImages = false)
    {
        QvlMessageBoxQuiet(FALSE);
        testing::internal::CaptureStderr();
        if (awaitsImages) {
            qvltest::SettledClock clock(1); // the open camera's event thread
            uitest::click(Control(IDC_TEST_BEGIN));
            uitest::pump();
            EXPECT_EQ(clock.Unsettled(), 0u);
        } else {
            Click(IDC_TEST_BEGIN);
        }
        std::string const log = testing::internal::GetCapturedStderr();
        QvlMessageBoxQuiet(TRUE);
        std::vector<std::string> captions;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 1 && line[0] == '[') captions.push_back(line.substr(1, line.find(']') - 1));
        return captions;
    }
    static void Answer(std::initializer_list<int> answers)
    {
        for (int a : answers) QvlMessageBoxScript(a);
    }
    bool Checked(int id) const { return uitest::checked(Control(id)); }
};

// One switch alone: the boxes its test shows, with the answers given and
// the board arranged to pass or fail.
struct SwitchRow {
    const char* name;
    int id;
    std::function<void(qvl::sim::Family1Parts&)> arrange;
    std::vector<int> answers;
    std::vector<std::string> boxes;
    bool passed;
    bool awaitsImages = false;
};

const SwitchRow kSwitchRows[] = {
    {"walkFails", IDC_TEST_WALK, [](auto& p) { p.SetBusTestEcho(true); }, {IDOK}, {"QVD_TestPciWalk"}, false},
    {"vio", IDC_TEST_VIO, nullptr, {IDYES}, {"QVD_TestPciVio"}, true},
    {"widthNo", IDC_TEST_WIDTH, nullptr, {IDNO, IDOK}, {"QVD_TestPciWidth", "QVD_TestPciWidth"}, false},
    {"clock", IDC_TEST_CLOCK, nullptr, {IDYES}, {"QVD_TestPciClock"}, true},
    {"zbtFails", IDC_TEST_ZBT, [](auto& p) { p.SetRamReadFault(0, 2); }, {IDOK}, {"QVD_TestZbt"}, false},
    {"ttlWalk", IDC_TEST_TTL_WALK, nullptr, {IDOK, IDYES}, {"QVD_TestTtlWalk", "QVD_TestTtlWalk"}, true},
    {"dataPath", IDC_TEST_DATA_PATH, nullptr, {IDOK, IDOK}, {"QVD_TestDataPath", "QVD_RGBDataTest"}, true, true},
    {"ccWalkNo",
     IDC_TEST_CC_WALK,
     nullptr,
     {IDOK, IDNO, IDOK},
     {"QVD_TestLvdsWalk", "QVD_TestLvdsWalk", "QVD_TestLvdsWalk"},
     false},
    {"optoWalk", IDC_TEST_OPTO_WALK, nullptr, {IDOK, IDYES}, {"QVD_TestOptoWalk", "QVD_TestOptoWalk"}, true},
    {"masterOrSlave", IDC_TEST_MASTER_SLAVE, nullptr, {IDYES}, {"QVD_TestChainJump"}, true},
};

class Switches : public SelfTests, public ::testing::WithParamInterface<SwitchRow> { };

TEST_P(Switches, EachSwitchRunsItsTestAndTheResultIsToldOnce)
{
    const SwitchRow& r = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    Click(IDC_TEST_SELECT_NONE);
    uitest::check(Control(r.id), true);
    uitest::pump();
    if (r.arrange) r.arrange(Parts());
    QvlMessageBoxReset();
    for (int a : r.answers) QvlMessageBoxScript(a);
    QvlMessageBoxScript(IDOK);
    std::vector<std::string> expected = r.boxes;
    expected.push_back("");
    EXPECT_EQ(Run(r.awaitsImages), expected);
    uitest::BoxRecord const last = uitest::lastBox();
    EXPECT_EQ(last.text, r.passed ? kPassed : kFailed);
    EXPECT_EQ(last.type & 0xF0u, r.passed ? MB_ICONINFORMATION : MB_ICONERROR);
    EXPECT_EQ(QvlMessageBoxUnscripted(), 0u);
    for (int id : kButtons) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_TRUE(Checked(r.id)) << "the selection stays";
}

INSTANTIATE_TEST_SUITE_P(Rows, Switches, ::testing::ValuesIn(kSwitchRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The default selection is every test but "Flash"; a run keeps the table's
// order and goes on past a failure. (The data path, which waits for the
// test box's images on the settled clock, runs in its own row.)
TEST_F(SelfTests, TheDefaultSelectionRunsInTableOrderPastAFailure)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int id : kSwitches) EXPECT_EQ(Checked(id), id != IDC_TEST_FLASH) << id;
    uitest::check(Control(IDC_TEST_DATA_PATH), false);
    uitest::pump();
    Parts().SetBusTestEcho(true);
    uitest::resetCursorHistory();
    QvlMessageBoxReset();
    Answer({IDOK, IDYES, IDYES, IDYES, IDOK, IDYES, IDOK, IDYES, IDOK, IDYES, IDYES, IDOK});
    EXPECT_EQ(Run(),
              (std::vector<std::string>{"QVD_TestPciWalk", "QVD_TestPciVio", "QVD_TestPciWidth", "QVD_TestPciClock",
                                        "QVD_TestTtlWalk", "QVD_TestTtlWalk", "QVD_TestLvdsWalk", "QVD_TestLvdsWalk",
                                        "QVD_TestOptoWalk", "QVD_TestOptoWalk", "QVD_TestChainJump", ""}));
    EXPECT_EQ(uitest::lastBox().text, kFailed);
    EXPECT_EQ(QvlMessageBoxUnscripted(), 0u);
    ExpectWaitCursorRestored();
}

TEST_F(SelfTests, ARunWithNothingSelectedPassesAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Click(IDC_TEST_SELECT_NONE);
    for (int id : kSwitches) EXPECT_FALSE(Checked(id)) << id;
    QvlMessageBoxReset();
    EXPECT_EQ(Run(), std::vector<std::string>{""});
    EXPECT_EQ(uitest::lastBox().text, kPassed);
    Click(IDC_TEST_SELECT_ALL);
    for (int id : kSwitches) EXPECT_EQ(Checked(id), id != IDC_TEST_FLASH) << id;
}

TEST_F(SelfTests, FlashCannotBeTickedAndTheUnusedBoxesStayDisabled)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int id : {IDC_TEST_FLASH, IDC_TEST_CPLD, IDC_TEST_LATCH, IDC_TEST_TEST}) EXPECT_FALSE(Enabled(id)) << id;
    uitest::click(Control(IDC_TEST_FLASH));
    uitest::pump();
    EXPECT_FALSE(Checked(IDC_TEST_FLASH));
    Click(IDC_TEST_SELECT_ALL);
    EXPECT_FALSE(Checked(IDC_TEST_FLASH));
    for (int id : kSwitches) EXPECT_EQ(Enabled(id), id != IDC_TEST_FLASH) << id;
}

// While a board-library question is open the run is in progress: the
// selection and run buttons are disabled until it ends.
TEST_F(SelfTests, WhileARunIsInProgressItsButtonsAreDisabled)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Click(IDC_TEST_SELECT_NONE);
    uitest::check(Control(IDC_TEST_VIO), true);
    QvlMessageBoxReset();
    std::vector<bool> during;
    uitest::scriptBoxAction([&](HWND box) {
        for (int id : kButtons) during.push_back(Enabled(id));
        uitest::click(uitest::findByText(box, "Yes"));
    });
    Click(IDC_TEST_BEGIN);
    EXPECT_EQ(during, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(uitest::lastBox().text, kPassed);
    for (int id : kButtons) EXPECT_TRUE(Enabled(id)) << id;
}

TEST_F(SelfTests, WithoutACameraEverythingIsDisabled)
{
    ASSERT_NO_FATAL_FAILURE(Open(QVW_PAGE_CONFIGURE | QVW_PAGE_TEST));
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Test"));
    uitest::pump();
    for (int id : kSwitches) EXPECT_FALSE(Enabled(id)) << id;
    for (int id : kButtons) EXPECT_FALSE(Enabled(id)) << id;
    HWND const page = GetParent(Control(IDC_TEST_BEGIN));
    EXPECT_EQ(SendMessageA(page, WM_QVW_APPLY, 0, 0), -1);
    EXPECT_EQ(SendMessageA(page, WM_QVW_REFRESH, 0, 0), -1);
}

} // namespace
} // namespace paneltest
