// The Status page through user actions on the simulated machine: revisions,
// the acquisition state and event counts rising while frames arrive, the
// board library's errors, the property text and the bus line.
#include "page_status.h"
#include "panel_fixture.h"
#include "sim/board_dma.h"
#include "status_bus_line.h"
#include "width_names.h"

#include <unistd.h>

#include <cstring>
#include <thread>
#include "sim_boot.h"

namespace paneltest {
namespace {

class Status : public Panel {
protected:
    void Start(const std::string& machine =
                   "[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n"
                   "com_ports = COM3, COM4\ncamera0_width = 64\ncamera0_height = 16\ncamera0_timing = manual\n",
               int typeRow = kRowDogwoodPe4)
    {
        {
            qvltest::ClockTicker ticker; // closing an open camera waits on the board
            delete panel;
            panel = nullptr;
        }
        uitest::pump();
        qvl::sim::Shutdown();
        ASSERT_TRUE(qvltest::Booted(machine));
        ASSERT_NO_FATAL_FAILURE(Open());
        Configure(typeRow);
        ASSERT_NE(Camera(), 0u) << "open failed";
        ASSERT_TRUE(uitest::selectTab(Sheet(), "Status"));
        uitest::pump();
        // What the sheet's refresh after an open sends each page.
        ASSERT_EQ(Refresh(), 0);
    }
    // The second family's CoaXPress board open, its Status page shown.
    void StartTeak()
    {
        qvl::sim::Shutdown();
        ASSERT_NO_FATAL_FAILURE(BootTeak());
        ASSERT_NO_FATAL_FAILURE(Open());
        Configure(kRowTeak);
        ASSERT_NE(Camera(), 0u) << "open failed";
        ASSERT_TRUE(uitest::selectTab(Sheet(), "Status"));
        uitest::pump();
    }
    hQvl Camera() const
    {
        hQvl camera = 0;
        panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
        return camera;
    }
    u32 Get(u32 param) const
    {
        u32 value = 0;
        EXPECT_EQ(QVL_ParameterGet(Camera(), param, &value), QVL_OK) << std::hex << param;
        return value;
    }
    HWND Page() const { return GetParent(Control(IDC_STATUS_HARDWARE)); }
    LRESULT Refresh() { return SendMessageA(Page(), WM_QVW_REFRESH, 0, 0); }
    static qvl::sim::BoardDma& Dma() { return qvl::sim::Current()->Boards()[0]->Family1()->Dma(); }
};

TEST_F(Status, ARefreshShowsTheRevisionsStateAndCounts)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(Refresh(), 0);
    char expected[64];
    snprintf(expected, sizeof expected, "v%x.%x.%x", Get(QVL_REV_HW_MAJOR), Get(QVL_REV_HW_MINOR),
             Get(QVL_REV_HW_SUBMINOR));
    EXPECT_EQ(Text(IDC_STATUS_FIRMWARE), expected);
    snprintf(expected, sizeof expected, "v%x.%x.%x", Get(QVL_REV_SW_MAJOR), Get(QVL_REV_SW_MINOR),
             Get(QVL_REV_SW_SUBMINOR));
    EXPECT_EQ(Text(IDC_STATUS_SOFTWARE), expected);
    EXPECT_NE(Text(IDC_STATUS_SOFTWARE), "v0.0.0");
    EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "Idle");
    EXPECT_EQ(Text(IDC_STATUS_EVENTS), "0000000000");
    EXPECT_EQ(Text(IDC_STATUS_EVENTS_GATED), "0000000000");
    EXPECT_EQ(Text(IDC_STATUS_FIRST_ERROR), "");
    EXPECT_TRUE(Enabled(IDC_STATUS_GET_FIRST_ERROR));
    EXPECT_TRUE(Enabled(IDC_STATUS_BOARD_PROPERTIES));
    EXPECT_EQ(SendMessageA(Page(), WM_QVW_APPLY, 0, 0), 0);
    EXPECT_TRUE(reports.empty());
}

