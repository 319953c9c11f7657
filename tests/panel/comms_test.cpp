// The Comms page through user actions: link settings written and read back,
// typed lines and sent files reaching the camera's serial peer, its answers
// collected into the Receive box, and the page's enable rules.
#include "page_comms.h"
#include "panel_fixture.h"
#include "short_path.h"
#include "sim/family1_parts.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include "sim_boot.h"

namespace paneltest {
namespace {

// The page's tab in the first row of tabs, beside the pages a Comms Only
// channel takes out.
constexpr u32 kMask = QVW_PAGE_CONFIGURE | QVW_PAGE_CAMERA | QVW_PAGE_STATUS | QVW_PAGE_COMMS;

// A board with a camera (and its serial peer) on each channel; with ports,
// the link runs over host COM ports, else over the board UART.
std::string SerialMachine(bool ports)
{
    return std::string("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n") +
           (ports ? "com_ports = COM3, COM4\n" : "") + "camera0_width = 64\ncamera1_width = 64\n";
}

class Comms : public Panel {
protected:
    // Boots a machine of its own, opens the panel and a camera in mode.
    void Start(bool ports, int mode = kModeNormal)
    {
        qvl::sim::Shutdown();
        ASSERT_TRUE(qvltest::Booted(SerialMachine(ports)));
        ASSERT_NO_FATAL_FAILURE(Open(kMask));
        Configure(ports ? kRowDogwoodPe4 : kRowAny, mode);
        ASSERT_NE(Camera(), 0u) << "open failed";
        ASSERT_TRUE(uitest::selectTab(Sheet(), "Comms"));
        uitest::pump();
        // What the sheet's refresh after an open sends each page.
        ASSERT_EQ(Send(WM_QVW_REFRESH), 0);
    }
    hQvl Camera() const
    {
        hQvl camera = 0;
        panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
        return camera;
    }
    HWND Page() const { return GetParent(Control(IDC_COMMS_SPEED)); }
    static qvl::sim::SerialPeer& Peer()
    {
        return qvl::sim::Family1PartsOf(*qvl::sim::Current()->Boards()[0])->Line(0)->Peer();
    }
    static std::string Received()
    {
        std::vector<uint8_t> bytes = Peer().Received();
        return std::string(bytes.begin(), bytes.end());
    }
    // Pumps until done() or a few seconds of real time; the platform clock
    // runs fast meanwhile, so serial lines carry their bytes at once.
    template <typename Done> bool WaitFor(Done done, int ms = 5000)
    {
        qvltest::ClockTicker ticker;
        for (int i = 0; i < ms; ++i) {
            if (done()) return true;
            uitest::pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // Lets the lines run a while (seconds of platform time): whatever was
    // sent has arrived after it.
    void Settle()
    {
        WaitFor([] { return false; }, 50);
    }
    void TypeLine(const std::string& text)
    {
        qvltest::ClockTicker ticker;
        uitest::type(Control(IDC_COMMS_TRANSMIT), text);
        uitest::pump();
    }
    // The camera's bytes waiting on the board's side of the link.
    u32 Incoming()
    {
        u32 n = 0;
        QVL_ParameterGet(Camera(), QVL_COMMS_INCOMING, &n);
        return n;
    }
    std::string ReceiveBox() const { return Text(IDC_COMMS_RECEIVE); }
    LRESULT Send(UINT message) { return SendMessageA(Page(), message, 0, 0); }
    // Release on the Configure page; the page refreshed as the sheet does
    // after it (the page then has no camera).
    void Release()
    {
        HWND const page = Page();
        ASSERT_TRUE(uitest::selectTab(Sheet(), "Configure"));
        uitest::pump();
        Click(kRelease);
        EXPECT_EQ(SendMessageA(page, WM_QVW_REFRESH, 0, 0), -1);
    }
    // The page's apply, then the board-wide apply that follows the pages'.
    LRESULT Apply()
    {
        LRESULT const result = Send(WM_QVW_APPLY);
        if (result == 0) {
            EXPECT_EQ(QVL_ParameterSet(Camera(), QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK);
        }
        return result;
    }
};

// The page's lists, row by row, and what Apply writes.
struct ListRow {
    int id;
    u32 param;
    std::vector<std::string> labels;
    std::vector<u32> values;
    int initialRow;
};

const ListRow kLists[] = {
    {IDC_COMMS_SPEED,
     QVL_COMMS_SPEED,
     {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400"},
     {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400},
     5},
    {IDC_COMMS_DATA, QVL_COMMS_DATA, {"5", "6", "7", "8"}, {0xC0021C01, 0xC0021C02, 0xC0021C03, 0xC0021C04}, 3},
    {IDC_COMMS_FLOW,
     QVL_COMMS_FLOW,
     {"None", "Hardware (rts/cts)", "Software (xon/xoff)"},
     {0xC0021D01, 0xC0021D02, 0xC0021D03},
     0},
    {IDC_COMMS_PARITY, QVL_COMMS_PARITY, {"None", "Even", "Odd"}, {0xC0022001, 0xC0022002, 0xC0022003}, 0},
    {IDC_COMMS_STOP, QVL_COMMS_STOP, {"1", "1.5", "2"}, {0xC0022301, 0xC0022302, 0xC0022303}, 0},
};

TEST_F(Comms, ListsHaveTheirRowsAndInitialSelections)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    for (const ListRow& l : kLists) {
        EXPECT_EQ(uitest::comboRows(Control(l.id)), l.labels) << l.id;
        EXPECT_EQ(uitest::comboSelection(Control(l.id)), l.initialRow) << l.id;
    }
    EXPECT_EQ(uitest::comboRows(Control(IDC_COMMS_APPEND)), (std::vector<std::string>{"CRLF", "CR", "LF", "None"}));
    EXPECT_EQ(uitest::comboSelection(Control(IDC_COMMS_APPEND)), 0);
    EXPECT_EQ(Text(IDC_COMMS_FILE_TEXT), "Not Selected");
}

// Every row of every link list, picked by the user and applied, is the
// parameter's value; a refresh selects the row of the value read.
TEST_F(Comms, EachRowPickedIsTheValueAppliedAndARefreshSelectsItAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    for (const ListRow& l : kLists) {
        for (size_t row = 0; row < l.values.size(); ++row) {
            SCOPED_TRACE(l.labels[row]);
            Pick(l.id, (int)row);
            ASSERT_EQ(Apply(), 0);
            u32 value = 0;
            ASSERT_EQ(QVL_ParameterGet(Camera(), l.param, &value), QVL_OK);
            EXPECT_EQ(value, l.values[row]);
        }
        // Written behind the page's back, shown by the refresh.
        ASSERT_EQ(QVL_ParameterSet(Camera(), l.param | QVL_PARAM_APPLY, (void*)&l.values[1]), QVL_OK);
        ASSERT_EQ(Send(WM_QVW_REFRESH), 0);
        EXPECT_EQ(uitest::comboSelection(Control(l.id)), 1) << l.id;
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(Comms, AnAppliedBaudRateReachesTheUartDivisorAndTheCamera)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    Pick(IDC_COMMS_SPEED, 9); // 115200
    ASSERT_EQ(Apply(), 0);
    const qvl::sim::Uart16c752& uart = qvl::sim::Family1PartsOf(*qvl::sim::Current()->Boards()[0])->Uart(0);
    EXPECT_EQ(uart.dll | uart.dlm << 8, 14745600u / (16 * 115200));
    TypeLine("E x\n");
    ASSERT_TRUE(WaitFor([] { return Received() == "E x\r\n"; })) << Received();
    EXPECT_EQ(Peer().LastBaudRate(), 115200u);
}

TEST_F(Comms, RefreshShowsPortNameStandardAndCounts)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_EQ(Send(WM_QVW_REFRESH), 0);
    EXPECT_EQ(Text(IDC_COMMS_PORT_NAME), "COM3");
    EXPECT_EQ(Text(IDC_COMMS_RX_COUNT), "0");
    EXPECT_EQ(Text(IDC_COMMS_TX_COUNT), "0");
    Peer().Send({'1', '2', '3'});
    ASSERT_TRUE(WaitFor([&] { return Incoming() == 3; }));
    EXPECT_EQ(Text(IDC_COMMS_RX_COUNT), "0") << "counts change only through a refresh";
    EXPECT_EQ(Send(WM_QVW_REFRESH), 0);
    EXPECT_EQ(Text(IDC_COMMS_RX_COUNT), "3");
}

struct Road {
    const char* name;
    bool ports;
};
class Roads : public Comms, public ::testing::WithParamInterface<Road> { };

// A typed line goes out when Return ends it, with the chosen ending; the
// camera's answer comes back through Get chars.
TEST_P(Roads, TypedLinesReachTheCameraAndItsAnswersAreShown)
{
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().ports));
    TypeLine("E hello");
    EXPECT_EQ(Received(), "") << "nothing goes before the line ends";
    TypeLine("\n");
    ASSERT_TRUE(WaitFor([] { return Received() == "E hello\r\n"; })) << Received();
    ASSERT_TRUE(WaitFor([&] { return Incoming() == 6; }));
    Click(IDC_COMMS_GET_CHARS);
    EXPECT_EQ(ReceiveBox(), "hello\r");
    TypeLine("R 0\n");
    ASSERT_TRUE(WaitFor([&] { return Incoming() == 9; }));
    Click(IDC_COMMS_GET_CHARS);
    EXPECT_EQ(ReceiveBox(), "hello\r\r\n00C0FFEE\r");
    EXPECT_EQ(Received(), "E hello\r\nR 0\r\n");
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Link, Roads, ::testing::Values(Road{"ComPort", true}, Road{"BoardUart", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the camera receives for what the user types, by "Append" row.
struct TypedRow {
    const char* name;
    int appendRow;
    std::string typed;
    std::string sent;
};

const TypedRow kTyped[] = {
    {"crlf", 0, "ABC\n", "ABC\r\n"},
    {"cr", 1, "ABC\n", "ABC\r"},
    {"lf", 2, "ABC\n", "ABC\n"},
    {"none", 3, "ABC\n", "ABC"},
    {"twoLines", 0, "AB\nCD\n", "AB\r\nCD\r\n"},
    // An empty line sends its ending alone; with no ending, nothing.
    {"emptyFirstLine", 0, "\n", "\r\n"},
    {"emptyFirstLineNone", 3, "\nA\n", "A"},
    // The line buffer holds 256 bytes with the ending and the terminator.
    {"longLine", 0, std::string(300, 'x') + "\n", std::string(253, 'x') + "\r\n"},
    {"longLineNone", 3, std::string(300, 'y') + "\n", std::string(255, 'y')},
    {"exactLine", 0, std::string(253, 'z') + "\n", std::string(253, 'z') + "\r\n"},
};

class Typed : public Comms, public ::testing::WithParamInterface<TypedRow> { };

TEST_P(Typed, TheCameraReceivesTheLineWithItsEnding)
{
    const TypedRow& r = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(true));
    Pick(IDC_COMMS_APPEND, r.appendRow);
    TypeLine(r.typed);
    ASSERT_TRUE(WaitFor([&] { return Received().size() >= r.sent.size(); })) << Received();
    Settle(); // anything more would have arrived by now
    EXPECT_EQ(Received(), r.sent);
}

INSTANTIATE_TEST_SUITE_P(Rows, Typed, ::testing::ValuesIn(kTyped),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Comms, EditingAnEarlierLineDoesNotSendItAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    TypeLine("AB\nCD\n");
    ASSERT_TRUE(WaitFor([] { return Received() == "AB\r\nCD\r\n"; })) << Received();
    {
        qvltest::ClockTicker ticker;
        uitest::key(VK_UP);
        uitest::key(VK_UP);
        uitest::key(VK_HOME);
        uitest::typeKeys("Z\n"); // "Z" | "AB": the caret's new line is not empty
        uitest::pump();
    }
    Settle();
    EXPECT_EQ(Received(), "AB\r\nCD\r\n");
    EXPECT_EQ(uitest::editLines(Control(IDC_COMMS_TRANSMIT)), (std::vector<std::string>{"Z", "AB", "CD", ""}));
}

TEST_F(Comms, GetCharsShowsZeroBytesAsBlanksAndLeavesTheBoxWhenNothingWaits)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    Click(IDC_COMMS_GET_CHARS);
    EXPECT_EQ(ReceiveBox(), "");
    Peer().Send({'a', 0, 'b', 0});
    ASSERT_TRUE(WaitFor([&] { return Incoming() == 4; }));
    Click(IDC_COMMS_GET_CHARS);
    EXPECT_EQ(ReceiveBox(), "a b ");
    Click(IDC_COMMS_GET_CHARS);
    EXPECT_EQ(ReceiveBox(), "a b ");
}

// The receive buffer keeps a byte for its terminator: a long answer comes
// in pieces of 255 bytes, none lost.
TEST_F(Comms, ALongAnswerComesInPiecesAndNothingIsLost)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    std::vector<uint8_t> answer(300);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = (uint8_t)('a' + i % 26);
    Peer().Send(answer);
    ASSERT_TRUE(WaitFor([&] { return Incoming() == 300; }));
    Click(IDC_COMMS_GET_CHARS);
    std::string const all(answer.begin(), answer.end());
    EXPECT_EQ(ReceiveBox(), all.substr(0, 255));
    Click(IDC_COMMS_GET_CHARS);
    EXPECT_EQ(ReceiveBox(), all.substr(0, 255) + "\r\n" + all.substr(255));
}

TEST_F(Comms, SendFileSendsEveryByteOfABinaryFile)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_FALSE(Enabled(IDC_COMMS_SEND_FILE));
    std::string content = "E one\r\n";
    content += std::string("\0\x01\xFF"
                           "bin\n",
                           7);
    content += std::string(600, 'q'); // longer than a piece, no line feed
    content += std::string(3, '\0');
    std::string const path = testfiles::path("commands.bin");
    std::ofstream(path, std::ios::binary) << content;
    uitest::scriptFileDialog(path);
    Click(IDC_COMMS_SELECT_FILE);
    ASSERT_EQ(uitest::fileDialogs().size(), 1u);
    EXPECT_EQ(uitest::fileDialogs()[0].flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY),
              OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY);
    EXPECT_EQ(Text(IDC_COMMS_FILE_TEXT), QvwShortenPath(path));
    EXPECT_TRUE(Enabled(IDC_COMMS_SEND_FILE));
    Click(IDC_COMMS_SEND_FILE);
    ASSERT_TRUE(WaitFor([&] { return Received().size() >= content.size(); }));
    EXPECT_EQ(Received(), content);
    EXPECT_TRUE(reports.empty());
}

TEST_F(Comms, AFileGoneAfterChoosingItIsReportedAndNothingIsSent)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    std::string const path = testfiles::path("gone.txt");
    std::ofstream(path) << "E gone\r\n";
    uitest::scriptFileDialog(path);
    Click(IDC_COMMS_SELECT_FILE);
    ASSERT_EQ(remove(path.c_str()), 0);
    Click(IDC_COMMS_SEND_FILE);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].function, "QvlPageComms::OnSendfileButton");
    EXPECT_EQ(reports[0].code, QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(reports[0].message, "Failed to open serial file");
    Settle();
    EXPECT_EQ(Received(), "");
}

