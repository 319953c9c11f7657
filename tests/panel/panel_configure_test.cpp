// The panel's spine through user actions: pages by mask, opening and
// releasing cameras of each kind and mode on the Configure page, bad and
// saved configuration files, the sheet's buttons and title.
#include "panel_fixture.h"
#include "sim_boot.h"
#include "width_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace paneltest {
namespace {

// A page mask and the tabs it must produce, in creation order.
struct MaskRow {
    u32 mask;
    std::vector<std::string> tabs;
};

// The third row sets the CXP bit yet expects only Configure and Sequence, so no CXP tab exists
// before a camera is open. 0x7FFF sets bits 0 to 14 and yields fourteen tabs.
const MaskRow kMasks[] = {
    {QVW_PAGES_DEFAULT, kDefaultTabs},
    {QVW_PAGE_CONFIGURE, {"Configure"}},
    {QVW_PAGE_CONFIGURE | QVW_PAGE_SEQUENCE | QVW_PAGE_CXP, {"Configure", "Sequence"}},
    {0x7FFF,
     {"Configure", "Camera", "Status", "Sequence", "ROI", "Interrupt", "LUT", "Acq Trig", "Exposure", "I/O Ports",
      "Comms", "Test", "PoCL", "Register"}},
};

class PagesByMask : public Panel, public ::testing::WithParamInterface<MaskRow> { };

TEST_P(PagesByMask, TabsInCreationOrderWithoutCxp)
{
    Open(GetParam().mask);
    EXPECT_EQ(Tabs(), GetParam().tabs);
    EXPECT_EQ(uitest::currentTab(Sheet()), 0);
}

// Names each instance after its mask in hex: 0x7FFF gives mask7FFF. Sixteen bytes hold "mask", up
// to eight hex digits and the terminator.
INSTANTIATE_TEST_SUITE_P(Rows, PagesByMask, ::testing::ValuesIn(kMasks), [](const auto& info) {
    char name[16];
    std::snprintf(name, sizeof name, "mask%X", static_cast<unsigned>(info.param.mask));
    return std::string(name);
});

TEST_F(Panel, BeforeAnyCameraOnlyConfigureWorks)
{
    Open();
    for (int id : {kSingle, kLive, kFreeze, kAbort, kRefresh, kApply, kRelease, kEditFile, kSaveAs})
        EXPECT_FALSE(Enabled(id)) << id;
    for (int id : {kHelp, kConfigure, kSelectFile, kBoardType, kBoardNumber, kChannel, kBoardMode})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(Text(kFileText), "Not Selected");
    EXPECT_EQ(uitest::text(Sheet()), "Quorvel Control");
}

// One open per row: the type, mode and channel rows picked, and the sheet title and tabs expected
// afterwards.
struct OpenRow {
    const char* name;
    int typeRow;
    int mode;
    int channel;
    const char* title;
    std::vector<std::string> tabs;
    bool acquisition; // Live enabled after the open
};

// Channel 1 shows as Channel B. Acq-only mode drops Comms. Comms-only mode drops Camera, Status,
// Sequence and ROI and leaves Live and Abort disabled.
const OpenRow kOpens[] = {
    {"any", kRowAny, kModeNormal, 0, "Quorvel Board 1, Channel A", kDefaultTabs, true},
    {"dogwood", kRowDogwoodPe4, kModeNormal, 0, "QVL DOGWOOD-PE4 Board 1, Channel A", kDefaultTabs, true},
    {"channelB", kRowDogwoodPe4, kModeNormal, 1, "QVL DOGWOOD-PE4 Board 1, Channel B", kDefaultTabs, true},
    {"acqOnly",
     kRowDogwoodPe4,
     kModeAcqOnly,
     0,
     "QVL DOGWOOD-PE4 Board 1, Channel A",
     {"Configure", "Camera", "Status", "Sequence", "ROI", "Interrupt", "LUT", "Acq Trig", "Exposure", "I/O Ports"},
     true},
    {"commsOnly",
     kRowDogwoodPe4,
     kModeCommsOnly,
     0,
     "QVL DOGWOOD-PE4 Board 1, Channel A",
     {"Configure", "Interrupt", "LUT", "Acq Trig", "Exposure", "I/O Ports", "Comms"},
     false},
};

class OpenAndRelease : public Panel, public ::testing::WithParamInterface<OpenRow> { };

TEST_P(OpenAndRelease, ConfigureSetsStateTabsAndTitleReleaseUndoesTheCamera)
{
    const OpenRow& r = GetParam();
    Open();
    Configure(r.typeRow, r.mode, r.channel);
    u32 camera = 0;
    ASSERT_EQ(panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera), QVL_OK);
    // The last box's text is fetched before the assertion, so a failed open prints its reason.
    char box[512] = "";
    QvlMessageBoxLast(nullptr, 0, box, sizeof box, nullptr);
    ASSERT_NE(camera, 0u) << "open failed: " << box;
    ExpectWaitCursorRestored();
    EXPECT_EQ(uitest::text(Sheet()), r.title);
    EXPECT_EQ(Tabs(), r.tabs);
    EXPECT_EQ(Enabled(kLive), r.acquisition);
    EXPECT_EQ(Enabled(kAbort), r.acquisition);
    EXPECT_TRUE(Enabled(kRefresh));
    EXPECT_TRUE(Enabled(kRelease));
    EXPECT_TRUE(Enabled(kSaveAs));
    for (int id : {kConfigure, kBoardType, kBoardNumber, kChannel, kBoardMode}) EXPECT_FALSE(Enabled(id)) << id;

