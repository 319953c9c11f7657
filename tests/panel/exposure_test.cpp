// The Exposure page through user actions: the trigger-source rows in table
// order, the unsigned timers written as typed, the Expose button's rule and
// a software exposure reaching a triggered camera, and the inactive page.
#include "acq_pages.h"
#include "page_exposure.h"
#include "sim/board_dma.h"

namespace paneltest {
namespace {

class ExposurePage : public AcqPages {
protected:
    void SetUp() override
    {
        AcqPages::SetUp();
        BootDogwood("camera0_timing = trigger\n");
    }
    static u32 FramesSent() { return qvl::sim::Current()->Boards()[0]->Family1()->Dma().CameraOf(0).FramesSent(); }
};

const std::vector<ComboRow> kSources = {
    {"No Trigger", 0xC0027203},          {"Acquisition Trigger", 0xC0027202},  {"Software Trigger", 0xC0027204},
    {"Internal Timer", 0xC0027209},      {"AuxIn 1 Rising Edge", 0xC0027205},  {"AuxIn 1 Falling Edge", 0xC0027206},
    {"AuxIn 2 Rising Edge", 0xC0027207}, {"AuxIn 2 Falling Edge", 0xC0027208},
};
constexpr size_t kSoftwareRow = 2;

// Each row writes its value, and Expose is open only on the software
// trigger's row; a refresh selects by the table's order, not the values'
// ("Acquisition Trigger" 0xC0027202 after "No Trigger" 0xC0027203).
TEST_F(ExposurePage, EachSourceRowWritesItsValueAndIsFoundAgain)
{
    OpenPage("Exposure");
    for (size_t i = 0; i < kSources.size(); ++i) {
        Pick(IDC_EXP_TRIGGER_SOURCE, (int)i);
        EXPECT_EQ(Enabled(IDC_EXP_EXPOSE), i == kSoftwareRow) << kSources[i].label;
        ExpectEnabled({IDC_EXP_TRIGGER_SOURCE, IDC_EXP_TIMER1, IDC_EXP_TIMER2}, true);
    }
    CheckList(IDC_EXP_TRIGGER_SOURCE, QVL_EXPTRIG_SRC, kSources);
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

// Expose triggers the camera once, apply or no apply.
TEST_F(ExposurePage, ExposeSendsOneFrameFromATriggeredCamera)
{
    OpenPage("Exposure");
    Pick(IDC_EXP_TRIGGER_SOURCE, (int)kSoftwareRow);
    u32 const before = FramesSent();
    Click(IDC_EXP_EXPOSE);
    EXPECT_EQ(FramesSent(), before + 1);
    Click(IDC_EXP_EXPOSE);
    EXPECT_EQ(FramesSent(), before + 2);
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

// The timers are unsigned and go to the board unchecked by the page: a
// large value is written as it stands, a zero is the board's to refuse, a
// negative text is refused by the exchange and changes nothing.
TEST_F(ExposurePage, TimersAreWrittenAsTypedUnsigned)
{
    OpenPage("Exposure");
    TypeInto(IDC_EXP_TIMER1, "4000000000");
    TypeInto(IDC_EXP_TIMER2, "25");
    ASSERT_EQ(ApplyPage(IDC_EXP_TIMER1), 0);
    EXPECT_EQ(Get(QVL_IO_TIMER_1_PERIOD), 4000000000u);
    EXPECT_EQ(Get(QVL_IO_TIMER_2_PERIOD), 25u);

    Put(QVL_IO_TIMER_1_PERIOD, 3000000000u);
    ASSERT_EQ(RefreshPage(IDC_EXP_TIMER1), 0);
    EXPECT_EQ(Text(IDC_EXP_TIMER1), "3000000000");

    DWORD const boxes = QvlMessageBoxCount();
    TypeInto(IDC_EXP_TIMER2, "-1");
    EXPECT_EQ(QvlMessageBoxCount(), boxes) << "typing stays free";
    Click(kApply);
    EXPECT_GT(QvlMessageBoxCount(), boxes) << "Apply refuses a negative text";
    ASSERT_EQ(ApplyPage(IDC_EXP_TIMER1), 0);
    EXPECT_EQ(Get(QVL_IO_TIMER_2_PERIOD), 25u);

    TypeInto(IDC_EXP_TIMER2, "0");
    EXPECT_EQ(ApplyPage(IDC_EXP_TIMER1), -1);
    EXPECT_EQ(Get(QVL_IO_TIMER_2_PERIOD), 25u);
}

TEST_F(ExposurePage, InactivePageRefusesApplyAndRefresh)
{
    Open();
    ShowTab("Exposure");
    ExpectEnabled({IDC_EXP_TRIGGER_SOURCE, IDC_EXP_TIMER1, IDC_EXP_TIMER2, IDC_EXP_EXPOSE}, false);
    EXPECT_EQ(Row(IDC_EXP_TRIGGER_SOURCE), 0);
    EXPECT_EQ(Text(IDC_EXP_TIMER1), "1");
    EXPECT_EQ(ApplyPage(IDC_EXP_TRIGGER_SOURCE), -1);
    EXPECT_EQ(RefreshPage(IDC_EXP_TRIGGER_SOURCE), -1);

    Configure(kRowDogwoodPe4, kModeCommsOnly);
    ASSERT_NE(Camera(), 0u);
    ShowTab("Exposure");
    Pick(IDC_EXP_TRIGGER_SOURCE, (int)kSoftwareRow); // disabled: the click does nothing
    EXPECT_EQ(ApplyPage(IDC_EXP_TRIGGER_SOURCE), -1);
    EXPECT_EQ(RefreshPage(IDC_EXP_TRIGGER_SOURCE), -1);
    ExpectEnabled({IDC_EXP_TRIGGER_SOURCE, IDC_EXP_TIMER1, IDC_EXP_TIMER2, IDC_EXP_EXPOSE}, false);
}

} // namespace
} // namespace paneltest