const int kActiveControls[] = {IDC_COMMS_SPEED,       IDC_COMMS_DATA,     IDC_COMMS_STOP,      IDC_COMMS_PARITY,
                               IDC_COMMS_FLOW,        IDC_COMMS_TRANSMIT, IDC_COMMS_GET_CHARS, IDC_COMMS_RECEIVE,
                               IDC_COMMS_SELECT_FILE, IDC_COMMS_APPEND,   IDC_COMMS_FILE_TEXT};

TEST_F(Comms, WithoutACameraThePageIsDisabledAndRefusesApplyAndRefresh)
{
    Open(kMask);
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Comms"));
    uitest::pump();
    for (int id : kActiveControls) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(IDC_COMMS_SEND_FILE));
    EXPECT_EQ(Send(WM_QVW_APPLY), -1);
    EXPECT_EQ(Send(WM_QVW_REFRESH), -1);
    EXPECT_EQ(Text(IDC_COMMS_PORT_NAME), "");
    EXPECT_EQ(Text(IDC_COMMS_RX_COUNT), "");
}

TEST_F(Comms, ACommsOnlyChannelHasThePageEnabledAndTheAcquisitionPagesGone)
{
    ASSERT_NO_FATAL_FAILURE(Start(true, kModeCommsOnly));
    for (int id : kActiveControls) EXPECT_TRUE(Enabled(id)) << id;
    std::vector<std::string> const tabs = Tabs();
    for (const char* gone : {"Camera", "Status", "Sequence", "ROI"})
        EXPECT_EQ(std::count(tabs.begin(), tabs.end(), gone), 0) << gone;
    TypeLine("E c\n");
    ASSERT_TRUE(WaitFor([] { return Received() == "E c\r\n"; })) << Received();
    Release();
    for (int id : kActiveControls) EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(Comms, AnAcquisitionOnlyChannelTakesThePageOut)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    Release();
    Configure(kRowDogwoodPe4, kModeAcqOnly);
    std::vector<std::string> const tabs = Tabs();
    EXPECT_EQ(std::count(tabs.begin(), tabs.end(), "Comms"), 0);
}

} // namespace
} // namespace paneltest
