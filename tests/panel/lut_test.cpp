// The LUT page through user actions on the simulated machine: the scroll
// bars writing the three colour records at once, link and lock, the reset
// by camera depth, floor and ceiling, shift and bypass on apply, what
// colour mode shows, and a record that cannot be read never being written.
#include "page_camera.h"
#include "page_driver.h"
#include "page_lut.h"
#include "page_sequence.h"

namespace paneltest {
namespace {

constexpr u32 kPages = QVW_PAGE_CONFIGURE | QVW_PAGE_CAMERA | QVW_PAGE_SEQUENCE | QVW_PAGE_LUT;
constexpr int kRed = 0, kGreen = 1, kBlue = 2;
constexpr int kShiftMinus3 = 18;

class LutPage : public PageDriver {
protected:
    void OpenCamera()
    {
        Open(kPages);
        Configure(kRowDogwoodPe4);
        ASSERT_NE(Camera(), 0u);
        ShowTab("LUT");
        ASSERT_EQ(RefreshPage(IDC_LUT_LINK), 0);
    }
    const tQvwLutControls& K(int c) const { return kQvwLutComponents[c]; }
    tQvwLutInfo Record(u32 colour) const
    {
        tQvwLutInfo info{0, colour, 0, 0, 0, 0, 0, 0, nullptr};
        EXPECT_EQ(QVL_ParameterGet(Camera(), QVL_LUT_INFO, &info), QVL_OK);
        return info;
    }
    int Position(int bar) const { return uitest::scrollInfo(Control(bar), SB_CTL).nPos; }
    void Scroll(int bar, int code, int n = 1)
    {
        uitest::scroll(Control(bar), SB_CTL, code, n);
        uitest::pump();
    }
    void Click(int id)
    {
        uitest::click(Control(id));
        uitest::pump();
    }
    // The capture format the Sequence page holds: a colour row or a mono one.
    void Format(int row, int bayer = 0)
    {
        Field("CQvlPageDisplay", &CQvlPageDisplay::m_formatRow) = row;
        Field("CQvlPageDisplay", &CQvlPageDisplay::m_bayer) = bayer;
        UpdatePage(IDC_LUT_LINK);
    }
    void Depth(int row) { Field("CQvlPageCamera", &CQvlPageCamera::m_depthRow) = row; }
};

// Each scroll code moves the bar, its value and the board's record; the
// position stays inside the bar's range.
TEST_F(LutPage, ScrollCodesMoveTheCurveWithinItsRange)
{
    OpenCamera();
    Click(K(kRed).reset);
    struct Step {
        int bar, code, n, expected;
    };
    const Step steps[] = {
        {K(kRed).brightnessBar, SB_LINERIGHT, 1, 101}, {K(kRed).brightnessBar, SB_PAGERIGHT, 1, 109},
        {K(kRed).brightnessBar, SB_LINELEFT, 2, 107},  {K(kRed).brightnessBar, SB_PAGELEFT, 1, 99},
        {K(kRed).contrastBar, SB_PAGERIGHT, 13, 200},  {K(kRed).contrastBar, SB_LINERIGHT, 1, 200},
        {K(kRed).gammaBar, SB_PAGELEFT, 13, 1},        {K(kRed).gammaBar, SB_LINELEFT, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.bar << " code " << s.code);
        Scroll(s.bar, s.code, s.n);
        EXPECT_EQ(Position(s.bar), s.expected);
    }
    tQvwLutInfo const red = Record(kRed);
    EXPECT_EQ(red.brightness, 99u);
    EXPECT_EQ(red.contrast, 200u);
    EXPECT_EQ(red.gamma, 1u);
    EXPECT_EQ(Text(K(kRed).brightnessValue), "99");
    EXPECT_EQ(Text(K(kRed).contrastValue), "200");
    EXPECT_EQ(Text(K(kRed).gammaValue), "1");

    uitest::dragThumb(Control(K(kRed).brightnessBar), SB_CTL, 150);
    uitest::pump();
    int const dragged = Position(K(kRed).brightnessBar);
    EXPECT_NEAR(dragged, 150, 3);
    EXPECT_EQ(Record(kRed).brightness, (u32)dragged);
    EXPECT_EQ(Text(K(kRed).brightnessValue), std::to_string(dragged));
}

// Mono hides green and blue and titles the first group "Mono"; a colour
// format shows all three as red, green and blue.
TEST_F(LutPage, ColourFormatShowsThreeComponents)
{
    OpenCamera();
    EXPECT_EQ(Text(IDC_LUT_GROUP_RED), "Mono");
    for (int id : {IDC_LUT_GROUP_GREEN, IDC_LUT_GROUP_BLUE, K(kGreen).brightnessBar, K(kBlue).reset,
                   K(kGreen).labels[0], K(kBlue).floor, IDC_LUT_LINK, IDC_LUT_LOCK})
        EXPECT_FALSE(Shown(id)) << id;
    for (int row : {13, 0}) {
        Format(row, row == 0 ? 1 : 0); // a colour format, then a Bayer one
        EXPECT_EQ(Text(IDC_LUT_GROUP_RED), "Red");
        for (int id : {IDC_LUT_GROUP_GREEN, IDC_LUT_GROUP_BLUE, K(kGreen).brightnessBar, K(kBlue).reset,
                       K(kGreen).labels[0], K(kBlue).floor, IDC_LUT_LINK, IDC_LUT_LOCK})
            EXPECT_TRUE(Shown(id)) << id;
    }
}

// With link on, one bar moves the same curve of all three components.
TEST_F(LutPage, LinkedScrollWritesAllThreeRecords)
{
    OpenCamera();
    Format(13);
    Click(IDC_LUT_LINK);
    ASSERT_TRUE(Ticked(IDC_LUT_LINK));
    Click(K(kRed).reset);
    Scroll(K(kRed).brightnessBar, SB_PAGERIGHT, 2);
    for (int c : {kRed, kGreen, kBlue}) {
        EXPECT_EQ(Position(K(c).brightnessBar), 116) << c;
        EXPECT_EQ(Text(K(c).brightnessValue), "116") << c;
        EXPECT_EQ(Record((u32)c).brightness, 116u) << c;
    }
    Click(IDC_LUT_LINK); // off: green moves alone
    Scroll(K(kGreen).gammaBar, SB_LINERIGHT);
    EXPECT_EQ(Record(kGreen).gamma, 101u);
    EXPECT_EQ(Record(kRed).gamma, 100u);
    EXPECT_EQ(Record(kBlue).gamma, 100u);
}

// A floor typed with link on becomes every component's; it reaches the
// board on apply.
TEST_F(LutPage, LinkedFloorIsCopiedAndAppliedToEveryComponent)
{
    OpenCamera();
    Format(13);
    Click(IDC_LUT_LINK);
    Enter(K(kGreen).floor, "12");
    EXPECT_EQ(Text(K(kRed).floor), "12");
    EXPECT_EQ(Text(K(kBlue).floor), "12");
    EXPECT_TRUE(Enabled(kApply));
    Enter(K(kBlue).ceiling, "200");
    ASSERT_EQ(ApplyPage(IDC_LUT_LINK), 0);
    for (u32 c : {0u, 1u, 2u}) {
        EXPECT_EQ(Record(c).floor, 12u) << c;
        EXPECT_EQ(Record(c).ceiling, 200u) << c;
    }
}

// Lock keeps brightness and contrast: their bars are disabled and Reset
// changes only gamma, floor and ceiling.
TEST_F(LutPage, LockKeepsBrightnessAndContrastThroughReset)
{
    OpenCamera();
    Format(13);
    Click(K(kRed).reset);
    Scroll(K(kRed).brightnessBar, SB_PAGERIGHT);
    Scroll(K(kRed).gammaBar, SB_PAGERIGHT);
    Enter(K(kRed).floor, "9");
    ASSERT_EQ(ApplyPage(IDC_LUT_LINK), 0);
    Click(IDC_LUT_LOCK);
    EXPECT_FALSE(Enabled(K(kRed).brightnessBar));
    EXPECT_FALSE(Enabled(K(kRed).contrastBar));
    EXPECT_TRUE(Enabled(K(kRed).gammaBar));
    Click(K(kRed).reset);
    tQvwLutInfo const red = Record(kRed);
    EXPECT_EQ(red.brightness, 108u);
    EXPECT_EQ(red.gamma, 100u);
    EXPECT_EQ(red.floor, 0u);
    EXPECT_EQ(red.ceiling, 255u);
    EXPECT_EQ(Text(K(kRed).floor), "0");
}

// The reset ceiling is the largest level of the camera's depth, 32 bits
// included.
TEST_F(LutPage, ResetCeilingFollowsTheCameraDepth)
{
    OpenCamera();
    struct DepthRow {
        int row;
        u32 ceiling;
    };
    for (DepthRow d : {DepthRow{0, 255u}, DepthRow{2, 4095u}, DepthRow{4, 65535u}, DepthRow{5, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(d.row);
        Depth(d.row);
        Click(K(kRed).reset);
        EXPECT_EQ(Text(K(kRed).ceiling), std::to_string(d.ceiling));
        EXPECT_EQ(Record(kRed).ceiling, d.ceiling);
    }
}

// Bypass disables every curve control, the shift and the white balance;
// it stays enabled itself, and reaches the board with the shift on apply.
TEST_F(LutPage, BypassAndShiftAreAppliedAndBypassClosesTheCurves)
{
    OpenCamera();
    Format(0, 1);
    EXPECT_TRUE(Enabled(IDC_LUT_WHITE_BALANCE));
    Pick(IDC_LUT_SHIFT, kShiftMinus3);
    Click(IDC_LUT_BYPASS);
    for (int id : {K(kRed).brightnessBar, K(kRed).gammaBar, K(kGreen).floor, K(kBlue).ceiling, K(kRed).reset,
                   IDC_LUT_LINK, IDC_LUT_LOCK, IDC_LUT_SHIFT, IDC_LUT_WHITE_BALANCE})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(IDC_LUT_BYPASS));
    ASSERT_EQ(ApplyPage(IDC_LUT_LINK), 0);
    QVL_ParameterSet(Camera(), QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr); // the sheet's board-wide apply
    EXPECT_EQ(Get(QVL_LUT_SHIFT), (u32)-3);
    EXPECT_EQ(Get(QVL_LUT_BYPASS), QVL_ENABLE);

    Pick(IDC_LUT_SHIFT, 0);
    ASSERT_EQ(RefreshPage(IDC_LUT_LINK), 0);
    EXPECT_EQ(Row(IDC_LUT_SHIFT), kShiftMinus3);
    EXPECT_EQ(uitest::comboRows(Control(IDC_LUT_SHIFT)).size(), 31u);
    EXPECT_TRUE(Ticked(IDC_LUT_BYPASS));
}

// White balance is offered for Bayer formats only.
TEST_F(LutPage, WhiteBalanceNeedsABayerFormat)
{
    OpenCamera();
    Format(13);
    EXPECT_FALSE(Enabled(IDC_LUT_WHITE_BALANCE));
    Format(0, 1);
    EXPECT_TRUE(Enabled(IDC_LUT_WHITE_BALANCE));
}

TEST_F(LutPage, NoCameraDisablesEverything)
{
    Open(kPages);
    ShowTab("LUT");
    for (int id :
         {K(kRed).brightnessBar, K(kRed).floor, K(kRed).reset, IDC_LUT_SHIFT, IDC_LUT_BYPASS, IDC_LUT_WHITE_BALANCE})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(ApplyPage(IDC_LUT_LINK), -1);
    EXPECT_EQ(RefreshPage(IDC_LUT_LINK), -1);
}

} // namespace
} // namespace paneltest

namespace paneltest {
namespace {

class LutScripted : public ScriptedPage {
protected:
    void OpenLut()
    {
        OpenScripted(QVW_PAGE_CONFIGURE | QVW_PAGE_LUT);
        ShowTab("LUT");
        ASSERT_EQ(RefreshPage(IDC_LUT_LINK), 0);
    }
};

// A mono page still reads all three colour records, then shift and bypass.
TEST_F(LutScripted, MonoRefreshReadsEveryColourRecord)
{
    OpenLut();
    EXPECT_FALSE(Shown(kQvwLutComponents[kGreen].brightnessBar));
    int const from = board->callCount();
    ASSERT_EQ(RefreshPage(IDC_LUT_LINK), 0);
    EXPECT_EQ(Reads(from), (std::vector<u32>{QVL_LUT_INFO, QVL_LUT_INFO, QVL_LUT_INFO, QVL_LUT_SHIFT, QVL_LUT_BYPASS}));
}

// Shift, bypass, then the three records; a record the board refuses to take
// fails the apply.
TEST_F(LutScripted, RefusedRecordWriteFailsTheApply)
{
    OpenLut();
    int from = board->callCount();
    ASSERT_EQ(ApplyPage(IDC_LUT_LINK), 0);
    std::vector<std::pair<u32, u32>> const writes = Writes(from);
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].first, QVL_LUT_SHIFT);
    EXPECT_EQ(writes[1], (std::pair<u32, u32>{QVL_LUT_BYPASS, QVL_DISABLE}));
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(writes[i].first, QVL_LUT_INFO);

