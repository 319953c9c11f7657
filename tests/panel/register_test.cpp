// The Register page through user actions on a CoaXPress board: camera
// register writes and reads reaching the simulated camera over the control
// channel, the frame grabber's own registers, the refusals of bad texts
// before anything is sent, time-outs, and the enable rules.
#include "panel_fixture.h"
#include "register_support.h"

namespace paneltest {
namespace {

// Controls of the frame grabber's own register fields, next to the camera-register controls shared
// with the CXP page.
enum : int {
    kBoardWriteAddress = 17395,
    kBoardWriteData = 17396,
    kBoardReadAddress = 17397,
    kBoardReadData = 17399,
    kBoardWrite = 17401,
    kBoardRead = 17403,
};

// Every control the page enables and disables together. The enable tests walk this list, so a new
// control on the page belongs here.
const int kPageControls[] = {kCamWriteAddress,   kCamWriteData,   kCamReadAddress,   kCamReadCount,  kCamReadData,
                             kBoardWriteAddress, kBoardWriteData, kBoardReadAddress, kBoardReadData, kCamReset,
                             kCamWrite,          kCamRead,        kBoardWrite,       kBoardRead};

// Configure, Camera and Register pages, so that the sheet can hold the Register tab.
constexpr u32 kRegisterMask = QVW_PAGE_CONFIGURE | QVW_PAGE_CAMERA | QVW_PAGE_REGISTER;

class RegisterPage : public CxpPanel {
protected:
    void SetUp() override
    {
        CxpPanel::SetUp();
        // An ASSERT failing inside CxpPanel::SetUp returns only from that function. This check
        // stops the rest of the set-up running on a board that did not boot.
        if (HasFailure()) return;
        Open(kRegisterMask);
        Configure(kRowTeak);
        ASSERT_TRUE(uitest::selectTab(Sheet(), "Register"));
        uitest::pump();
        // Without this refresh the page has not read the now-open camera, and the check on
        // kCamWrite below would fail.
        RefreshPageOf(kCamWrite);
        ASSERT_TRUE(Enabled(kCamWrite)) << "the camera is open";
    }
};

TEST_F(RegisterPage, CameraWritesSendTheTypedBytesInOrder)
{
    // Worked cases: "ABC" has an odd digit count and is sent as 0x0A, 0xBC. "00ff10" keeps its
    // leading zero byte and accepts lower case, giving 3 bytes. "00008010" is the address 0x8010.
    struct Case {
        const char* address;
        const char* data;
        u32 sentAddress;
        std::vector<u8> sent;
    } const cases[] = {
        {"8000", "ABC", 0x8000, {0x0A, 0xBC}},
        {"8000", "ABCD", 0x8000, {0xAB, 0xCD}},
        {"8004", "1", 0x8004, {0x01}},
        {"00008010", "00ff10", 0x8010, {0x00, 0xFF, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Retype(kCamWriteAddress, c.address);
        Retype(kCamWriteData, c.data);
        Click(kCamWrite);
        EXPECT_EQ(Channel([](auto& ch) { return ch.LastAddress(); }), c.sentAddress);
        // The command word is the byte count with 0x1000000 for a write. For example, "ABC" gives
        // 2 | 0x1000000 = 0x1000002.
        EXPECT_EQ(Channel([](auto& ch) { return ch.LastCommand(); }), (u32)c.sent.size() | 0x1000000u) << "a write";
        EXPECT_EQ(Channel([](auto& ch) { return ch.LastData(); }), c.sent);
    }
    // One check after all four writes: no case raised a message box.
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
}

// What was written comes back as upper-case digits, 32 to a line, at most
// 96 shown.
TEST_F(RegisterPage, CameraReadsShowTheBytesInHexadecimalLines)
{
    std::string digits;
    std::vector<u8> bytes;
    // 64 bytes, 0xA0 to 0xDF, with their upper-case hex text (128 digits) built alongside for the
    // expected lines.
    for (int i = 0; i < 64; ++i) {
        bytes.push_back((u8)(0xA0 + i));
        char two[3];
        snprintf(two, sizeof two, "%02X", 0xA0 + i);
        digits += two;
    }
    // Written through the core library, so the page's reads below find these bytes at 0x8000.
    WriteCamera(0x8000, bytes);
    // The count is hex: "10" is 16 bytes, one full line of 32 digits. "11" is 17 bytes, one line
    // plus 2 digits. "40" is 64 bytes, cut to 48 bytes in three lines, with a message. Address 0
    // reads the four bytes the simulated camera holds there.
    struct Case {
        const char* address;
        const char* count;
        std::vector<std::string> lines;
        const char* box; // the page's message, or null
    } const cases[] = {
        {"0", "4", {"43585043"}, nullptr},
        {"8000", "10", {digits.substr(0, 32)}, nullptr},
        {"8000", "11", {digits.substr(0, 32), digits.substr(32, 2)}, nullptr},
        {"8000",
         "40",
         {digits.substr(0, 32), digits.substr(32, 32), digits.substr(64, 32)},
         "Only displaying the first 48 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Cleared per case so that boxCount and lastBox describe this click only.
        uitest::resetBoxes();
        Retype(kCamReadAddress, c.address);
        Retype(kCamReadCount, c.count);
        Click(kCamRead);
        EXPECT_EQ(uitest::editLines(Control(kCamReadData)), c.lines);
        if (c.box == nullptr) {
            EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
        } else {
            EXPECT_EQ(uitest::lastBox().caption, "Read from Camera");
            EXPECT_EQ(uitest::lastBox().text, c.box);
        }
    }
}

// Bad texts are refused with a message and nothing reaches the camera;
// reads without an address or count, or of no bytes, do nothing at all.
TEST_F(RegisterPage, BadTextsAreRefusedBeforeAnythingIsSent)
{
    // 129 digits, which the page refuses as write data.
    std::string const long129(129, '1');
    struct Case {
        const char* name;
        int address, second;     // the edits the texts go into
        std::string first, text; // their texts
        int button;
        const char* caption; // of the page's message; null: no message
        const char* message;
    } const cases[] = {
        {"address9", kCamWriteAddress, kCamWriteData, "123456789", "11", kCamWrite, "Write to Camera",
         "Invalid write address"},
        {"data129", kCamWriteAddress, kCamWriteData, "8000", long129, kCamWrite, "Write to Camera",
         "Invalid write data"},
        {"noData", kCamWriteAddress, kCamWriteData, "8000", "", kCamWrite, "Write to Camera",
         "Insufficient write information"},
        {"noAddress", kCamWriteAddress, kCamWriteData, "", "12", kCamWrite, "Write to Camera",
         "Insufficient write information"},
        {"addressNotHex", kCamWriteAddress, kCamWriteData, "80G0", "12", kCamWrite, "Write to Camera",
         "Invalid write address"},
        {"dataNotHex", kCamWriteAddress, kCamWriteData, "8000", "1x", kCamWrite, "Write to Camera",
         "Invalid write data"},
        {"readAddress9", kCamReadAddress, kCamReadCount, "123456789", "4", kCamRead, "Read from Camera",
         "Invalid camera read address"},
        {"readAddressNotHex", kCamReadAddress, kCamReadCount, "-4", "4", kCamRead, "Read from Camera",
         "Invalid camera read address"},
        {"countNotHex", kCamReadAddress, kCamReadCount, "8000", "4 ", kCamRead, "Read from Camera",
         "Invalid number of bytes to read"},
        {"countBeyondBuffer", kCamReadAddress, kCamReadCount, "8000", "2001", kCamRead, "Read from Camera",
         "Invalid number of bytes to read: 0x2000 at most"},
        {"countHuge", kCamReadAddress, kCamReadCount, "8000", "FFFFFFFF", kCamRead, "Read from Camera",
         "Invalid number of bytes to read: 0x2000 at most"},
        {"countZero", kCamReadAddress, kCamReadCount, "8000", "0", kCamRead, nullptr, nullptr},
        {"noCount", kCamReadAddress, kCamReadCount, "8000", "", kCamRead, nullptr, nullptr},
        {"noReadAddress", kCamReadAddress, kCamReadCount, "", "4", kCamRead, nullptr, nullptr},
        {"boardAddress9", kBoardWriteAddress, kBoardWriteData, "000000004", "1", kBoardWrite, "Write to Frame Grabber",
         "Invalid write address"},
        {"boardNoData", kBoardWriteAddress, kBoardWriteData, "7FFF00", "", kBoardWrite, "Write to Frame Grabber",
         "Insufficient write information"},
        {"boardReadAddress9", kBoardReadAddress, kBoardReadData, "000000004", "", kBoardRead, "Read from Frame Grabber",
         "Invalid read address"},
        {"boardReadNotHex", kBoardReadAddress, kBoardReadData, "0x4", "", kBoardRead, "Read from Frame Grabber",
         "Invalid read address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uitest::resetBoxes();
        Retype(c.address, c.first);
        // For a board read the second control is the read-data display, not an input, so nothing
        // is typed there.
        if (c.second != kBoardReadData) Retype(c.second, c.text);
        // The channel's command counter and the word at 0x7FFF00 are taken before the click. Any
        // camera command or board write that slipped past the checks then shows as a change.
        uint64_t const commands = Channel([](auto& ch) { return ch.Commands(); });
        u32 const boardWord = BoardWord(0x7FFF00);
        Click(c.button);
        EXPECT_EQ(Channel([](auto& ch) { return ch.Commands(); }), commands) << "nothing reached the camera";
        EXPECT_EQ(BoardWord(0x7FFF00), boardWord);
        if (c.caption == nullptr) {
            EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
            continue;
        }
        EXPECT_EQ(uitest::boxCount(), 1u);
        EXPECT_EQ(uitest::lastBox().caption, c.caption);
        EXPECT_EQ(uitest::lastBox().text, c.message);
        // The low four bits of a message box type are its button set. The page's refusals offer
        // only OK.
        EXPECT_EQ(uitest::lastBox().type & 0xF, (UINT)MB_OK);
    }
}

// A camera that does not answer: the page says what arrived and shows it
// (nothing), after a wait of the page's 1000 ms.
TEST_F(RegisterPage, UnansweredReadShowsTheTimeoutAndNoBytes)
{
    Retype(kCamReadAddress, "0");
    Retype(kCamReadCount, "4");
    Click(kCamRead);
    // A first good read shows the path works, so the time-out below comes from the dropped answer
    // alone.
    ASSERT_EQ(uitest::editLines(Control(kCamReadData)), std::vector<std::string>{"43585043"});
    // Only the next answer is dropped, under the channel's lock, so the second click's read gets
    // nothing back.
    Channel([](auto& ch) { return ch.DropNextAnswer(), 0; });
    Click(kCamRead);
    EXPECT_EQ(uitest::lastBox().caption, "Read from Camera");
    // "Requested" is the typed count 0x4; "Read" is the 0 bytes that arrived.
    EXPECT_EQ(uitest::lastBox().text, "TIMEOUT: Requested [0x4], Read [0x0]");
    // The field is emptied rather than keeping the first read's bytes.
    EXPECT_EQ(uitest::text(Control(kCamReadData)), "");
}

TEST_F(RegisterPage, ResetSendsTheControlChannelReset)
{
    Click(kCamReset);
    // The reset reaches the camera as the command word 0xFF000000.
    EXPECT_EQ(Channel([](auto& ch) { return ch.LastCommand(); }), 0xFF000000u);
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
}

// The frame grabber's registers: a word written lands in the board's
// window; reads show eight digits, the firmware version among them.
TEST_F(RegisterPage, FrameGrabberWritesAndReadsReachTheBoard)
{
    Retype(kBoardWriteAddress, "7FFF00");
    Retype(kBoardWriteData, "12345678");
    Click(kBoardWrite);
    // Read straight from the board's window, not through the page, so the write is checked on its
    // own.
    EXPECT_EQ(BoardWord(0x7FFF00), 0x12345678u);

    struct Case {
        const char* address;
        const char* shown;
    } const cases[] = {{"7FFF00", "12345678"}, {"4", "000B0107"}, {"00000004", "000B0107"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Retype(kBoardReadAddress, c.address);
        Click(kBoardRead);
        EXPECT_EQ(Text(kBoardReadData), c.shown);
    }
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;

    // A word the board library refuses (not aligned): its report, and the
    // field keeps what it showed.
    Retype(kBoardReadAddress, "6");
    Click(kBoardRead);
    EXPECT_EQ(Text(kBoardReadData), "000B0107");
    // The report comes from the board library, not under the page's own read caption.
    EXPECT_NE(uitest::lastBox().caption, "Read from Frame Grabber");
}

// The rule is the same on any board: a camera open with an acquisition
// channel. Apply and refresh pass the page by while one is open.
TEST_F(Panel, RegisterControlsFollowTheCameraOnACameraLinkBoard)
{
    // The plain Panel fixture, with no CoaXPress boot.
    Open(kRegisterMask);
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Register"));
    uitest::pump();
    HWND const page = GetParent(Control(kCamWrite));
    auto refresh = [&] { return SendMessageA(page, WM_USER + 10, 0, 0); };
    auto apply = [&] { return SendMessageA(page, WM_USER + 11, 0, 0); };
    for (int id : kPageControls) EXPECT_FALSE(Enabled(id)) << "no camera yet: " << id;
    // With no camera open, apply and refresh both return -1.
    EXPECT_EQ(apply(), -1);
    EXPECT_EQ(refresh(), -1);

    Configure(kRowDogwoodPe4);
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Register"));
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(apply(), 0);
    uitest::pump();
    for (int id : kPageControls) EXPECT_TRUE(Enabled(id)) << id;

    uitest::selectTab(Sheet(), "Configure");
    uitest::pump();
    // Released from the Configure page's button.
    Click(kRelease);
    // Starting at 1 means a ParameterGet that left the value untouched would fail the check below.
    u32 camera = 1;
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    ASSERT_EQ(camera, 0u);
    // After the release the page goes back to returning -1 and disabling every control.
    EXPECT_EQ(refresh(), -1);
    EXPECT_EQ(apply(), -1);
    uitest::pump();
    for (int id : kPageControls) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

// By board mode: the page's controls need an acquisition channel; without
// one the page is not in the sheet.
struct ModeRow {
    const char* name;
    int mode;
    // Whether the Register tab is expected in the sheet after Configure with this mode.
    bool inSheet;
};

class RegisterByMode : public CxpPanel, public ::testing::WithParamInterface<ModeRow> { };

TEST_P(RegisterByMode, ControlsFollowTheChannelMode)
{
    Open(kRegisterMask);
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Register"));
    uitest::pump();
    for (int id : kPageControls) EXPECT_FALSE(Enabled(id)) << "no camera yet: " << id;
    Configure(kRowTeak, GetParam().mode);
    std::vector<std::string> const tabs = Tabs();
    // Presence is judged from the sheet's tab titles.
    bool const inSheet = std::find(tabs.begin(), tabs.end(), "Register") != tabs.end();
    ASSERT_EQ(inSheet, GetParam().inSheet);
    // Without the tab there are no controls to check.
    if (!inSheet) return;
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Register"));
    uitest::pump();
    // As in RegisterPage::SetUp, the controls follow the camera only after the page reads the
    // board again.
    RefreshPageOf(kCamWrite);
    for (int id : kPageControls) EXPECT_TRUE(Enabled(id)) << id;
}

// Normal and acquisition-only modes keep the page; communications-only drops it from the sheet.
const ModeRow kModes[] = {
    {"normal", kModeNormal, true},
    {"acqOnly", kModeAcqOnly, true},
    {"commsOnly", kModeCommsOnly, false},
};

// Each row's name becomes its test's suffix.
INSTANTIATE_TEST_SUITE_P(Rows, RegisterByMode, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace paneltest
