// The CXP page: the texts of the link status words, and through user actions
// on a CoaXPress board the status fields by the camera the links reach, each
// mode row applied and read back through the core library, the camera
// register actions with the page's own timeout (a zero, negative or
// unreadable one refused before anything is sent) and the enable rules.
#include "cxp_status.h"
#include "register_support.h"

#include <dlfcn.h>

namespace paneltest {

// Every control call of the process, with the port and timeout it carried:
// the test program's definitions come before the core library's, and pass
// each call on to it.
struct ControlCall {
    u32 port;
    u32 timeoutMs;
};
std::mutex gControlCallsLock;
std::vector<ControlCall> gControlCalls;

namespace {
void RecordCall(u32 port, u32 timeoutMs)
{
    std::lock_guard<std::mutex> hold(gControlCallsLock);
    gControlCalls.push_back({port, timeoutMs});
}
template <typename Fn> Fn Next(const char* name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }
} // namespace

} // namespace paneltest

extern "C" {
eStat QVL_ControlRead(hQvl handle, eSource port, u32* address, u8* data, u32* count, u32 timeoutMs)
{
    static auto const next = paneltest::Next<decltype(&QVL_ControlRead)>("QVL_ControlRead");
    paneltest::RecordCall(port, timeoutMs);
    return next(handle, port, address, data, count, timeoutMs);
}
eStat QVL_ControlWrite(hQvl handle, eDest port, u32* address, u8* data, u32* count, u32 timeoutMs)
{
    static auto const next = paneltest::Next<decltype(&QVL_ControlWrite)>("QVL_ControlWrite");
    paneltest::RecordCall(port, timeoutMs);
    return next(handle, port, address, data, count, timeoutMs);
}
eStat QVL_ControlReset(hQvl handle, eSource port, u32* address, u32 timeoutMs)
{
    static auto const next = paneltest::Next<decltype(&QVL_ControlReset)>("QVL_ControlReset");
    paneltest::RecordCall(port, timeoutMs);
    return next(handle, port, address, timeoutMs);
}
}

