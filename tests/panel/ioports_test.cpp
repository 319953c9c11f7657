// The I/O Ports page through user actions on the simulated machine: which
// ports it shows and enables for each board kind and reference mode, the
// line modes and directions it writes and reads back, and the bit edits'
// refusal of anything but 0 and 1.
#include "page_driver.h"
#include "page_ioports.h"
#include "sim_boot.h"

#include <set>

namespace paneltest {
namespace {

constexpr int kRowCedarPe1 = 10; // parallel LVDS
constexpr int kRowAlderPe1 = 17; // Camera Link, base configuration

struct BoardRow {
    const char* name;
    const char* model;
    int typeRow;
};
const BoardRow kLvds{"lvds", "TW-QVL-CEDAR-PE1", kRowCedarPe1};
const BoardRow kCameraLink{"cameraLink", "TW-QVL-DOGWOOD-PE4", kRowDogwoodPe4};
const BoardRow kBase{"base", "TW-QVL-ALDER-PE1", kRowAlderPe1};

// A line's mode code read back: the line bit passed in, the bit and the code out.
constexpr u32 Line(int line) { return 1u << (line - 1); }

// The page's tab lies beyond the sheet's single tab row with every default
// page present: these panels carry fewer pages.
constexpr u32 kPages = QVW_PAGE_CONFIGURE | QVW_PAGE_SEQUENCE | QVW_PAGE_IOPORTS;

class IoPage : public PageDriver {
protected:
    void OpenOn(const BoardRow& board)
    {
        std::string const machine =
            std::string("[board0]\nfamily = 1\nmodel = ") + board.model + "\ncom_ports = COM3, COM4\n";
        ASSERT_TRUE(qvltest::Booted(machine));
        Open(kPages);
        Configure(board.typeRow);
        char box[512] = "";
        QvlMessageBoxLast(nullptr, 0, box, sizeof box, nullptr);
        ASSERT_NE(Camera(), 0u) << board.name << ": " << box;
        ShowTab("I/O Ports");
        ASSERT_EQ(RefreshPage(IDC_IO_ABSOLUTE), 0);
    }
    void Mode(bool relative)
    {
        uitest::click(Control(relative ? IDC_IO_RELATIVE : IDC_IO_ABSOLUTE));
        uitest::pump();
    }
    LRESULT Apply() { return ApplyPage(IDC_IO_ABSOLUTE); }
};

// Shown controls by board kind and reference mode: each row lists what is
// shown; every other control of the camera-control and port-B sets is hidden.
struct ShowRow {
    const char* name;
    BoardRow board;
    bool relative;
    std::set<int> shown;
    bool directionsEnabled;
};

const std::set<int> kModeDependent = {
    IDC_IO_TTL_A_LABEL,   IDC_IO_TTL_B_LABEL,   IDC_IO_TTL_B_DIR,  IDC_IO_TTL_B_BIT0,   IDC_IO_TTL_B_BIT0 + 7,
    IDC_IO_OPTO_A1_LABEL, IDC_IO_OPTO_B2_LABEL, IDC_IO_OPTO_B1,    IDC_IO_OPTO_B2,      IDC_IO_CCIO1,
    IDC_IO_CCIO2,         IDC_IO_CCIO_A1,       IDC_IO_CCIO_A2,    IDC_IO_CCOUT1,       IDC_IO_CCOUT4,
    IDC_IO_CCOUT_A1,      IDC_IO_CCOUT_A1 + 3,  IDC_IO_CCIO_B1,    IDC_IO_CCIO_B2,      IDC_IO_CCOUT_B1,
    IDC_IO_CCOUT_B1 + 3,  IDC_IO_CC_A1 + 2,     IDC_IO_CC_A1 + 3,  IDC_IO_CC_B1,        IDC_IO_CC_B1 + 1,
    IDC_IO_CC_B1 + 2,     IDC_IO_CC_B1 + 3,     IDC_IO_PORT_LABEL, IDC_IO_PORT_A_LABEL, IDC_IO_PORT_B_LABEL,
    IDC_IO_CC_B_DIR};
const std::set<int> kAbsolutePortB = {
    IDC_IO_TTL_A_LABEL,   IDC_IO_TTL_B_LABEL,   IDC_IO_TTL_B_DIR, IDC_IO_TTL_B_BIT0, IDC_IO_TTL_B_BIT0 + 7,
    IDC_IO_OPTO_A1_LABEL, IDC_IO_OPTO_B2_LABEL, IDC_IO_OPTO_B1,   IDC_IO_OPTO_B2,    IDC_IO_PORT_A_LABEL};

std::set<int> With(std::set<int> base, std::initializer_list<int> more)
{
    base.insert(more);
    return base;
}

const ShowRow kShowRows[] = {
    {"lvdsAbsolute", kLvds, false,
     With(kAbsolutePortB, {IDC_IO_CCIO_A1, IDC_IO_CCIO_A2, IDC_IO_CCIO_B1, IDC_IO_CCIO_B2, IDC_IO_CC_B1,
                           IDC_IO_CC_B1 + 1, IDC_IO_PORT_B_LABEL, IDC_IO_CC_B_DIR}),
     true},
    {"lvdsRelative", kLvds, true, {IDC_IO_CCIO1, IDC_IO_CCIO2, IDC_IO_PORT_LABEL}, true},
    {"cameraLinkAbsolute", kCameraLink, false,
     With(kAbsolutePortB, {IDC_IO_CCOUT_A1, IDC_IO_CCOUT_A1 + 3, IDC_IO_CC_A1 + 2, IDC_IO_CC_A1 + 3, IDC_IO_CCOUT_B1,
                           IDC_IO_CCOUT_B1 + 3, IDC_IO_CC_B1, IDC_IO_CC_B1 + 1, IDC_IO_CC_B1 + 2, IDC_IO_CC_B1 + 3,
                           IDC_IO_PORT_B_LABEL, IDC_IO_CC_B_DIR}),
     false},
    {"cameraLinkRelative",
     kCameraLink,
     true,
     {IDC_IO_CCOUT1, IDC_IO_CCOUT4, IDC_IO_CC_A1 + 2, IDC_IO_CC_A1 + 3, IDC_IO_PORT_LABEL},
     false},
    {"baseAbsolute", kBase, false,
     With(kAbsolutePortB, {IDC_IO_CCOUT_A1, IDC_IO_CCOUT_A1 + 3, IDC_IO_CC_A1 + 2, IDC_IO_CC_A1 + 3}), false},
};

class ShownByBoard : public IoPage, public ::testing::WithParamInterface<ShowRow> { };

TEST_P(ShownByBoard, PortsShownAndDirectionsEnabled)
{
    const ShowRow& r = GetParam();
    OpenOn(r.board);
    Mode(r.relative);
    for (int id : kModeDependent) EXPECT_EQ(Shown(id), r.shown.count(id) == 1) << id;
    for (int id : {IDC_IO_TTL_A_DIR, IDC_IO_CC_A1, IDC_IO_CC_A1 + 1, IDC_IO_OPTO_A1, IDC_IO_OPTO_A2, IDC_IO_CC_A_DIR})
        EXPECT_TRUE(Shown(id)) << id;
    EXPECT_EQ(Enabled(IDC_IO_CC_A_DIR), r.directionsEnabled);
    EXPECT_TRUE(Enabled(IDC_IO_TTL_A_DIR));
    EXPECT_TRUE(Enabled(IDC_IO_RELATIVE));
}

INSTANTIATE_TEST_SUITE_P(Rows, ShownByBoard, ::testing::ValuesIn(kShowRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Absolute mode on a parallel-LVDS board: directions, line modes of both
// ports and the opto output lines reach the board and read back as chosen.
TEST_F(IoPage, AbsoluteWritesBothPortsAndReadsThemBack)
{
    OpenOn(kLvds);
    Mode(false);
    Pick(IDC_IO_CC_A_DIR, 0);
    Pick(IDC_IO_CC_B_DIR, 0);
    Pick(IDC_IO_CC_A1, 2);     // Timer_Pos
    Pick(IDC_IO_CC_A1 + 1, 4); // Acqtrig_Pos
    Pick(IDC_IO_CC_B1, 7);     // FIFO_Neg
    Pick(IDC_IO_CC_B1 + 1, 0); // "1"
    Pick(IDC_IO_OPTO_A2, 2);
    Pick(IDC_IO_OPTO_B2, 3);
    Pick(IDC_IO_TTL_B_DIR, 0);
    EXPECT_TRUE(Enabled(kApply));
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(Get(QVL_IO_CCIO_A_OUT), QVL_ENABLE);
    EXPECT_EQ(Get(QVL_IO_CCIO_B_OUT), QVL_ENABLE);
    EXPECT_EQ(Get(QVL_IO_TTL_A_OUT), QVL_DISABLE);
    EXPECT_EQ(Get(QVL_IO_TTL_B_OUT), QVL_ENABLE);
    EXPECT_EQ(Get(QVL_IO_CCIO_A, Line(1)), Line(1) | 0x04000000u);
    EXPECT_EQ(Get(QVL_IO_CCIO_A, Line(2)), Line(2) | 0x05000000u);
    EXPECT_EQ(Get(QVL_IO_CCIO_B, Line(1)), Line(1) | 0x0A000000u);
    EXPECT_EQ(Get(QVL_IO_CCIO_B, Line(2)), Line(2) | 0x01000000u);
    EXPECT_EQ(Get(QVL_IO_OPTO_A, Line(2)), Line(2) | 0x04000000u);
    EXPECT_EQ(Get(QVL_IO_OPTO_B, Line(2)), Line(2) | 0x08000000u);

    // A fresh page reads the same rows back.
    Pick(IDC_IO_CC_A1, 0);
    ASSERT_EQ(RefreshPage(IDC_IO_ABSOLUTE), 0);
    EXPECT_EQ(Row(IDC_IO_CC_A1), 2);
    EXPECT_EQ(Row(IDC_IO_CC_A1 + 1), 4);
    EXPECT_EQ(Row(IDC_IO_CC_B1), 7);
    EXPECT_EQ(Row(IDC_IO_OPTO_A2), 2);
    EXPECT_EQ(Row(IDC_IO_OPTO_B2), 3);
    EXPECT_EQ(Row(IDC_IO_TTL_B_DIR), 0);
    EXPECT_TRUE(Enabled(IDC_IO_TTL_B_BIT0));
    EXPECT_FALSE(Enabled(IDC_IO_TTL_A_BIT0)); // an input shows its state
    EXPECT_TRUE(reports.empty());
}

// Relative mode writes the channel's own port only; port B keeps its state.
TEST_F(IoPage, RelativeWritesOnlyTheChannelsOwnPort)
{
    OpenOn(kLvds);
    Mode(true);
    Pick(IDC_IO_CC_A_DIR, 0);
    Pick(IDC_IO_CC_A1, 3);
    Pick(IDC_IO_OPTO_A2, 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(Get(QVL_IO_CCIO_OUT), QVL_ENABLE);
    EXPECT_EQ(Get(QVL_IO_CCIO, Line(1)), Line(1) | 0x08000000u);
    EXPECT_EQ(Get(QVL_IO_OPTO, Line(2)), Line(2) | 0x01000000u);
    EXPECT_EQ(Get(QVL_IO_CCIO_B_OUT), QVL_DISABLE);
    EXPECT_EQ(Get(QVL_IO_OPTO_B, Line(2)), Line(2) | 0x02000000u);
}

// A Camera Link board's four output lines a port, without directions; port
// B's lines follow its channel's direction (not opened here: i/p).
TEST_F(IoPage, CameraLinkWritesFourLinesAPort)
{
    OpenOn(kCameraLink);
    Mode(false);
    EXPECT_EQ(Row(IDC_IO_CC_A_DIR), 0);
    EXPECT_EQ(Row(IDC_IO_CC_B_DIR), 1);
    for (int l = 0; l < 4; ++l) {
        EXPECT_TRUE(Enabled(IDC_IO_CC_A1 + l)) << l;
        EXPECT_FALSE(Enabled(IDC_IO_CC_B1 + l)) << l;
        Pick(IDC_IO_CC_A1 + l, 7 - l);
    }
    ASSERT_EQ(Apply(), 0);
    constexpr u32 kCodes[] = {0x0A000000, 0x06000000, 0x09000000, 0x05000000};
    for (int l = 0; l < 4; ++l) EXPECT_EQ(Get(QVL_IO_CCIO_A, Line(l + 1)), Line(l + 1) | kCodes[l]) << l;
    EXPECT_EQ(Get(QVL_IO_CCIO_A_OUT), QVL_ENABLE);
}

// Opto line 1 is an input on these boards: it shows its state and cannot be
// chosen; line 2 is the output.
TEST_F(IoPage, OptoInputLineIsNotEditable)
{
    OpenOn(kLvds);
    EXPECT_FALSE(Enabled(IDC_IO_OPTO_A1));
    EXPECT_FALSE(Enabled(IDC_IO_OPTO_B1));
    EXPECT_TRUE(Enabled(IDC_IO_OPTO_A2));
    EXPECT_TRUE(Enabled(IDC_IO_OPTO_B2));
    int const row = Row(IDC_IO_OPTO_A1);
    EXPECT_TRUE(row == 0 || row == 1) << row;
}

// A bit edit takes 0 or 1 only: anything else is refused with a message at
// the apply, which writes nothing.
TEST_F(IoPage, BitOtherThanZeroOrOneIsRefused)
{
    OpenOn(kLvds);
    Mode(true);
    Pick(IDC_IO_TTL_A_DIR, 0);
    ASSERT_TRUE(Enabled(IDC_IO_TTL_A_BIT0));
    QvlMessageBoxReset();
    Enter(IDC_IO_TTL_A_BIT0 + 3, "2");
    EXPECT_EQ(QvlMessageBoxCount(), 0u) << "typing stays free";
    EXPECT_EQ(Apply(), -1);
    EXPECT_GE(QvlMessageBoxCount(), 1u);
    char text[256] = "";
    QvlMessageBoxLast(nullptr, 0, text, sizeof text, nullptr);
    EXPECT_STREQ(text, "Please enter an integer between 0 and 1.");
    EXPECT_EQ(Get(QVL_IO_TTL_OUT), QVL_DISABLE); // not even the direction

    Enter(IDC_IO_TTL_A_BIT0 + 3, "1");
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(Get(QVL_IO_TTL_OUT), QVL_ENABLE);
}

TEST_F(IoPage, NoCameraDisablesEverything)
{
    Open(kPages);
    ShowTab("I/O Ports");
    for (int id : {IDC_IO_ABSOLUTE, IDC_IO_RELATIVE, IDC_IO_TTL_A_DIR, IDC_IO_TTL_B_DIR, IDC_IO_TTL_A_BIT0,
                   IDC_IO_OPTO_A1, IDC_IO_OPTO_A2, IDC_IO_CC_A1, IDC_IO_CC_B1, IDC_IO_CC_A_DIR, IDC_IO_CC_B_DIR})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(Apply(), -1);
    EXPECT_EQ(RefreshPage(IDC_IO_ABSOLUTE), -1);
}

} // namespace
} // namespace paneltest

namespace paneltest {
namespace {

using WriteList = std::vector<std::pair<u32, u32>>;

class IoScripted : public ScriptedPage {
protected:
    void OpenOn(u32 busInfo, bool relative)
    {
        OpenScripted(kPages, busInfo);
        ShowTab("I/O Ports");
        UpdatePage(IDC_IO_ABSOLUTE);
        uitest::click(Control(relative ? IDC_IO_RELATIVE : IDC_IO_ABSOLUTE));
        uitest::pump();
    }
};

// Absolute mode on a parallel-LVDS board, every port written in order: TTL
// directions and word, opto line 1 too where the board marks it as an
// output, the lines of the output port, then the directions.
TEST_F(IoScripted, AbsoluteWritesEveryPortInOrder)
{
    OpenOn(0, false);
    Script({{QVL_IO_TTL_A_OUT, QVL_ENABLE},
            {QVL_IO_TTL_A, 0xA5},
            {QVL_IO_TTL_B_OUT, QVL_DISABLE},
            {QVL_IO_OPTO_A_OUT, 3},
            {QVL_IO_OPTO_B_OUT, 2},
            {QVL_IO_OPTO_A, 0x04000000},
            {QVL_IO_OPTO_B, 0x08000000},
            {QVL_IO_CCIO_A_OUT, QVL_ENABLE},
            {QVL_IO_CCIO_B_OUT, QVL_DISABLE},
            {QVL_IO_CCIO_A, 0x05000000}});
    ASSERT_EQ(RefreshPage(IDC_IO_ABSOLUTE), 0);
    EXPECT_EQ(Text(IDC_IO_TTL_A_BIT0 + 1), "0");
    EXPECT_EQ(Text(IDC_IO_TTL_A_BIT0 + 7), "1");
    EXPECT_TRUE(Enabled(IDC_IO_OPTO_A1)); // the board says line 1 is an output
    EXPECT_FALSE(Enabled(IDC_IO_OPTO_B1));
    Enter(IDC_IO_TTL_A_BIT0 + 1, "1");
    Pick(IDC_IO_OPTO_A1, 3);
    int const from = board->callCount();
    ASSERT_EQ(ApplyPage(IDC_IO_ABSOLUTE), 0);
    EXPECT_EQ(Writes(from), (WriteList{{QVL_IO_TTL_A_OUT, QVL_ENABLE},
                                       {QVL_IO_TTL_A, 0xA7},
                                       {QVL_IO_TTL_B_OUT, QVL_DISABLE},
                                       {QVL_IO_OPTO_A, 0x1 | 0x08000000},
                                       {QVL_IO_OPTO_A, 0x2 | 0x04000000},
                                       {QVL_IO_OPTO_B, 0x2 | 0x08000000},
                                       {QVL_IO_CCIO_A, 0x1 | 0x05000000},
                                       {QVL_IO_CCIO_A, 0x2 | 0x05000000},
                                       {QVL_IO_CCIO_A_OUT, QVL_ENABLE},
                                       {QVL_IO_CCIO_B_OUT, QVL_DISABLE}}));
}

// Relative mode on a Camera Link board in base configuration: the channel's
// own port only, four lines, no direction.
TEST_F(IoScripted, RelativeCameraLinkWritesTheOwnPortsFourLines)
{
    OpenOn(0x880, true);
    Script({{QVL_IO_TTL_OUT, QVL_DISABLE},
            {QVL_IO_OPTO_OUT, 2},
            {QVL_IO_OPTO, 0x01000000},
            {QVL_IO_OPTO_B, 0x01000000},
            {QVL_IO_CCIO_OUT, QVL_ENABLE},
            {QVL_IO_CCIO, 0x06000000},
            {QVL_IO_CCIO_B, 0x06000000}});
    ASSERT_EQ(RefreshPage(IDC_IO_ABSOLUTE), 0);
    Pick(IDC_IO_CC_A1 + 3, 1);
    int const from = board->callCount();
    ASSERT_EQ(ApplyPage(IDC_IO_ABSOLUTE), 0);
    EXPECT_EQ(Writes(from), (WriteList{{QVL_IO_TTL_OUT, QVL_DISABLE},
                                       {QVL_IO_OPTO, 0x2 | 0x01000000},
                                       {QVL_IO_CCIO, 0x1 | 0x06000000},
                                       {QVL_IO_CCIO, 0x2 | 0x06000000},
                                       {QVL_IO_CCIO, 0x4 | 0x06000000},
                                       {QVL_IO_CCIO, 0x8 | 0x02000000}}));
}

// A write the board refuses ends the apply there.
TEST_F(IoScripted, RefusedWriteStopsTheApply)
{
    OpenOn(0, false);
    Script({{QVL_IO_TTL_A_OUT, QVL_ENABLE}, {QVL_IO_OPTO_A, 0x01000000}, {QVL_IO_OPTO_B, 0x01000000}});
    ASSERT_EQ(RefreshPage(IDC_IO_ABSOLUTE), 0);
    board->failParameter(QVL_IO_TTL_A, QVL_ERR_BAD_PARAMETER_VALUE);
    int const from = board->callCount();
    EXPECT_EQ(ApplyPage(IDC_IO_ABSOLUTE), -1);
    EXPECT_EQ(Writes(from), (WriteList{{QVL_IO_TTL_A_OUT, QVL_ENABLE}, {QVL_IO_TTL_A, 0}}));
}

// A line mode the board answers that is none of the eight leaves the page
// as it was.
TEST_F(IoScripted, UnknownLineModeFailsTheRefresh)
{
    OpenOn(0, false);
    Script({{QVL_IO_TTL_A_OUT, QVL_ENABLE}, {QVL_IO_OPTO_A_OUT, 2}, {QVL_IO_OPTO_A, 0x03000000}});
    EXPECT_EQ(RefreshPage(IDC_IO_ABSOLUTE), -1);
    EXPECT_EQ(Row(IDC_IO_TTL_A_DIR), 1);
}

} // namespace
} // namespace paneltest
