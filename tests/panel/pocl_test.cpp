// The PoCL page through user actions on a Camera Link board: detection of a
// power-over-Camera-Link camera and of a plain one, the supply lines of
// camera-control port A as the board drives them, the interlock that never
// has both lines on, and the enable rules.
#include "panel_fixture.h"
#include "sim/faults.h"
#include "sim/family1_parts.h"

#include <mutex>

namespace paneltest {
namespace {

enum : int {
    kDetect = 17380,
    kPowerOff = 17381,
    k12vOn = 17382,
    kGndOn = 17383,
    kStatus = 17384,
    k12vLevel = 17385,
    kGndLevel = 17386,
};
constexpr u32 k12vLine = 0x1, kGndLine = 0x2;

// Registers of channel A's camera-control lines and TTL port A, and the TTL
// input levels channel B's port reads.
constexpr u32 kCcControlA = 0x24;
constexpr u32 kTtlEnable = 0x28;
constexpr u32 kTtlA = 0x480220;
constexpr u32 kTtlInputsB = 0x480320;

qvl::sim::Family1Board& Board() { return *qvl::sim::Current()->Boards()[0]->Family1(); }

// The camera-control lines a word of the control register drives high:
// line i when its bits i, i + 8, i + 16 are 0, 1, 0.
u32 LinesHigh(u32 word)
{
    u32 lines = 0;
    for (u32 i = 0; i < 4; ++i)
        if (((word >> i) & 1) == 0 && ((word >> (i + 8)) & 1) == 1 && ((word >> (i + 16)) & 1) == 0) lines |= 1u << i;
    return lines;
}

class PoclPage : public Panel {
protected:
    void SetUp() override
    {
        Panel::SetUp();
        Open(QVW_PAGE_CONFIGURE | QVW_PAGE_CAMERA | QVW_PAGE_POCL);
    }
    void OpenCamera()
    {
        Configure(kRowDogwoodPe4);
        ASSERT_TRUE(uitest::selectTab(Sheet(), "PoCL"));
        uitest::pump();
        Refresh();
    }
    // What the sheet's refresh does for the page: it reads the supply
    // lines again and updates its controls.
    void Refresh()
    {
        SendMessageA(GetParent(Control(kDetect)), WM_USER + 10, 0, 0);
        uitest::pump();
    }
    // The camera on port A: a PoCL camera answers the detection drive of
    // TTL port A line 1 on TTL port B line 1; a plain camera never does.
    void AttachCamera(bool pocl)
    {
        qvl::sim::Family1Board& board = Board();
        qvl::sim::Family1Board::Hook hook;
        hook.read = [&board, pocl](u32) -> u32 {
            bool const driven = (board.Peek(kTtlEnable) & 1) && (board.Peek(kTtlA) & 1);
            return pocl && driven ? 1u : 0u;
        };
        hook.write = [&board](u32 offset, u32 value, u32 mask) {
            board.WriteUnder(kTtlInputsB, kTtlInputsB, offset, value, mask);
        };
        board.AddHook(kTtlInputsB, kTtlInputsB, hook);
    }
    // Every state of the supply lines the board drove, in order.
    void RecordLines()
    {
        Board().SetWriteObserver([this](u32 offset, unsigned, u32 value) {
            if (offset != kCcControlA) return;
            std::lock_guard<std::mutex> hold(linesLock);
            lines.push_back(LinesHigh(value) & (k12vLine | kGndLine));
        });
    }
    std::vector<u32> Lines()
    {
        std::lock_guard<std::mutex> hold(linesLock);
        return lines;
    }
    static u32 Driven() { return qvl::sim::Family1PartsOf(*qvl::sim::Current()->Boards()[0])->Outputs(0).cc; }

