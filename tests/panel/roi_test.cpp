// The ROI page through user actions: the sub-sampling and acquisition-type
// lists, the region, binning and destination edits, the interlace rule that
// follows the Camera page, the destination line length a user types, a
// refused binning, and the enable rules on a parallel and on a CoaXPress
// board.
#include "acq_pages.h"
#include "page_camera.h"
#include "page_roi.h"

#include <cstring>

namespace paneltest {
namespace {

class RoiPage : public AcqPages {
protected:
    void SetUp() override
    {
        AcqPages::SetUp();
        BootDogwood();
    }
    // The Camera page's Interlaced box, then the ROI page's controls updated.
    void Interlaced(bool on)
    {
        ShowTab("Camera");
        Tick(IDC_CAM_INTERLACED, on);
        ShowTab("ROI");
        EXPECT_EQ(SendMessageA(PageOf(IDC_ROI_ACQ_TYPE), WM_QVW_UPDATEVIEW, 0, 0), 0);
    }
    // The line length the page keeps for the Sequence page, read from the
    // page object (-1 without one). The class is the panel library's own, so
    // there is no type information here for the sanitizer's cast check.
    __attribute__((no_sanitize("vptr"))) int TypedLineLength() const
    {
        CWnd* w = CWnd::FromHandle(PageOf(IDC_ROI_SRC_XOFFSET));
        bool const roi = w != nullptr && strcmp(w->GetRuntimeClass()->m_lpszClassName, "CQvlPageRoi") == 0;
        return roi ? static_cast<const CQvlPageRoi*>(w)->m_dstLineLength : -1;
    }
};

const std::vector<int> kRegionControls = {IDC_ROI_SRC_XOFFSET, IDC_ROI_SRC_YOFFSET, IDC_ROI_SRC_XLENGTH,
                                          IDC_ROI_SRC_YLENGTH, IDC_ROI_DST_XOFFSET, IDC_ROI_DST_YOFFSET,
                                          IDC_ROI_DST_XLENGTH, IDC_ROI_DST_YLENGTH};
const std::vector<int> kParallelControls = {IDC_ROI_XSUB, IDC_ROI_YSUB, IDC_ROI_XBINNING, IDC_ROI_YBINNING};

const std::vector<ComboRow> kSubsampling = {
    {"x 1", 0xC0020701}, {"x 2", 0xC0020702}, {"x 4", 0xC0020703}, {"x 8", 0xC0020704}};

struct ListRow {
    const char* name;
    int combo;
    u32 param;
    std::vector<ComboRow> rows;
};

const ListRow kLists[] = {
    {"pixelSubsampling", IDC_ROI_XSUB, QVL_ACQ_XSUB, kSubsampling},
    {"lineSubsampling", IDC_ROI_YSUB, QVL_ACQ_YSUB, kSubsampling}, // the pixel words on the line axis too
    {"acquisitionType",
     IDC_ROI_ACQ_TYPE,
     QVL_ACQ_TYPE,
     {{"Interleave 1 and 2", 0xC0020601},
      {"Interleave 2 and 1", 0xC0020602},
      {"Line double 1 then 2", 0xC0020608},
      {"Line double 2 then 1", 0xC0020609},
      {"Line double next", 0xC002060A},
      {"Line double 1 only", 0xC002060B},
      {"Line double 2 only", 0xC002060C},
      {"Field 1 then 2", 0xC0020603},
      {"Field 2 then 1", 0xC0020604},
      {"Field next", 0xC0020607},
      {"Field 1 only", 0xC0020605},
      {"Field 2 only", 0xC0020606}}},
};

// On a parallel board sub-sampling and binning are open; every row of
// every list, in order, writes its own value, and a refresh of that value
// selects the row again.
TEST_F(RoiPage, EachListRowWritesItsValueAndIsFoundAgain)
{
    OpenPage("ROI");
    ExpectEnabled(kRegionControls, true);
    ExpectEnabled(kParallelControls, true);
    Interlaced(true);
    for (const ListRow& list : kLists) {
        SCOPED_TRACE(list.name);
        CheckList(list.combo, list.param, list.rows);
    }
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

struct EditRow {
    int edit;
    u32 param;
    const char* typed;
    u32 written;
};

const EditRow kEdits[] = {
    {IDC_ROI_SRC_XOFFSET, QVL_ROI_SRC_XOFFSET, "3", 3},
    {IDC_ROI_SRC_YOFFSET, QVL_ROI_SRC_YOFFSET, "5", 5},
    {IDC_ROI_SRC_XLENGTH, QVL_ROI_XLENGTH, "320", 320},
    {IDC_ROI_SRC_YLENGTH, QVL_ROI_YLENGTH, "240", 240},
    {IDC_ROI_XBINNING, QVL_CAM_XBINNING, "2", 2},
    {IDC_ROI_YBINNING, QVL_CAM_YBINNING, "4", 4},
    {IDC_ROI_DST_XOFFSET, QVL_ROI_DST_XOFFSET, "7", 7},
    {IDC_ROI_DST_YOFFSET, QVL_ROI_DST_YOFFSET, "9", 9},
    {IDC_ROI_DST_XLENGTH, QVL_BUF_DST_XLENGTH, "1024", 1024},
    {IDC_ROI_DST_YLENGTH, QVL_BUF_DST_YLENGTH, "600", 600},
};

TEST_F(RoiPage, EditsWriteTheirValuesAndComeBackARefusedBinningStopsTheApply)
{
    OpenPage("ROI");
    for (const EditRow& e : kEdits) TypeInto(e.edit, e.typed);
    EXPECT_TRUE(Enabled(kApply));
    ASSERT_EQ(ApplyPage(IDC_ROI_SRC_XOFFSET), 0);
    for (const EditRow& e : kEdits) EXPECT_EQ(Get(e.param), e.written) << e.typed;

    u32 value = 0;
    for (const EditRow& e : kEdits) Put(e.param, ++value);
    ASSERT_EQ(RefreshPage(IDC_ROI_SRC_XOFFSET), 0);
    value = 0;
    for (const EditRow& e : kEdits) EXPECT_EQ(Text(e.edit), std::to_string(++value));

    // Binning below 1 is the board's to refuse: the apply stops there, the
    // region before it written, the destination after it not.
    TypeInto(IDC_ROI_SRC_XOFFSET, "2");
    TypeInto(IDC_ROI_XBINNING, "0");
    TypeInto(IDC_ROI_DST_XOFFSET, "6");
    EXPECT_EQ(ApplyPage(IDC_ROI_SRC_XOFFSET), -1);
    EXPECT_EQ(Get(QVL_ROI_SRC_XOFFSET), 2u);
    EXPECT_EQ(Get(QVL_CAM_XBINNING), 5u);
    EXPECT_EQ(Get(QVL_ROI_DST_XOFFSET), 7u);
    EXPECT_GE(QvlMessageBoxCount(), 1u) << "the core library reports the refusal";
}

// The acquisition type follows the Camera page's Interlaced box; its row
// is written whether or not the list is open.
TEST_F(RoiPage, InterlacedBoxOpensTheAcquisitionTypeWhichIsWrittenAnyway)
{
    OpenPage("ROI");
    EXPECT_FALSE(Enabled(IDC_ROI_ACQ_TYPE));
    Interlaced(true);
    EXPECT_TRUE(Enabled(IDC_ROI_ACQ_TYPE));
    Pick(IDC_ROI_ACQ_TYPE, 5);
    Interlaced(false);
    EXPECT_FALSE(Enabled(IDC_ROI_ACQ_TYPE));
    ASSERT_EQ(ApplyPage(IDC_ROI_ACQ_TYPE), 0);
    EXPECT_EQ(Get(QVL_ACQ_TYPE), 0xC002060Bu);
}

// The line length a user types is kept for the Sequence page's rebuild; the
// page's own values (initial or read back) are not the user's.
TEST_F(RoiPage, TypedDestinationLineLengthIsKeptForTheBufferRebuild)
{
    OpenPage("ROI");
    ASSERT_NE(TypedLineLength(), -1);
    Put(QVL_BUF_DST_XLENGTH, 640);
    ASSERT_EQ(RefreshPage(IDC_ROI_DST_XLENGTH), 0);
    EXPECT_EQ(Text(IDC_ROI_DST_XLENGTH), "640");
    EXPECT_EQ(TypedLineLength(), 0) << "a length read back is not the user's";
    TypeInto(IDC_ROI_SRC_XLENGTH, "512");
    TypeInto(IDC_ROI_DST_YLENGTH, "400");
    EXPECT_EQ(TypedLineLength(), 0) << "other edits are not the line length";
    TypeInto(IDC_ROI_DST_XLENGTH, "2048");
    EXPECT_EQ(TypedLineLength(), 2048);
    ASSERT_EQ(ApplyPage(IDC_ROI_DST_XLENGTH), 0);
    EXPECT_EQ(Get(QVL_BUF_DST_XLENGTH), 2048u);
    EXPECT_EQ(TypedLineLength(), 2048);

    Put(QVL_BUF_DST_XLENGTH, 2560); // the rebuild had to align it
    ASSERT_EQ(RefreshPage(IDC_ROI_DST_XLENGTH), 0);
    EXPECT_EQ(Text(IDC_ROI_DST_XLENGTH), "2560");
    EXPECT_EQ(TypedLineLength(), 2560);
}

TEST_F(RoiPage, BeforeAnyCameraTheDefaultsShowDisabled)
{
    Open();
    ShowTab("ROI");
    ExpectEnabled(kRegionControls, false);
    ExpectEnabled(kParallelControls, false);
    EXPECT_FALSE(Enabled(IDC_ROI_ACQ_TYPE));
    std::vector<std::string> texts;
    for (int id : kRegionControls) texts.push_back(Text(id));
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "0", "640", "480", "0", "0", "640", "480"}));
    EXPECT_EQ(Text(IDC_ROI_XBINNING), "1");
    EXPECT_EQ(Text(IDC_ROI_YBINNING), "1");
    EXPECT_EQ(Row(IDC_ROI_XSUB), 0);
    EXPECT_EQ(Row(IDC_ROI_YSUB), 0);
    EXPECT_EQ(ApplyPage(IDC_ROI_SRC_XOFFSET), -1);
    EXPECT_EQ(RefreshPage(IDC_ROI_SRC_XOFFSET), -1);
}

class RoiPageCoaXPress : public RoiPage {
protected:
    void SetUp() override
    {
        AcqPages::SetUp();
        BootTeak();
    }
};

TEST_F(RoiPageCoaXPress, SubsamplingAndBinningDisabledTheRegionWorks)
{
    OpenPage("ROI", kModeNormal, kRowTeak);
    ExpectEnabled(kRegionControls, true);
    ExpectEnabled(kParallelControls, false);
    TypeInto(IDC_ROI_SRC_XLENGTH, "320");
    ASSERT_EQ(ApplyPage(IDC_ROI_SRC_XLENGTH), 0);
    EXPECT_EQ(Get(QVL_ROI_XLENGTH), 320u);
}

} // namespace
} // namespace paneltest
