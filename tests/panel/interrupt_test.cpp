// The Interrupt page through user actions on the simulated machine: each
// event switch reaching the board's event mask bit by bit, the edits, the
// overflow count, and the enabling by camera state.
#include "page_driver.h"
#include "page_interrupt.h"
#include "sim/board_family1.h"

namespace paneltest {
namespace {

class InterruptPage : public PageDriver {
protected:
    void OpenCamera()
    {
        Open();
        Configure(kRowDogwoodPe4);
        ASSERT_NE(Camera(), 0u);
        ShowTab("Interrupt");
        ASSERT_EQ(RefreshPage(IDC_INT_TEST), 0);
    }
    int& OverflowCount() const { return Field(IDC_INT_TEST, &CQvwPageIntrpt::m_overflowCount); }
};

// Each switch, from the opposite state on the board: ticking sets its bit
// and nothing else, clearing clears it.
TEST_F(InterruptPage, EachSwitchSetsAndClearsItsBitOnly)
{
    OpenCamera();
    for (const tQvwEventSwitch& s : kQvwEventSwitches) {
        for (bool on : {true, false}) {
            SCOPED_TRACE(testing::Message() << s.id << (on ? " ticked" : " cleared"));
            Set(on ? QVL_INTRPT_CLR : QVL_INTRPT_SET, s.bit);
            ASSERT_EQ(RefreshPage(s.id), 0);
            u32 const before = Get(QVL_INTRPT_SET);
            Tick(s.id, on);
            EXPECT_TRUE(Enabled(kApply));
            ASSERT_EQ(ApplyPage(s.id), 0);
            EXPECT_EQ(Get(QVL_INTRPT_SET), on ? (before | s.bit) : (before & ~s.bit));
            EXPECT_EQ(Ticked(s.id), on);
        }
    }
}

// Applied switches reach the board's event enable register once the sheet
// applies the board's settings (channel A's half).
TEST_F(InterruptPage, AppliedSwitchesReachTheEventEnableRegister)
{
    OpenCamera();
    auto enable = [] { return qvl::sim::Current()->Boards().at(0)->Family1()->EventEnable() & 0xFFFFu; };
    auto applyBoard = [this] {
        qvltest::ClockTicker ticker;
        ASSERT_EQ(QVL_ParameterSet(Camera(), QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK);
    };
    Tick(IDC_INT_START_OF_FRAME, true);
    Tick(IDC_INT_GLOBAL_ENABLE, true);
    ASSERT_EQ(ApplyPage(IDC_INT_TEST), 0);
    applyBoard();
    EXPECT_EQ(enable() & (QVL_INTRPT_START_OF_FRAME | 0x8000u), QVL_INTRPT_START_OF_FRAME | 0x8000u);
    Tick(IDC_INT_START_OF_FRAME, false);
    ASSERT_EQ(ApplyPage(IDC_INT_TEST), 0);
    applyBoard();
    EXPECT_EQ(enable() & QVL_INTRPT_START_OF_FRAME, 0u);
}

// A mask bit without a switch (frame lost) is shown nowhere and survives
// the next apply; a refresh shows exactly the board's bits.
TEST_F(InterruptPage, RefreshShowsTheMaskAndApplyKeepsBitsWithoutASwitch)
{
    OpenCamera();
    Set(QVL_INTRPT_CLR, 0xFFFFFFFFu);
    Set(QVL_INTRPT_SET, QVL_INTRPT_FRAME_LOST | QVL_INTRPT_TIMEOUT | QVL_INTRPT_GLOBAL_ENABLE);
    ASSERT_EQ(RefreshPage(IDC_INT_TEST), 0);
    for (const tQvwEventSwitch& s : kQvwEventSwitches)
        EXPECT_EQ(Ticked(s.id), s.bit == QVL_INTRPT_TIMEOUT || s.bit == QVL_INTRPT_GLOBAL_ENABLE) << s.id;
    EXPECT_TRUE(Enabled(IDC_INT_DMA_TIMEOUT));
    Tick(IDC_INT_BUFFER_READY, true);
    ASSERT_EQ(ApplyPage(IDC_INT_TEST), 0);
    EXPECT_EQ(Get(QVL_INTRPT_SET),
              QVL_INTRPT_FRAME_LOST | QVL_INTRPT_TIMEOUT | QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY);

    Set(QVL_INTRPT_CLR, QVL_INTRPT_TIMEOUT);
    RefreshPage(IDC_INT_TEST);
    EXPECT_FALSE(Ticked(IDC_INT_TIMEOUT));
    EXPECT_FALSE(Enabled(IDC_INT_DMA_TIMEOUT));
}

// The DMA timeout edit follows the Timeout box as the user ticks it.
TEST_F(InterruptPage, DmaTimeoutIsEditableOnlyWithTimeoutTicked)
{
    OpenCamera();
    Tick(IDC_INT_TIMEOUT, false);
    EXPECT_FALSE(Enabled(IDC_INT_DMA_TIMEOUT));
    EXPECT_TRUE(Enabled(IDC_INT_BUFFER_READY_COUNT));
    Tick(IDC_INT_TIMEOUT, true);
    EXPECT_TRUE(Enabled(IDC_INT_DMA_TIMEOUT));
}

TEST_F(InterruptPage, TypedCountAndTimeoutAreWritten)
{
    OpenCamera();
    Tick(IDC_INT_TIMEOUT, true);
    Enter(IDC_INT_BUFFER_READY_COUNT, "4");
    Enter(IDC_INT_DMA_TIMEOUT, "250");
    EXPECT_TRUE(Enabled(kApply));
    ASSERT_EQ(ApplyPage(IDC_INT_TEST), 0);
    EXPECT_EQ(Get(QVL_BUFFER_READY_COUNT), 4u);
    EXPECT_EQ(Get(QVL_TIMEOUT_DMA), 250u);
    EXPECT_TRUE(reports.empty());
}

// Typing stays free: an emptied number edit opens no box while the user
// edits or moves to another control; Apply and leaving the page validate
// it, say so once, and neither applies nor leaves.
TEST_F(InterruptPage, AnEmptiedNumberIsRefusedOnApplyAndWhenThePageIsLeftOnly)
{
    OpenCamera();
    u32 const count = Get(QVL_BUFFER_READY_COUNT);
    HWND const edit = Control(IDC_INT_BUFFER_READY_COUNT);
    uitest::click(edit);
    uitest::key(VK_HOME);
    uitest::key(VK_END, uitest::kShift);
    uitest::key(VK_DELETE);
    uitest::pump();
    EXPECT_EQ(uitest::text(edit), "");
    uitest::click(Control(IDC_INT_DMA_TIMEOUT)); // the edit loses the focus
    uitest::pump();
    EXPECT_EQ(QvlMessageBoxCount(), 0u) << "a box while typing";
    EXPECT_TRUE(Enabled(kApply));

    Click(kApply);
    uitest::pump();
    ASSERT_EQ(QvlMessageBoxCount(), 1u);
    char text[128] = "";
    QvlMessageBoxLast(nullptr, 0, text, sizeof text, nullptr);
    EXPECT_STREQ(text, "Please enter an integer.");
    EXPECT_EQ(Get(QVL_BUFFER_READY_COUNT), count);

    uitest::selectTab(Sheet(), "Camera");
    uitest::pump();
    EXPECT_EQ(QvlMessageBoxCount(), 2u);
    EXPECT_EQ(Tabs()[(size_t)uitest::currentTab(Sheet())], "Interrupt");

    uitest::click(edit);
    uitest::typeKeys("3");
    uitest::pump();
    Click(kApply);
    uitest::pump();
    EXPECT_EQ(QvlMessageBoxCount(), 2u);
    EXPECT_EQ(Get(QVL_BUFFER_READY_COUNT), 3u);
}

// A refused count ends the apply before the timeout: the switches written
// before it stay written.
TEST_F(InterruptPage, RefusedCountStopsTheApplyThere)
{
    OpenCamera();
    u32 const timeout = Get(QVL_TIMEOUT_DMA);
    Tick(IDC_INT_TIMEOUT, true);
    Tick(IDC_INT_START_OF_FRAME, true);
    Enter(IDC_INT_BUFFER_READY_COUNT, "0");
    Enter(IDC_INT_DMA_TIMEOUT, "77");
    EXPECT_EQ(ApplyPage(IDC_INT_TEST), -1);
    EXPECT_NE(Get(QVL_INTRPT_SET) & QVL_INTRPT_START_OF_FRAME, 0u);
    EXPECT_EQ(Get(QVL_TIMEOUT_DMA), timeout);
}

// The control object counts overflows into the page and refreshes it; a
// cleared FIFO Overflow box zeroes the count on the next apply.
TEST_F(InterruptPage, OverflowCountShowsAndClearingTheBoxZeroesIt)
{
    OpenCamera();
    EXPECT_EQ(Text(IDC_INT_OVERFLOW_COUNT), "0");
    OverflowCount() = 3;
    RefreshPage(IDC_INT_TEST);
    EXPECT_EQ(Text(IDC_INT_OVERFLOW_COUNT), "3");
    UpdatePage(IDC_INT_TEST); // reading the dialog back keeps the count
    EXPECT_EQ(OverflowCount(), 3);

    Tick(IDC_INT_FIFO_OVERFLOW, true);
    ASSERT_EQ(ApplyPage(IDC_INT_TEST), 0);
    EXPECT_EQ(Text(IDC_INT_OVERFLOW_COUNT), "3");
    Tick(IDC_INT_FIFO_OVERFLOW, false);
    ASSERT_EQ(ApplyPage(IDC_INT_TEST), 0);
    EXPECT_EQ(Text(IDC_INT_OVERFLOW_COUNT), "0");
    Tick(IDC_INT_FIFO_OVERFLOW, true);
    OverflowCount() += 1;
    RefreshPage(IDC_INT_TEST);
    EXPECT_EQ(Text(IDC_INT_OVERFLOW_COUNT), "1");
}

// Without a camera every control is disabled and apply writes nothing.
TEST_F(InterruptPage, NoCameraMeansNothingEnabledAndNothingWritten)
{
    Open();
    ShowTab("Interrupt");
    for (const tQvwEventSwitch& s : kQvwEventSwitches) EXPECT_FALSE(Enabled(s.id)) << s.id;
    EXPECT_FALSE(Enabled(IDC_INT_BUFFER_READY_COUNT));
    EXPECT_FALSE(Enabled(IDC_INT_DMA_TIMEOUT));
    EXPECT_EQ(ApplyPage(IDC_INT_TEST), -1);
    EXPECT_EQ(RefreshPage(IDC_INT_TEST), -1);
}

// Released, the page goes back to disabled.
TEST_F(InterruptPage, ReleaseDisablesThePage)
{
    OpenCamera();
    EXPECT_TRUE(Enabled(IDC_INT_TEST));
    ShowTab("Configure");
    Click(kRelease);
    UpdatePage(IDC_INT_TEST);
    EXPECT_FALSE(Enabled(IDC_INT_TEST));
    EXPECT_EQ(ApplyPage(IDC_INT_TEST), -1);
}

} // namespace
} // namespace paneltest

namespace paneltest {
namespace {

using WriteList = std::vector<std::pair<u32, u32>>;

class InterruptScripted : public ScriptedPage { };

// Every apply makes eleven one-bit writes in the switches' order, set or
// clear, then the count and the timeout: the mask is never written whole.
TEST_F(InterruptScripted, ApplyWritesEachBitAlone)
{
    OpenScripted(QVW_PAGE_CONFIGURE | QVW_PAGE_INTERRUPT);
    ShowTab("Interrupt");
    Script({{QVL_INTRPT_SET, QVL_INTRPT_TIMEOUT | QVL_INTRPT_FRAME_LOST},
            {QVL_BUFFER_READY_COUNT, 3},
            {QVL_TIMEOUT_DMA, 500}});
    ASSERT_EQ(RefreshPage(IDC_INT_TEST), 0);
    Tick(IDC_INT_TEST, true);
    int const from = board->callCount();
    ASSERT_EQ(ApplyPage(IDC_INT_TEST), 0);
    WriteList expected;
    for (const tQvwEventSwitch& s : kQvwEventSwitches) {
        bool const set = s.bit == QVL_INTRPT_TEST || s.bit == QVL_INTRPT_TIMEOUT;
        expected.push_back({set ? QVL_INTRPT_SET : QVL_INTRPT_CLR, s.bit});
    }
    expected.push_back({QVL_BUFFER_READY_COUNT, 3});
    expected.push_back({QVL_TIMEOUT_DMA, 500});
    EXPECT_EQ(Writes(from), expected);
}

} // namespace
} // namespace paneltest
