/*
 * Implements the Panel fixture. SetUp boots a simulated first-family machine, and Open builds the
 * panel modeless with Collect as its report callback. Tests then find controls below the sheet and
 * drive them through Pick, Click and Configure. TearDown deletes the panel, destroys any leftover
 * windows of this thread and shuts the simulator down. Open must run before Sheet, Control or
 * Configure, because they all read through panel. Click and TearDown hold a ClockTicker so the
 * board's waits pass while a handler or the camera close runs.
 */
#include "panel_fixture.h"

#include <unistd.h>

#include "width_names.h"
#include "sim_boot.h"

namespace paneltest {

// Static so that the plain callback Collect can fill it; SetUp clears it for each test.
std::vector<Report> Panel::reports;

void Panel::Collect(const char* function, eStat code, const char* message)
{
    reports.push_back({function ? function : "", code, message ? message : ""});
}

void Panel::ExpectWaitCursorRestored()
{
    std::vector<HCURSOR> const history = uitest::cursorHistory();
    EXPECT_EQ(AfxWaitCursorDepth(), 0);
    ASSERT_GE(history.size(), 2u);
    // Checks the last two cursors set: the wait cursor and then the arrow. The size assertion
    // comes first so that a short history fails before it is indexed.
    EXPECT_EQ(history[history.size() - 2], LoadCursorA(nullptr, IDC_WAIT));
    EXPECT_EQ(history.back(), LoadCursorA(nullptr, IDC_ARROW));
}

void Panel::BootTeak(const std::string& keys)
{
    std::string const library = widthnames::File(QVL_BOARD_LIBRARY_DIR, "qvlks02");
    ASSERT_EQ(access(library.c_str(), R_OK), 0) << library << " is built with the tree";
    ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\n" + keys));
}

void Panel::SetUp()
{
    setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
    ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\ncom_ports = COM3, COM4\n"));
    reports.clear();
    uitest::resetCursorHistory();
    QvlMessageBoxReset();
    QvlMessageBoxQuiet(TRUE);
}

void Panel::TearDown()
{
    {
        qvltest::ClockTicker ticker; // closing the camera waits on the board
        delete panel;
        panel = nullptr;
    }
    for (HWND h : uitest::topLevelWindows())
        if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) DestroyWindow(h);
    uitest::pump();
    qvl::sim::Shutdown();
    unsetenv("QVL_LIBRARY_PATH");
}

void Panel::Open(u32 mask, CWnd* parent)
{
    panel = new CQvw(parent, mask, Collect);
    ASSERT_EQ(panel->Exec(QVW_EXEC_MODELESS), QVL_OK);
    uitest::pump();
}

HWND Panel::Sheet() const
{
    HWND sheet = nullptr;
    panel->ParameterGet(QVW_PARAM_WINDOW, &sheet);
    return sheet;
}

namespace {
// Depth-first search over every descendant, so controls inside pages (children of the sheet's
// children) are found too; the first match in Z order wins, and nullptr means no control has that
// id.
HWND Below(HWND parent, int id)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND deeper = Below(c, id)) return deeper;
    }
    return nullptr;
}
} // namespace

HWND Panel::Control(int id) const { return Below(Sheet(), id); }

void Panel::Pick(int comboId, int row)
{
    uitest::selectCombo(Control(comboId), row);
    uitest::pump();
}

void Panel::Click(int id)
{
    qvltest::ClockTicker ticker;
    uitest::click(Control(id));
    uitest::pump();
}

void Panel::Configure(int typeRow, int mode, int channel)
{
    uitest::selectTab(Sheet(), "Configure");
    uitest::pump();
    Pick(kBoardType, typeRow);
    Pick(kBoardMode, mode);
    Pick(kChannel, channel);
    Click(kConfigure);
}

} // namespace paneltest