// While the camera's frames arrive the state says so and the event count
// rises with every frame; after the stop the state is idle again.
TEST_F(Status, CountsRiseWhileFramesArrive)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(QVL_Acquire(Camera(), QVL_START, nullptr), QVL_OK);
    std::vector<std::string> counts;
    for (int step = 0; step < 3; ++step) {
        for (int f = 0; f < 2; ++f) Dma().PushFrame(0);
        ASSERT_EQ(Refresh(), 0);
        counts.push_back(Text(IDC_STATUS_EVENTS));
        EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "An acquisition is in progress");
    }
    u32 const major = Get(QVL_REV_HW_MAJOR);
    int const less = major >= 9 ? 1 : 0; // later firmware counts one event less
    char expected[3][16];
    for (int i = 0; i < 3; ++i) snprintf(expected[i], sizeof expected[i], "%010d", 2 * (i + 1) - less);
    EXPECT_EQ(counts, (std::vector<std::string>{expected[0], expected[1], expected[2]}));
    {
        qvltest::ClockTicker ticker;
        ASSERT_EQ(QVL_Acquire(Camera(), QVL_ABORT, nullptr), QVL_OK);
    }
    ASSERT_EQ(Refresh(), 0);
    EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "Idle");
}

// Two refusals: "Get First Error" shows the first, a refresh the last.
TEST_F(Status, GetFirstErrorShowsTheFirstErrorAndARefreshTheLast)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Click(IDC_STATUS_GET_FIRST_ERROR);
    char* none = nullptr;
    ASSERT_EQ(QVL_ParameterGet(Camera(), QVL_ERROR_FIRST_ERRSTRING, &none), QVL_OK);
    EXPECT_EQ(Text(IDC_STATUS_FIRST_ERROR), none ? none : "") << "no error yet";
    QvlMessageBoxReset();
    u32 bad = 0x12345678;
    ASSERT_NE(QVL_ParameterSet(Camera(), QVL_COMMS_DATA, &bad), QVL_OK);
    u32 value = 0;
    ASSERT_NE(QVL_ParameterGet(Camera(), 0xC00FFF00u, &value), QVL_OK);
    ASSERT_EQ(Refresh(), 0);
    std::string const last = Text(IDC_STATUS_LAST_ERROR);
    EXPECT_NE(last, "");
    Click(IDC_STATUS_GET_FIRST_ERROR);
    std::string const first = Text(IDC_STATUS_FIRST_ERROR);
    EXPECT_NE(first, "");
    EXPECT_NE(first, last);
    EXPECT_EQ(Text(IDC_STATUS_LAST_ERROR), last);
}

TEST_F(Status, BoardPropertiesShowsTheBoardsPropertyText)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    char* properties = nullptr;
    ASSERT_EQ(QVL_ParameterGet(Camera(), QVL_BOARD_PROPERTIES, &properties), QVL_OK);
    ASSERT_NE(properties, nullptr);
    QvlMessageBoxReset();
    QvlMessageBoxScript(IDOK);
    Click(IDC_STATUS_BOARD_PROPERTIES);
    uitest::BoxRecord const box = uitest::lastBox();
    EXPECT_EQ(box.caption, "Board Properties");
    EXPECT_EQ(box.text, std::string(properties).substr(0, 1023));
    EXPECT_NE(box.text.find("Model=TW-QVL-DOGWOOD-PE4"), std::string::npos);
    EXPECT_EQ(box.type & 0xFu, (UINT)MB_OK);
    EXPECT_TRUE(reports.empty());
}

// The bus line follows the board's own bus: a PCI Express board by its
// variant, a conventional PCI board by its bus bits.
TEST_F(Status, TheBusLineFollowsTheBoardsBus)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Text(IDC_STATUS_BUS), "PCI Express: board = PCIe x4");

    ASSERT_NO_FATAL_FAILURE(Start("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PCI64U\ncamera0_width = 64\n"
                                  "camera0_height = 16\ncamera0_timing = manual\n",
                                  kRowAny));
    u32 const bits = Get(QVL_BOARD_BUS_INFO);
    char expected[64];
    snprintf(expected, sizeof expected, "%s %d bit PCI bus running at %d MHz", (bits & 1) ? "3.3V" : "  5V",
             (bits & 0x20) ? 64 : 32, (bits & 8) ? 66 : 33);
    EXPECT_EQ(Text(IDC_STATUS_BUS), expected);
}

TEST_F(Status, AfterReleaseOnlyTheHardwareStatusStays)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(Refresh(), 0);
    HWND const page = Page();
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Configure"));
    uitest::pump();
    Click(kRelease);
    EXPECT_EQ(SendMessageA(page, WM_QVW_REFRESH, 0, 0), -1); // as the sheet refreshes after a release
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Status"));
    uitest::pump();
    EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "Idle");
    for (int id : {IDC_STATUS_EVENTS, IDC_STATUS_EVENTS_GATED, IDC_STATUS_FIRST_ERROR, IDC_STATUS_LAST_ERROR,
                   IDC_STATUS_FIRMWARE, IDC_STATUS_SOFTWARE, IDC_STATUS_BUS})
        EXPECT_EQ(Text(id), "") << id;
    EXPECT_FALSE(Enabled(IDC_STATUS_GET_FIRST_ERROR));
    EXPECT_FALSE(Enabled(IDC_STATUS_BOARD_PROPERTIES));
    EXPECT_EQ(SendMessageA(Page(), WM_QVW_APPLY, 0, 0), -1);
    EXPECT_EQ(Refresh(), -1);
}