    // Release must set the handle back to 0 and re-enable Configure, with no box raised and
    // nothing reported.
    Click(kRelease);
    ASSERT_EQ(panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera), QVL_OK);
    EXPECT_EQ(camera, 0u);
    EXPECT_TRUE(Enabled(kConfigure));
    for (int id : {kLive, kRefresh, kRelease, kSaveAs}) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(uitest::text(Sheet()), r.title); // without a parent the title stays
    EXPECT_EQ(QvlMessageBoxCount(), 0u) << uitest::lastBox().caption << ": " << uitest::lastBox().text;
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenAndRelease, ::testing::ValuesIn(kOpens),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Panel, CommsOnlyThenNormalPutsTheAcquisitionPagesBackAtTheEnd)
{
    Open();
    Configure(kRowDogwoodPe4, kModeCommsOnly);
    Click(kRelease);
    Configure(kRowDogwoodPe4, kModeNormal);
    // Pages removed by comms-only mode come back after the ones that stayed, not at their old
    // places: Camera, Status, Sequence and ROI follow Comms.
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Configure", "Interrupt", "LUT", "Acq Trig", "Exposure", "I/O Ports",
                                                "Comms", "Camera", "Status", "Sequence", "ROI"}));
}

TEST_F(Panel, AbsentBoardLeavesThePanelUnopened)
{
    Open();
    // SetUp boots a machine whose only board is a DOGWOOD-PE4, so the PE1 row finds no board.
    Configure(kRowDogwoodPe1);
    // Starts at 1 so that the check proves ParameterGet wrote 0.
    u32 camera = 1;
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    EXPECT_EQ(camera, 0u);
    EXPECT_GE(QvlMessageBoxCount(), 1u); // the core library's handler reported it
    ExpectWaitCursorRestored();
    EXPECT_TRUE(Enabled(kConfigure));
    EXPECT_FALSE(Enabled(kRelease));
    EXPECT_EQ(uitest::text(Sheet()), "Quorvel Control");
    Configure(kRowDogwoodPe4); // nothing was left claimed
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    EXPECT_NE(camera, 0u);
}

