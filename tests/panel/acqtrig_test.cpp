// The Acq Trig page through user actions on a Dogwood PE4 channel: each
// list's rows and the value each writes, the edits and the chain box, the
// refresh of what the board holds, the enable rules, the chain status, and
// the refusals of an inactive page.
#include "acq_pages.h"
#include "page_acqtrig.h"

namespace paneltest {
namespace {

class AcqTrigPage : public AcqPages {
protected:
    void SetUp() override
    {
        AcqPages::SetUp();
        BootDogwood();
    }
};

const std::vector<int> kAllControls = {
    IDC_ACQTRIG_SOURCE,     IDC_ACQTRIG_MODE,         IDC_ACQTRIG_ALIGN,      IDC_ACQTRIG_DELAY,
    IDC_ACQTRIG_DELAY_UNIT, IDC_ACQTRIG_TIMER_PERIOD, IDC_ACQTRIG_TIMER_CTRL, IDC_ACQTRIG_COUNTER_SOURCE,
    IDC_ACQTRIG_GATE,       IDC_ACQTRIG_CHAIN,        IDC_ACQTRIG_SYNC};

struct ListRow {
    const char* name;
    int combo;
    u32 param;
    std::vector<ComboRow> rows;
    int modeFirst; // the mode row picked first (the trigger-dependent lists need a trigger), or -1
};

const ListRow kLists[] = {
    {"source",
     IDC_ACQTRIG_SOURCE,
     QVL_ACQTRIG_SRC,
     {{"Opto 1", 0xC0020413},           {"Opto 2", 0xC0020414},          {"Opto A1", 0xC0020401},
      {"Opto A2", 0xC0020402},          {"Opto B1", 0xC0020403},         {"Opto B2", 0xC0020404},
      {"AuxIn 1", 0xC0020415},          {"AuxIn 2", 0xC0020416},         {"AuxIn A1", 0xC002040F},
      {"AuxIn A2", 0xC0020410},         {"AuxIn B1", 0xC0020411},        {"AuxIn B2", 0xC0020412},
      {"CtrlIn 1 (Frame)", 0xC0020417}, {"CtrlIn 2 (Line)", 0xC0020418}, {"CtrlIn 3 (Data)", 0xC0020419},
      {"CcIo 1", 0xC002041A},           {"CcIo 2", 0xC002041B},          {"CcIo A1", 0xC002040B},
      {"CcIo A2", 0xC002040C},          {"CcIo B1", 0xC002040D},         {"CcIo B2", 0xC002040E},
      {"Internal Timer", 0xC002041C}},
     -1},
    {"mode",
     IDC_ACQTRIG_MODE,
     QVL_ACQTRIG_TYPE,
     {{"No acquisition trigger", 0xC0020501},
      {"First Positive Edge", 0xC0020502},
      {"First Negative Edge", 0xC0020503},
      {"Each Positive Edge", 0xC0020504},
      {"Each Negative Edge", 0xC0020505},
      {"First Positive Level", 0xC0020506},
      {"First Negative Level", 0xC0020507},
      {"Each Positive Level", 0xC0020508},
      {"Each Negative Level", 0xC0020509},
      {"Gated Positive Level", 0xC002050A},
      {"Gated Negative Level", 0xC002050B}},
     -1},
    {"alignment",
     IDC_ACQTRIG_ALIGN,
     QVL_ACQTRIG_ALIGN,
     {{"None", 0xC0029001}, {"Clock", 0xC0029002}, {"Line", 0xC0029003}, {"Frame", 0xC0029004}},
     1},
    {"delayUnit",
     IDC_ACQTRIG_DELAY_UNIT,
     QVL_ACQTRIG_DELAY_TYPE,
     {{"No delay", 0xC0027801}, {"Lines", 0xC0027802}, {"usecs", 0xC0027803}},
     1},
    {"timer",
     IDC_ACQTRIG_TIMER_CTRL,
     QVL_LINETRIG_TIMER_CTRL,
     {{"Time (usecs)", 0xC0027001}, {"Disabled", 0xC0027002}, {"Lines", 0xC0027003}},
     -1},
    {"counterSource",
     IDC_ACQTRIG_COUNTER_SOURCE,
     QVL_EVENTCOUNT_SRC,
     {{"Time (usecs)", 0xC0027A03}, {"Lines", 0xC0027A01}, {"Frames", 0xC0027A02}},
     -1},
    {"gate",
     IDC_ACQTRIG_GATE,
     QVL_EVENTGATE_SRC,
     {{"Lines", 0xC0027B04}, {"Frames", 0xC0027B02}, {"Acquisition Trigger", 0xC0027B01}, {"Acquisition", 0xC0027B03}},
     -1},
    {"sync", IDC_ACQTRIG_SYNC, QVL_CHAN_SYNC_MODE, {{"No Syncing", 0xC0029901}, {"Channels Synced", 0xC0029902}}, -1},
};

// Every row of every list, in order, writes its own value, and a refresh of
// that value selects the row again.
TEST_F(AcqTrigPage, EachListRowWritesItsValueAndIsFoundAgain)
{
    OpenPage("Acq Trig");
    for (const ListRow& list : kLists) {
        SCOPED_TRACE(list.name);
        Pick(IDC_ACQTRIG_MODE, list.modeFirst >= 0 ? list.modeFirst : 0);
        CheckList(list.combo, list.param, list.rows);
    }
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

// The edits go as signed integers, the chain box as on or off; the delay
// reaches the board's delay register with the board's own apply.
TEST_F(AcqTrigPage, EditsAndChainBoxWriteTheirValues)
{
    OpenPage("Acq Trig");
    Pick(IDC_ACQTRIG_MODE, 3);
    Pick(IDC_ACQTRIG_DELAY_UNIT, 2);
    Pick(IDC_ACQTRIG_TIMER_CTRL, 0);
    TypeInto(IDC_ACQTRIG_DELAY, "250");
    TypeInto(IDC_ACQTRIG_TIMER_PERIOD, "-5");
    Tick(IDC_ACQTRIG_CHAIN, true);
    EXPECT_TRUE(Enabled(kApply)) << "an edit marks settings pending";
    ASSERT_EQ(ApplyPage(IDC_ACQTRIG_DELAY), 0);
    EXPECT_EQ(Get(QVL_ACQTRIG_DELAY), 250u);
    EXPECT_EQ(Get(QVL_LINETRIG_TIMER_PERIOD), (u32)-5);
    EXPECT_EQ(Get(QVL_ACQ_CHAIN), QVL_ENABLE);
    BoardApply();
    EXPECT_EQ(Register(0x180008), 250u);

    Tick(IDC_ACQTRIG_CHAIN, false);
    ASSERT_EQ(ApplyPage(IDC_ACQTRIG_CHAIN), 0);
    EXPECT_EQ(Get(QVL_ACQ_CHAIN), QVL_DISABLE);
}

// What the board holds comes back into every control; a source the page
// does not offer ends the refresh at its first parameter, leaving the whole
// page as it was.
TEST_F(AcqTrigPage, RefreshShowsTheBoardsValuesUnlessASourceIsNotOffered)
{
    OpenPage("Acq Trig");
    EXPECT_EQ(Text(IDC_ACQTRIG_CHAIN_STATUS), " Slave ");
    Put(QVL_ACQTRIG_SRC, 0xC002040C);
    Put(QVL_ACQTRIG_TYPE, 0xC0020507);
    Put(QVL_ACQTRIG_ALIGN, 0xC0029004);
    Put(QVL_ACQTRIG_DELAY, 4321);
    Put(QVL_ACQTRIG_DELAY_TYPE, 0xC0027802);
    Put(QVL_LINETRIG_TIMER_PERIOD, 99);
    Put(QVL_LINETRIG_TIMER_CTRL, 0xC0027003);
    Put(QVL_EVENTCOUNT_SRC, 0xC0027A02);
    Put(QVL_EVENTGATE_SRC, 0xC0027B03);
    Put(QVL_ACQ_CHAIN, QVL_ENABLE);
    Put(QVL_CHAN_SYNC_MODE, 0xC0029902);
    ASSERT_EQ(RefreshPage(IDC_ACQTRIG_SOURCE), 0);
    EXPECT_EQ(Row(IDC_ACQTRIG_SOURCE), 18);
    EXPECT_EQ(Row(IDC_ACQTRIG_MODE), 6);
    EXPECT_EQ(Row(IDC_ACQTRIG_ALIGN), 3);
    EXPECT_EQ(Text(IDC_ACQTRIG_DELAY), "4321");
    EXPECT_EQ(Row(IDC_ACQTRIG_DELAY_UNIT), 1);
    EXPECT_EQ(Text(IDC_ACQTRIG_TIMER_PERIOD), "99");
    EXPECT_EQ(Row(IDC_ACQTRIG_TIMER_CTRL), 2);
    EXPECT_EQ(Row(IDC_ACQTRIG_COUNTER_SOURCE), 2);
    EXPECT_EQ(Row(IDC_ACQTRIG_GATE), 3);
    EXPECT_TRUE(Ticked(IDC_ACQTRIG_CHAIN));
    EXPECT_EQ(Row(IDC_ACQTRIG_SYNC), 1);
    EXPECT_FALSE(Enabled(kApply)) << "what a refresh shows is not a pending setting";

    Put(QVL_ACQTRIG_TYPE, 0xC0020504);
    Put(QVL_ACQTRIG_DELAY, 77);
    Put(QVL_ACQTRIG_SRC, 0xC0020405);
    EXPECT_EQ(RefreshPage(IDC_ACQTRIG_SOURCE), -1);
    EXPECT_EQ(Row(IDC_ACQTRIG_SOURCE), 18);
    EXPECT_EQ(Row(IDC_ACQTRIG_MODE), 6);
    EXPECT_EQ(Text(IDC_ACQTRIG_DELAY), "4321");
}

struct EnableRow {
    int mode, delayUnit, timer;
    bool alignAndUnit, delay, period;
};

const EnableRow kEnableRows[] = {
    {0, 0, 0, false, false, true}, {0, 2, 1, false, false, false}, {1, 0, 2, true, false, true},
    {4, 1, 0, true, true, true},   {10, 2, 1, true, true, false},
};

TEST_F(AcqTrigPage, ModeDelayUnitAndTimerRowsEnableTheirControls)
{
    OpenPage("Acq Trig");
    for (const EnableRow& r : kEnableRows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " unit " << r.delayUnit << " timer " << r.timer);
        Pick(IDC_ACQTRIG_MODE, 1); // the unit list is open to choice
        Pick(IDC_ACQTRIG_DELAY_UNIT, r.delayUnit);
        Pick(IDC_ACQTRIG_TIMER_CTRL, r.timer);
        Pick(IDC_ACQTRIG_MODE, r.mode);
        ExpectEnabled({IDC_ACQTRIG_ALIGN, IDC_ACQTRIG_DELAY_UNIT}, r.alignAndUnit);
        EXPECT_EQ(Enabled(IDC_ACQTRIG_DELAY), r.delay);
        EXPECT_EQ(Enabled(IDC_ACQTRIG_TIMER_PERIOD), r.period);
        ExpectEnabled({IDC_ACQTRIG_SOURCE, IDC_ACQTRIG_MODE, IDC_ACQTRIG_TIMER_CTRL, IDC_ACQTRIG_COUNTER_SOURCE,
                       IDC_ACQTRIG_GATE, IDC_ACQTRIG_CHAIN, IDC_ACQTRIG_SYNC},
                      true);
    }
}

// The board's chain-master bit shows as " Master" (the plain board's
// " Slave " is in the refresh test above).
TEST_F(AcqTrigPage, ChainMasterBoardShowsMaster)
{
    BootDogwood("bus_status = 0x4\n");
    OpenPage("Acq Trig");
    EXPECT_EQ(Text(IDC_ACQTRIG_CHAIN_STATUS), " Master");
}

// Without a camera, and on a channel opened for the serial link only, the
// page is inert: everything disabled, no status, apply and refresh refused.
TEST_F(AcqTrigPage, InactivePageRefusesApplyAndRefresh)
{
    Open();
    ShowTab("Acq Trig");
    ExpectEnabled(kAllControls, false);
    EXPECT_EQ(Text(IDC_ACQTRIG_CHAIN_STATUS), "");
    EXPECT_EQ(ApplyPage(IDC_ACQTRIG_SOURCE), -1);
    EXPECT_EQ(RefreshPage(IDC_ACQTRIG_SOURCE), -1);

    Configure(kRowDogwoodPe4, kModeCommsOnly);
    ASSERT_NE(Camera(), 0u);
    ShowTab("Acq Trig");
    EXPECT_EQ(ApplyPage(IDC_ACQTRIG_SOURCE), -1);
    EXPECT_EQ(RefreshPage(IDC_ACQTRIG_SOURCE), -1);
    ExpectEnabled(kAllControls, false);
    EXPECT_EQ(Text(IDC_ACQTRIG_CHAIN_STATUS), "");
}

} // namespace
} // namespace paneltest