namespace paneltest {
namespace {

enum : int {
    kBitRate = 17410,
    kDiscovery = 17411,
    kPocxp = 17412,
    kBitRateStatus = 17413,
    kDiscoveryStatus = 17414,
    kCameraDiscovered = 17416,
    kPocxpStatus = 17417,
    kLink1 = 17418,
    kTimeout = 17422,
};

// Status words to texts -------------------------------------------------------

struct StatusRow {
    u32 bitRate, discovery, link;
    tQvwCxpStatusText text;
};

const StatusRow kStatusRows[] = {
    {0xC0091002,
     0xC0091202,
     0x10103,
     {"1.25 Gbps", "1 Link", "Yes", "Powered", {"IN USE, Master", "Not in use", "Not in use", "Not in use"}}},
    {0xC0091003,
     0xC0091203,
     0x4 | 0x8,
     {"2.5 Gbps", "2 Links", "No", "Unavailable Tripped", {"Not in use", "Not in use", "Not in use", "Not in use"}}},
    {0xC0091004,
     0xC0091204,
     0x0,
     {"3.125 Gbps", "4 Links", "No", "", {"Not in use", "Not in use", "Not in use", "Not in use"}}},
    {0xC0091005,
     0xC0090401,
     0x8,
     {"5 Gbps", "Unknown", "No", " Tripped", {"Not in use", "Not in use", "Not in use", "Not in use"}}},
    {0xC0091006,
     0xC0091201,
     0x2 | 0x4 | 0x8,
     {"6.25 Gbps", "Unknown", "No", "Powered Tripped", {"Not in use", "Not in use", "Not in use", "Not in use"}}},
    {0xC0090201,
     0,
     0xF0F01,
     {"Unknown", "Unknown", "Yes", "", {"IN USE, Master", "IN USE, Master", "IN USE, Master", "IN USE, Master"}}},
    {0xC0091001,
     0xC0091205,
     0x20C01,
     {"Unknown", "Unknown", "Yes", "", {"Not in use", "Not in use, Master", "IN USE", "IN USE"}}},
};

TEST(CxpStatusText, EachWordGivesItsTexts)
{
    for (const StatusRow& r : kStatusRows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.bitRate << " " << r.discovery << " " << r.link);
        tQvwCxpStatusText const t = QvwCxpStatusText(r.bitRate, r.discovery, r.link);
        EXPECT_EQ(t.bitRate, r.text.bitRate);
        EXPECT_EQ(t.discovery, r.text.discovery);
        EXPECT_EQ(t.cameraDiscovered, r.text.cameraDiscovered);
        EXPECT_EQ(t.pocxp, r.text.pocxp);
        for (int n = 0; n < 4; ++n) EXPECT_EQ(t.links[n], r.text.links[n]) << "link " << n + 1;
    }
}

// The page on the CoaXPress board ----------------------------------------------

class CxpPage : public CxpPanel {
protected:
    void SetUp() override
    {
        CxpPanel::SetUp();
        if (HasFailure()) return;
        Open(QVW_PAGES_DEFAULT);
        Configure(kRowTeak);
        ASSERT_TRUE(uitest::selectTab(Sheet(), "CXP"));
        uitest::pump();
        ASSERT_TRUE(Enabled(kCamWrite)) << "the camera is open";
        ClearCalls();
        uitest::resetBoxes();
    }
    static void ClearCalls()
    {
        std::lock_guard<std::mutex> hold(gControlCallsLock);
        gControlCalls.clear();
    }
    static std::vector<ControlCall> Calls()
    {
        std::lock_guard<std::mutex> hold(gControlCallsLock);
        return gControlCalls;
    }
    HWND Page() { return GetParent(Control(kCamWrite)); }
};

TEST_F(CxpPage, ModeListsHoldTheirRowsInOrder)
{

    EXPECT_EQ(uitest::comboRows(Control(kBitRate)),
              (std::vector<std::string>{"Automatic", "1.25 Gbps", "2.5 Gbps", "3.125 Gbps", "5 Gbps", "6.25 Gbps"}));
    EXPECT_EQ(uitest::comboRows(Control(kDiscovery)),
              (std::vector<std::string>{"Automatic", "1 Link", "2 Links", "4 Links"}));
    EXPECT_EQ(uitest::comboRows(Control(kPocxp)),
              (std::vector<std::string>{"Automatic", "Power Off", "Trip Reset", "Force On"}));
    EXPECT_EQ(Text(kTimeout), "1000");
    for (int id :
         std::initializer_list<int>{kCamWriteAddress, kCamWriteData, kTimeout, kCamReadAddress, kCamReadCount,
                                    kCamReadData, kCamReset, kCamWrite, kCamRead, kBitRate, kDiscovery, kPocxp})
        EXPECT_TRUE(Enabled(id)) << id;
}

// The timeout and the modes are settings: changing one marks Apply pending.
// The register edits are not.
TEST_F(CxpPage, TimeoutAndModeChangesMarkApplyPending)
{
    Retype(kCamWriteAddress, "8000");
    Retype(kCamReadCount, "4");
    EXPECT_FALSE(Enabled(kApply));
    Retype(kTimeout, "500");
    EXPECT_TRUE(Enabled(kApply));
}

TEST_F(CxpPage, ModeSelectionMarksApplyPending)
{
    EXPECT_FALSE(Enabled(kApply));
    Pick(kPocxp, 2);
    EXPECT_TRUE(Enabled(kApply));
}

// The status fields by the camera the board's links reach ----------------------

struct StatusOnBoardRow {
    const char* name;
    const char* camera;              // the machine file's camera keys
    std::vector<std::string> fields; // Bitrate .. Link 4
};

class CxpStatusOnBoard : public CxpPanel, public ::testing::WithParamInterface<StatusOnBoardRow> { };

TEST_P(CxpStatusOnBoard, FieldsShowWhatTheLinksFound)
{
    ASSERT_NO_FATAL_FAILURE(BootTeak(GetParam().camera));
    Open(QVW_PAGES_DEFAULT);
    Configure(kRowTeak);
    ASSERT_TRUE(uitest::selectTab(Sheet(), "CXP"));
    uitest::pump();
    std::vector<std::string> fields;
    for (int id : {17413, 17414, 17416, 17417, 17418, 17419, 17420, 17421}) fields.push_back(Text(id));
    EXPECT_EQ(fields, GetParam().fields);
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
}

const StatusOnBoardRow kStatusOnBoard[] = {
    {"oneLinkPowered",
     "camera0_interface = coaxpress\n",
     {"3.125 Gbps", "1 Link", "Yes", "Powered", "IN USE, Master", "Not in use", "Not in use", "Not in use"}},
    {"twoLinksOwnSupply",
     "camera0_interface = coaxpress\ncamera0_links = 0, 1\ncamera0_rate = cxp6\ncamera0_power = own\n",
     {"6.25 Gbps", "2 Links", "Yes", "Powered", "IN USE, Master", "IN USE", "Not in use", "Not in use"}},
    // The camera's open applies the settings: automatic PoCXP on this board
    // revision drives the power on, camera or not.
    {"noCamera", "", {"Unknown", "Unknown", "No", "Powered", "Not in use", "Not in use", "Not in use", "Not in use"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, CxpStatusOnBoard, ::testing::ValuesIn(kStatusOnBoard),
                         [](const auto& info) { return std::string(info.param.name); });

// The modes as the board holds them --------------------------------------------

constexpr u32 kBitRateMode = QVL_CXP_BITRATE_MODE, kPocxpMode = QVL_CXP_POCXP_MODE,
              kDiscoveryMode = QVL_CXP_DISCOVERY_MODE;

struct ModeRow {
    int combo;
    u32 param;
    int row;
    u32 value;
};

const ModeRow kModeRows[] = {
    {kBitRate, kBitRateMode, 0, 0xC0091001},     {kBitRate, kBitRateMode, 1, 0xC0091002},
    {kBitRate, kBitRateMode, 2, 0xC0091003},     {kBitRate, kBitRateMode, 3, 0xC0091004},
    {kBitRate, kBitRateMode, 4, 0xC0091005},     {kBitRate, kBitRateMode, 5, 0xC0091006},
    {kDiscovery, kDiscoveryMode, 0, 0xC0091201}, {kDiscovery, kDiscoveryMode, 1, 0xC0091202},
    {kDiscovery, kDiscoveryMode, 2, 0xC0091203}, {kDiscovery, kDiscoveryMode, 3, 0xC0091204},
    {kPocxp, kPocxpMode, 0, 0xC0091101},         {kPocxp, kPocxpMode, 1, 0xC0091102},
    {kPocxp, kPocxpMode, 2, 0xC0091103},         {kPocxp, kPocxpMode, 3, 0xC0091104},
};

// Each row picked and applied is the parameter's value the board library
// then answers; the other modes stay as they were.
TEST_F(CxpPage, EachModeRowAppliesItsValue)
{
    for (const ModeRow& m : kModeRows) {
        SCOPED_TRACE(testing::Message() << m.combo << " row " << m.row);
        Pick(m.combo, m.row);
        ASSERT_EQ(SendMessageA(Page(), WM_USER + 11, 0, 0), 0) << uitest::lastBox().text;
        u32 value = 0;
        ASSERT_EQ(QVL_ParameterGet(Camera(), m.param, &value), QVL_OK);
        EXPECT_EQ(value, m.value);
        EXPECT_EQ(uitest::comboSelection(Control(m.combo)), m.row);
        Pick(m.combo, 0);
    }
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
}

// A refresh shows the modes another client set.
TEST_F(CxpPage, RefreshSelectsTheRowsOfTheBoardsModes)
{
    for (const ModeRow& m : {kModeRows[4], kModeRows[8], kModeRows[11]}) {
        u32 value = m.value;
        ASSERT_EQ(QVL_ParameterSet(Camera(), m.param, &value), QVL_OK);
    }
    ASSERT_EQ(SendMessageA(Page(), WM_USER + 10, 0, 0), 0);
    uitest::pump();
    EXPECT_EQ(uitest::comboSelection(Control(kBitRate)), 4);
    EXPECT_EQ(uitest::comboSelection(Control(kDiscovery)), 2);
    EXPECT_EQ(uitest::comboSelection(Control(kPocxp)), 1);
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
}

// Every control call of the page carries the timeout typed.
TEST_F(CxpPage, EveryControlCallCarriesThePagesTimeout)
{
    Retype(kTimeout, "250");
    Retype(kCamWriteAddress, "8000");
    Retype(kCamWriteData, "ABC");
    Click(kCamWrite);
    EXPECT_EQ(Channel([](auto& ch) { return ch.LastData(); }), (std::vector<u8>{0x0A, 0xBC}));
    Retype(kCamReadAddress, "8000");
    Retype(kCamReadCount, "2");
    Click(kCamRead);
    EXPECT_EQ(Text(kCamReadData), "0ABC");
    Click(kCamReset);
    EXPECT_EQ(Channel([](auto& ch) { return ch.LastCommand(); }), 0xFF000000u);

    std::vector<ControlCall> const calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const ControlCall& c : calls) {
        EXPECT_EQ(c.port, QVL_CTRL_PORT_CAMERA);
        EXPECT_EQ(c.timeoutMs, 250u);
    }
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
}

TEST_F(CxpPage, UnansweredReadShowsTheTimeoutAndLeavesTheDataEmpty)
{
    Retype(kTimeout, "250");
    Retype(kCamReadAddress, "0");
    Retype(kCamReadCount, "4");
    Channel([](auto& ch) { return ch.DropNextAnswer(), 0; });
    Click(kCamRead);
    EXPECT_EQ(uitest::lastBox().caption, "Read from Camera");
    EXPECT_EQ(uitest::lastBox().text, "TIMEOUT: Requested [0x4], Read [0x0]");
    EXPECT_EQ(Text(kCamReadData), "");
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].timeoutMs, 250u);
}