// A second-family Camera Link board without COM ports, opened with its
// serial link: the box the core library's handler shows says why first, and
// lies on the screen however long its report.
TEST_F(Panel, AFailedOpensBoxLiesOnTheScreenLedByItsReason)
{
    // Boots a machine whose only board is a second-family PINE model with no com_ports key, so
    // opening its serial link fails.
    ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 2\nmodel = TW-KST-PINE-2PE8\n"));
    Open();
    RECT shown{};
    bool boxed = false;
    // Runs when the box appears: it records the box's screen rectangle, then presses Enter so the
    // box closes and Configure returns.
    uitest::scriptBoxAction([&](HWND box) {
        uitest::pump();
        boxed = GetWindowRect(box, &shown) != FALSE;
        uitest::key(VK_RETURN, 0, '\r');
    });
    Configure(kRowAny, kModeNormal);
    ASSERT_TRUE(boxed);
    const qvl::gdi::DesktopInfo d = qvl::gdi::Desktop();
    EXPECT_TRUE(shown.left >= 0 && shown.top >= 0 && shown.right <= d.width && shown.bottom <= d.height)
        << shown.left << "," << shown.top << " - " << shown.right << "," << shown.bottom;
    const std::string text = uitest::lastBox().text;
    // The expected report starts with the reason, carrying the name widthnames::Of gives for
    // qvlks01 and the code 0x8003.
    const std::string reason = "\"no installed board library opened a board (tried " + widthnames::Of("qvlks01") +
                               ": QVD_CommsInit (0x8003): No QVL COM Port on this channel";
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    u32 camera = 1;
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    EXPECT_EQ(camera, 0u);
}

// Without a Sequence page there are no buffers to build or free.
TEST_F(Panel, ConfigureOnlyPanelOpensAndReleases)
{
    Open(QVW_PAGE_CONFIGURE);
    Configure(kRowDogwoodPe4);
    u32 camera = 0;
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    ASSERT_NE(camera, 0u);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Configure"}));
    Click(kRelease);
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    EXPECT_EQ(camera, 0u);
    // With no Sequence page, asking for the playback frame answers 2, the code the facade returns
    // when it refuses a parameter.
    EXPECT_EQ(panel->ParameterGet(QVW_PARAM_PLAYBACK_FRAME, &camera), 2u);
}

// Destroying the panel with a camera open closes it: the channel opens again.
TEST_F(Panel, DestroyingThePanelClosesItsCamera)
{
    Open();
    Configure(kRowDogwoodPe4);
    {
        // The ticker lets the board's waits pass while the destructor closes the camera. Opening
        // the same channel again afterwards shows that it was freed.
        qvltest::ClockTicker ticker;
        delete panel;
    }
    // Nulled so that Open can replace it and TearDown does not delete it twice.
    panel = nullptr;
    Open();
    Configure(kRowDogwoodPe4);
    u32 camera = 0;
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    EXPECT_NE(camera, 0u);
}

// The second-family board through its own row and through "Any".
struct CxpRow {
    const char* name;
    int typeRow;
    const char* title;
};

class CoaXPressBoard : public Panel, public ::testing::WithParamInterface<CxpRow> {
protected:
    void SetUp() override
    {
        Panel::SetUp();
        // Runs after the base SetUp, so the TEAK machine is the one booted last.
        BootTeak();
    }
};

TEST_P(CoaXPressBoard, OpenAddsCxpAndTakesSixPagesOutReleasePutsThemBack)
{
    // Test, PoCL and Register are left out. Opening adds CXP and removes Interrupt, LUT, Acq Trig,
    // Exposure, I/O Ports and Comms; release removes CXP and puts those six back in their original
    // order.
    Open(0x7FFF & ~(QVW_PAGE_TEST | QVW_PAGE_POCL | QVW_PAGE_REGISTER));
    Configure(GetParam().typeRow);
    u32 camera = 0;
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    ASSERT_NE(camera, 0u);
    EXPECT_EQ(uitest::text(Sheet()), GetParam().title);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Configure", "Camera", "Status", "Sequence", "ROI", "CXP"}));
    Click(kRelease);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Configure", "Camera", "Status", "Sequence", "ROI", "Interrupt", "LUT",
                                                "Acq Trig", "Exposure", "I/O Ports", "Comms"}));
}

// Both rows open the same TEAK board; the title names the model only when its own row was picked.
const CxpRow kCxpRows[] = {
    {"teak", kRowTeak, "KST TEAK-2PE8 Board 1, Channel A"},
    {"any", kRowAny, "Quorvel Board 1, Channel A"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CoaXPressBoard, ::testing::ValuesIn(kCxpRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace paneltest