    std::mutex linesLock;
    std::vector<u32> lines;
};

struct DetectRow {
    const char* name;
    bool pocl;
    u32 driven; // supply lines high afterwards
    const char* status;
    const char* level12v;
    const char* levelGnd;
};

class PoclDetect : public PoclPage, public ::testing::WithParamInterface<DetectRow> { };

TEST_P(PoclDetect, DetectionSwitchesTheSupplyTheCameraTakes)
{
    const DetectRow& r = GetParam();
    AttachCamera(r.pocl);
    OpenCamera();
    EXPECT_EQ(Text(kStatus), "Non-PoCL") << "no detection yet";
    uitest::resetCursorHistory();
    Click(kDetect);
    ExpectWaitCursorRestored();
    EXPECT_EQ(Text(kStatus), r.status);
    EXPECT_EQ(Driven() & (k12vLine | kGndLine), r.driven);
    EXPECT_EQ(Text(k12vLevel), r.level12v);
    EXPECT_EQ(Text(kGndLevel), r.levelGnd);
    EXPECT_EQ(Board().Peek(kTtlEnable) & 1, 0u) << "TTL port A is an input again";
    EXPECT_FALSE(Enabled(k12vLevel));
    EXPECT_FALSE(Enabled(kGndLevel));
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
    EXPECT_TRUE(reports.empty());
}

const DetectRow kDetectRows[] = {
    {"poclCamera", true, k12vLine, "PoCL", "1", "0"},
    {"plainCamera", false, kGndLine, "Non-PoCL", "0", "1"},
};

INSTANTIATE_TEST_SUITE_P(Rows, PoclDetect, ::testing::ValuesIn(kDetectRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each manual switch, after the one before it: the lines it leaves on and
// the levels shown. Both lines are never on together.
TEST_F(PoclPage, ManualSwitchesNeverHaveBothLinesOn)
{
    AttachCamera(false);
    OpenCamera();
    RecordLines();
    struct Step {
        int button;
        u32 driven;
        const char* level12v;
        const char* levelGnd;
    } const steps[] = {
        {kGndOn, kGndLine, "0", "1"}, {k12vOn, k12vLine, "1", "0"}, {kPowerOff, 0, "0", "0"},
        {k12vOn, k12vLine, "1", "0"}, {kGndOn, kGndLine, "0", "1"}, {kPowerOff, 0, "0", "0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        Click(s.button);
        EXPECT_EQ(Driven() & (k12vLine | kGndLine), s.driven);
        EXPECT_EQ(Text(k12vLevel), s.level12v);
        EXPECT_EQ(Text(kGndLevel), s.levelGnd);
        EXPECT_EQ(Board().Peek(kTtlEnable) & 1, 0u);
    }
    std::vector<u32> const seen = Lines();
    ASSERT_FALSE(seen.empty());
    for (u32 state : seen) EXPECT_NE(state, k12vLine | kGndLine) << "both supply lines on";
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

// "Force 12V Power On" after "Force GND Out": the ground line goes off
// before the 12 V line comes on.
TEST_F(PoclPage, TwelveVoltsAfterGroundSwitchesGroundOffFirst)
{
    AttachCamera(false);
    OpenCamera();
    Click(kGndOn);
    ASSERT_EQ(Driven() & (k12vLine | kGndLine), kGndLine);
    RecordLines();
    Click(k12vOn);
    std::vector<u32> const seen = Lines();
    auto const on = std::find(seen.begin(), seen.end(), k12vLine);
    ASSERT_NE(on, seen.end()) << "12 V never came on";
    EXPECT_NE(std::find(seen.begin(), on, 0u), on) << "both off before 12 V on";
}

// A write the board refuses ends the detection where it failed: no wait, no
// drive of TTL port A, the supply as it was; the core library reported it.
TEST_F(PoclPage, RefusedFirstWriteEndsTheDetection)
{
    AttachCamera(true);
    OpenCamera();
    Click(kGndOn);
    ASSERT_EQ(Driven() & (k12vLine | kGndLine), kGndLine);
    uitest::resetCursorHistory();
    qvl::sim::ArmFault(qvl::sim::Fault::Request, 1);
    Click(kDetect);
    qvl::sim::ClearFaults();
    EXPECT_TRUE(uitest::cursorHistory().empty()) << "no wait";
    EXPECT_EQ(Board().Peek(kTtlEnable) & 1, 0u);
    EXPECT_EQ(Driven() & (k12vLine | kGndLine), kGndLine);
    EXPECT_EQ(Text(kStatus), "Non-PoCL");
    EXPECT_GE(QvlMessageBoxCount(), 1u);
}

TEST_F(PoclPage, WithoutACameraTheButtonsAreDisabledAndTheStatusEmpty)
{
    ASSERT_TRUE(uitest::selectTab(Sheet(), "PoCL"));
    uitest::pump();
    for (int id : {kDetect, kPowerOff, k12vOn, kGndOn, k12vLevel, kGndLevel}) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(Text(kStatus), "");
    HWND const page = GetParent(Control(kDetect));
    EXPECT_EQ(SendMessageA(page, WM_USER + 11, 0, 0), -1) << "apply";
    EXPECT_EQ(SendMessageA(page, WM_USER + 10, 0, 0), -1) << "refresh";

    OpenCamera();
    for (int id : {kDetect, kPowerOff, k12vOn, kGndOn}) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(SendMessageA(page, WM_USER + 11, 0, 0), 0);
    EXPECT_EQ(SendMessageA(page, WM_USER + 10, 0, 0), 0);

    uitest::selectTab(Sheet(), "Configure");
    uitest::pump();
    Click(kRelease);
    ASSERT_TRUE(uitest::selectTab(Sheet(), "PoCL"));
    uitest::pump();
    Refresh();
    for (int id : {kDetect, kPowerOff, k12vOn, kGndOn}) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(Text(kStatus), "");
}

} // namespace
} // namespace paneltest