// A timeout that is not a number of 1 ms or more is refused by every action,
// and nothing reaches the camera.
TEST_F(CxpPage, ZeroNegativeOrUnreadableTimeoutsAreRefused)
{
    Retype(kCamWriteAddress, "8000");
    Retype(kCamWriteData, "12");
    Retype(kCamReadAddress, "0");
    Retype(kCamReadCount, "4");
    for (const char* timeout : {"0", "-1", "-250", "", "abc", "25x", "99999999999"}) {
        for (int button : {kCamWrite, kCamRead, kCamReset}) {
            SCOPED_TRACE(testing::Message() << "'" << timeout << "' " << button);
            Retype(kTimeout, timeout);
            uitest::resetBoxes();
            uint64_t const commands = Channel([](auto& ch) { return ch.Commands(); });
            Click(button);
            EXPECT_EQ(Channel([](auto& ch) { return ch.Commands(); }), commands);
            EXPECT_TRUE(Calls().empty());
            EXPECT_EQ(uitest::lastBox().caption, "QVL_Control Timeout (mSec)");
            EXPECT_EQ(uitest::lastBox().text, "Invalid QVL_Control timeout: a whole number of 1 ms or more");
        }
    }
    Retype(kTimeout, "1");
    Click(kCamReset);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].timeoutMs, 1u);
}

// The camera read's bounds hold here too.
TEST_F(CxpPage, ReadCountBeyondTheBufferIsRefused)
{
    Retype(kCamReadAddress, "8000");
    Retype(kCamReadCount, "2001");
    Click(kCamRead);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(uitest::lastBox().text, "Invalid number of bytes to read: 0x2000 at most");
}

} // namespace
} // namespace paneltest
