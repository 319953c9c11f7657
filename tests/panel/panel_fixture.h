// The panel on the simulated machine, driven as a person drives it: tabs,
// combo rows, clicks and typed text, with file dialogs and message boxes
// answered by script.
#pragma once

#include <gtest/gtest.h>

#include "clock_ticker.h"
#include "mfc_dialogs.h"
#include "qvw.h"
#include "sim/machine.h"
#include "test_dir.h"
#include "uitest.h"
#include "uitest_windows.h"
#include "win32/platform_messagebox.h"

#include <string>
#include <vector>

namespace paneltest {

// Controls of the Configure page and the sheet.
enum : int {
    kFileText = 17020,
    kSelectFile = 17021,
    kEditFile = 17022,
    kConfigure = 17023,
    kRelease = 17024,
    kBoardNumber = 17025,
    kChannel = 17026,
    kSaveAs = 17027,
    kBoardType = 17028,
    kBoardMode = 17029,
    kSingle = 17000,
    kLive = 17001,
    kFreeze = 17002,
    kAbort = 17003,
    kRefresh = 17004,
    kApply = 12321,
    kHelp = 9,
};

// Rows of the Configure page's lists.
enum : int {
    kRowAny = 0,
    kRowTeak = 5,
    kRowDogwoodPe1 = 22,
    kRowDogwoodPe4 = 23,
};
enum : int { kModeNormal = 0, kModeAcqOnly = 1, kModeCommsOnly = 2 };

inline const std::vector<std::string> kDefaultTabs = {"Configure", "Camera",    "Status", "Sequence",
                                                      "ROI",       "Interrupt", "LUT",    "Acq Trig",
                                                      "Exposure",  "I/O Ports", "Comms"};

struct Report {
    std::string function;
    eStat code;
    std::string message;
};

class Panel : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The panel with a mask, its window made; parentless unless a parent is given.
    void Open(u32 mask = QVW_PAGES_DEFAULT, CWnd* parent = nullptr);
    HWND Sheet() const;
    // A control anywhere below the sheet.
    HWND Control(int id) const;
    std::vector<std::string> Tabs() const { return uitest::tabs(Sheet()); }
    std::string Text(int id) const { return uitest::text(Control(id)); }
    bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
    void Pick(int comboId, int row);
    // Clicks a button; the board's waits pass at once meanwhile.
    void Click(int id);
    // Configure with the rows given; the panel's state is read back after.
    void Configure(int typeRow, int mode = kModeNormal, int channel = 0);
    // Boots a machine of the second family's CoaXPress board (its library is
    // built with the tree), its section holding these keys too.
    static void BootTeak(const std::string& keys = "");

    // The wait cursor was shown during the open and is the arrow again.
    static void ExpectWaitCursorRestored();

    static std::vector<Report> reports;
    static void Collect(const char* function, eStat code, const char* message);

    CQvw* panel = nullptr;
};

} // namespace paneltest