// The CoaXPress board counts no events on this page: both fields stay
// empty where another board shows its counts.
TEST_F(Status, OnTheCoaXPressBoardTheEventCountsStayEmpty)
{
    ASSERT_NO_FATAL_FAILURE(StartTeak());
    Refresh();
    Click(IDC_STATUS_GET_FIRST_ERROR);
    EXPECT_TRUE(Enabled(IDC_STATUS_GET_FIRST_ERROR));
    EXPECT_EQ(Text(IDC_STATUS_EVENTS), "");
    EXPECT_EQ(Text(IDC_STATUS_EVENTS_GATED), "");
    // The simulated board's link: 5 GT/s, four lanes, as its configuration space says.
    EXPECT_EQ(Text(IDC_STATUS_BUS), "PCI Express: board = PCIe2 x4, link = PCIe2 x4");
}

// The second family's board reports a running engine as an acquisition in
// progress (it has no trigger wait to report), and idle once stopped.
TEST_F(Status, OnTheSecondFamilysBoardARunningAcquisitionIsInProgress)
{
    ASSERT_NO_FATAL_FAILURE(StartTeak());
    ASSERT_EQ(Refresh(), 0);
    EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "Idle");
    ASSERT_EQ(QVL_Acquire(Camera(), QVL_START, nullptr), QVL_OK);
    ASSERT_EQ(Refresh(), 0);
    EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "An acquisition is in progress");
    {
        qvltest::ClockTicker ticker;
        ASSERT_EQ(QVL_Acquire(Camera(), QVL_ABORT, nullptr), QVL_OK);
    }
    ASSERT_EQ(Refresh(), 0);
    EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "Idle");
}

// The bus line, by variant, library revision, link word and bus bits.
struct BusRow {
    const char* variant;
    u32 revision;
    bool linkRead;
    u32 link;
    u32 bits;
    const char* line;
};

const BusRow kBusRows[] = {
    {"PE1", 0x64600, true, 0x120A, 0x29, "PCI Express: board = PCIe x1"},
    {"PE4", 0, false, 0, 0, "PCI Express: board = PCIe x4"},
    {"PE4H", 0, false, 0, 0, "PCI Express: board = PCIe x4"},
    {"2PE8", 0x64600, true, 0x120A, 0, "PCI Express: board = PCIe2 x8, link = PCIe2 x2"},
    {"2PE8", 0x645FF, true, 0x120A, 0, "PCI Express: board = PCIe2 x8"},
    {"2PE8", 0x70000, false, 0x120A, 0, "PCI Express: board = PCIe2 x8"},
    {"2PE8", 0x64600, true, 0x1F1F, 0, "PCI Express: board = PCIe3 x32, link = PCIe3 x32"},
    {"2PE8", 0x64600, true, 0x0C00, 0, "PCI Express: board = unknown x4, link = unknown"},
    {"2PE8", 0x64600, true, 0x1905, 0, "PCI Express: board = PCIe x16, link = PCIe x1"},
    {"2PE8", 0x64600, true, 0x1511, 0, "PCI Express: board = PCIe x12, link = PCIe x8"},
    {"", 0, false, 0, 0x29, "3.3V 64 bit PCI bus running at 66 MHz"},
    {"", 0, false, 0, 0, "  5V 32 bit PCI bus running at 33 MHz"},
    {"3", 0x64600, true, 0x120A, 0x8, "  5V 32 bit PCI bus running at 66 MHz"},
};

TEST(StatusBusLine, EachVariantAndWordGivesItsLine)
{
    for (const BusRow& r : kBusRows) {
        QvwBusFacts const facts{r.variant, r.revision, r.linkRead, r.link, r.bits};
        EXPECT_STREQ(QvwBusLine(facts), r.line) << r.variant << " " << std::hex << r.link << " " << r.bits;
    }
    EXPECT_STREQ(QvwBusLine(QvwBusFacts{nullptr, 0, false, 0, 0x20}), "  5V 64 bit PCI bus running at 33 MHz");
}

} // namespace
} // namespace paneltest
