// The Camera page through user actions: each list's rows and the value each
// writes, the region edits and the two boxes, a refresh that meets a value
// without a row, a refused write, and the enable rules on a parallel and on
// a CoaXPress board.
#include "acq_pages.h"
#include "page_camera.h"

namespace paneltest {
namespace {

class CameraPage : public AcqPages {
protected:
    void SetUp() override
    {
        AcqPages::SetUp();
        BootDogwood();
    }
};

const std::vector<int> kCameraControls = {IDC_CAM_TYPE,    IDC_CAM_DEPTH,   IDC_CAM_COLOURS, IDC_CAM_XOFFSET,
                                          IDC_CAM_YOFFSET, IDC_CAM_XLENGTH, IDC_CAM_YLENGTH, IDC_CAM_INTERLACED};
const std::vector<int> kParallelControls = {IDC_CAM_CLOCK,      IDC_CAM_HTAP_NUM,  IDC_CAM_HTAP_DIR, IDC_CAM_HTAP_TYPE,
                                            IDC_CAM_HTAP_ORDER, IDC_CAM_VTAP_NUM,  IDC_CAM_VTAP_DIR, IDC_CAM_VTAP_TYPE,
                                            IDC_CAM_VTAP_ORDER, IDC_CAM_DATA_VALID};

struct ListRow {
    const char* name;
    int combo;
    u32 param;
    std::vector<ComboRow> rows;
};

const ListRow kLists[] = {
    {"cameraType",
     IDC_CAM_TYPE,
     QVL_CAM_TYPE,
     {{"Linescan with ROI", 0xC0021901},
      {"Linescan (datastream)", 0xC0021902},
      {"Areascan with ROI", 0xC0021903},
      {"Areascan (datastream)", 0xC0021904}}},
    {"clock", IDC_CAM_CLOCK, QVL_CAM_CLOCK_POLARITY, {{"Positive", 0xC0020E01}, {"Negative", 0xC0020E02}}},
    {"depth", IDC_CAM_DEPTH, QVL_CAM_SRC_DEPTH, {{"8", 8}, {"10", 10}, {"12", 12}, {"14", 14}, {"16", 16}, {"32", 32}}},
    {"colours",
     IDC_CAM_COLOURS,
     QVL_CAM_SRC_COL,
     {{"Mono", 1},
      {"Bayer RGGB", 0xC0021201},
      {"Bayer GRBG", 0xC0021202},
      {"Bayer GBRG", 0xC0021203},
      {"Bayer BGGR", 0xC0021204},
      {"YUV", 0xC0021205},
      {"RGB", 3}}},
    {"hTapNumber", IDC_CAM_HTAP_NUM, QVL_CAM_HTAP_NUM, {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"8", 8}, {"10", 10}}},
    {"hTapDirection",
     IDC_CAM_HTAP_DIR,
     QVL_CAM_HTAP_DIR,
     {{"Left to Right", 0xC0021301},
      {"Right to Left", 0xC0021302},
      {"Converging", 0xC0021303},
      {"Diverging", 0xC0021304}}},
    {"hTapType",
     IDC_CAM_HTAP_TYPE,
     QVL_CAM_HTAP_TYPE,
     {{"Linear", 0xC0021401}, {"Offset_1", 0xC0021402}, {"Offset_2", 0xC0021404}}},
    {"hTapOrder", IDC_CAM_HTAP_ORDER, QVL_CAM_HTAP_ORDER, {{"Ascending", 0xC0027C01}, {"Descending", 0xC0027C02}}},
    {"vTapNumber", IDC_CAM_VTAP_NUM, QVL_CAM_VTAP_NUM, {{"1", 1}, {"2", 2}, {"4", 4}}},
    {"vTapDirection",
     IDC_CAM_VTAP_DIR,
     QVL_CAM_VTAP_DIR,
     {{"Top to Bottom", 0xC0021601},
      {"Bottom to Top", 0xC0021602},
      {"Converging", 0xC0021603},
      {"Diverging", 0xC0021604}}},
    {"vTapType", IDC_CAM_VTAP_TYPE, QVL_CAM_VTAP_TYPE, {{"Linear", 0xC0021701}, {"Offset", 0xC0021702}}},
    {"vTapOrder", IDC_CAM_VTAP_ORDER, QVL_CAM_VTAP_ORDER, {{"Ascending", 0xC0027D01}, {"Descending", 0xC0027D02}}},
};

// On a parallel board every control is open; every row of every list, in
// order, writes its own value, and a refresh of that value selects the row
// again.
TEST_F(CameraPage, EachListRowWritesItsValueAndIsFoundAgain)
{
    OpenPage("Camera");
    ExpectEnabled(kCameraControls, true);
    ExpectEnabled(kParallelControls, true);
    for (const ListRow& list : kLists) {
        SCOPED_TRACE(list.name);
        CheckList(list.combo, list.param, list.rows);
    }
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

TEST_F(CameraPage, EditsBoxesAndClockReachTheBoardAndComeBackUnlessATapTypeIsUnlisted)
{
    OpenPage("Camera");
    TypeInto(IDC_CAM_XOFFSET, "16");
    TypeInto(IDC_CAM_YOFFSET, "8");
    TypeInto(IDC_CAM_XLENGTH, "1024");
    TypeInto(IDC_CAM_YLENGTH, "768");
    Tick(IDC_CAM_DATA_VALID, true);
    Tick(IDC_CAM_INTERLACED, true);
    Pick(IDC_CAM_CLOCK, 1);
    ASSERT_EQ(ApplyPage(IDC_CAM_TYPE), 0);
    EXPECT_EQ(Get(QVL_CAM_ACTIVE_XOFFSET), 16u);
    EXPECT_EQ(Get(QVL_CAM_ACTIVE_YOFFSET), 8u);
    EXPECT_EQ(Get(QVL_CAM_ACTIVE_XLENGTH), 1024u);
    EXPECT_EQ(Get(QVL_CAM_ACTIVE_YLENGTH), 768u);
    EXPECT_EQ(Get(QVL_CAM_DATA_VALID), QVL_ENABLE);
    EXPECT_EQ(Get(QVL_CAM_FORMAT), 0xC0020F01u);
    BoardApply();
    u32 const kNegativeClockAndDataValid = 0x410; // the acquisition control register's bits 10 and 4
    EXPECT_EQ(Register(0x08) & kNegativeClockAndDataValid, kNegativeClockAndDataValid);

    Tick(IDC_CAM_DATA_VALID, false);
    Tick(IDC_CAM_INTERLACED, false);
    Pick(IDC_CAM_CLOCK, 0);
    ASSERT_EQ(ApplyPage(IDC_CAM_TYPE), 0);
    EXPECT_EQ(Get(QVL_CAM_DATA_VALID), QVL_DISABLE);
    EXPECT_EQ(Get(QVL_CAM_FORMAT), 0xC0020F02u);
    BoardApply();
    EXPECT_EQ(Register(0x08) & kNegativeClockAndDataValid, 0u);

    Put(QVL_CAM_ACTIVE_XLENGTH, 2048);
    Put(QVL_CAM_FORMAT, 0xC0020F01);
    Put(QVL_CAM_DATA_VALID, QVL_ENABLE);
    ASSERT_EQ(RefreshPage(IDC_CAM_TYPE), 0);
    EXPECT_EQ(Text(IDC_CAM_XLENGTH), "2048");
    EXPECT_TRUE(Ticked(IDC_CAM_INTERLACED));
    EXPECT_TRUE(Ticked(IDC_CAM_DATA_VALID));

    // A horizontal tap type the page does not list ends the refresh there;
    // the dialog keeps what it showed.
    Put(QVL_CAM_TYPE, 0xC0021901);
    Put(QVL_CAM_ACTIVE_XLENGTH, 1280);
    Put(QVL_CAM_HTAP_TYPE, 0xC0021403);
    EXPECT_EQ(RefreshPage(IDC_CAM_TYPE), -1);
    EXPECT_EQ(Row(IDC_CAM_TYPE), 2);
    EXPECT_EQ(Text(IDC_CAM_XLENGTH), "2048");
}

// A write the board refuses ends the apply there: what came before is
// written, nothing after it.
TEST_F(CameraPage, RefusedWriteStopsTheApply)
{
    OpenPage("Camera");
    Pick(IDC_CAM_TYPE, 0);
    TypeInto(IDC_CAM_XOFFSET, "32");
    TypeInto(IDC_CAM_XLENGTH, "0");
    TypeInto(IDC_CAM_YLENGTH, "100");
    Pick(IDC_CAM_HTAP_NUM, 3);
    EXPECT_EQ(ApplyPage(IDC_CAM_TYPE), -1);
    EXPECT_EQ(Get(QVL_CAM_TYPE), 0xC0021901u);
    EXPECT_EQ(Get(QVL_CAM_ACTIVE_XOFFSET), 32u);
    EXPECT_EQ(Get(QVL_CAM_ACTIVE_XLENGTH), 640u);
    EXPECT_EQ(Get(QVL_CAM_ACTIVE_YLENGTH), 480u);
    EXPECT_EQ(Get(QVL_CAM_HTAP_NUM), 1u);
    EXPECT_GE(QvlMessageBoxCount(), 1u) << "the core library reports the refusal";
}

TEST_F(CameraPage, InactivePageRefusesApplyAndRefresh)
{
    Open();
    ShowTab("Camera");
    ExpectEnabled(kCameraControls, false);
    ExpectEnabled(kParallelControls, false);
    EXPECT_EQ(Row(IDC_CAM_TYPE), 2);
    EXPECT_EQ(Text(IDC_CAM_XLENGTH), "640");
    EXPECT_EQ(Text(IDC_CAM_YLENGTH), "480");
    EXPECT_EQ(ApplyPage(IDC_CAM_TYPE), -1);
    EXPECT_EQ(RefreshPage(IDC_CAM_TYPE), -1);
}

// On the CoaXPress board the clock, tap and data-valid controls stay
// disabled; their rows are still written and found again.
class CameraPageCoaXPress : public CameraPage {
protected:
    void SetUp() override
    {
        AcqPages::SetUp();
        BootTeak();
    }
};

TEST_F(CameraPageCoaXPress, ParallelControlsDisabledTheRestWorks)
{
    OpenPage("Camera", kModeNormal, kRowTeak);
    ExpectEnabled(kCameraControls, true);
    ExpectEnabled(kParallelControls, false);
    Pick(IDC_CAM_DEPTH, 2);
    ASSERT_EQ(ApplyPage(IDC_CAM_TYPE), 0);
    EXPECT_EQ(Get(QVL_CAM_SRC_DEPTH), 12u);
    EXPECT_EQ(Get(QVL_CAM_CLOCK_POLARITY), 0xC0020E01u);
    ASSERT_EQ(RefreshPage(IDC_CAM_TYPE), 0);
    EXPECT_EQ(Row(IDC_CAM_DEPTH), 2);
}

} // namespace
} // namespace paneltest