    board->failParameter(QVL_LUT_INFO, QVL_ERR_BAD_PARAMETER_VALUE);
    from = board->callCount();
    EXPECT_EQ(ApplyPage(IDC_LUT_LINK), -1);
    EXPECT_EQ(Writes(from).size(), 3u); // stopped at the first refused record
}

// During live acquisition every scroll notification stops the acquisition,
// writes the curves and starts again with the panel's callback.
TEST_F(LutScripted, ScrollingWhileLiveRestartsForEveryNotification)
{
    OpenLut();
    SetLive(IDC_LUT_LINK, 1);
    int const from = board->callCount();
    uitest::scroll(Control(kQvwLutComponents[kRed].brightnessBar), SB_CTL, SB_LINERIGHT);
    uitest::pump();
    std::vector<u32> const commands = Commands(from);
    ASSERT_GE(commands.size(), 4u); // the move and its end of scroll
    for (size_t i = 0; i + 1 < commands.size(); i += 2) {
        EXPECT_EQ(commands[i], QVL_ABORT);
        EXPECT_EQ(commands[i + 1], QVL_START);
    }
    EXPECT_EQ(commands.size() % 2, 0u);
    EXPECT_NE(board->callback(), nullptr);
    SetLive(IDC_LUT_LINK, 0);
}

// A record that cannot be read is not written, nor are the ones after it,
// and the apply reports the failure; a refresh that cannot read one leaves
// the page as it was.
TEST_F(LutScripted, FailedRecordReadStopsBeforeAnyWrite)
{
    OpenLut();
    Enter(kQvwLutComponents[kRed].floor, "33");
    board->failGet(QVL_LUT_INFO, QVL_ERR_BAD_PARAMETER_VALUE);
    int const from = board->callCount();
    EXPECT_EQ(ApplyPage(IDC_LUT_LINK), -1);
    std::vector<std::pair<u32, u32>> const writes = Writes(from);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, QVL_LUT_SHIFT);
    EXPECT_EQ(writes[1].first, QVL_LUT_BYPASS);
    EXPECT_EQ(RefreshPage(IDC_LUT_LINK), -1);
    EXPECT_EQ(Text(kQvwLutComponents[kRed].floor), "33");
}

} // namespace
} // namespace paneltest
