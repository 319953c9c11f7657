// The self-test page: picks board self-tests and runs them in a fixed order
// through the core library, then tells in one message whether all passed.
#pragma once

#include "qvl_page.h"

#include <array>

// The page's dialog template; the IDC_TEST_ values that follow are the ids of its controls.
#define IDD_QVW_TEST 16168
#define IDC_TEST_WALK 17250
#define IDC_TEST_VIO 17251
#define IDC_TEST_CLOCK 17252
#define IDC_TEST_CPLD 17253
#define IDC_TEST_FLASH 17254
#define IDC_TEST_ZBT 17255
#define IDC_TEST_TTL_WALK 17256
#define IDC_TEST_LATCH 17257
#define IDC_TEST_DATA_PATH 17258
#define IDC_TEST_CC_WALK 17259
#define IDC_TEST_OPTO_WALK 17260
#define IDC_TEST_TEST 17261
#define IDC_TEST_MASTER_SLAVE 17262
#define IDC_TEST_BEGIN 17263
#define IDC_TEST_SELECT_ALL 17264
#define IDC_TEST_SELECT_NONE 17265
#define IDC_TEST_WIDTH 17266

// The selectable tests in run order.
enum QvwTestRow : int {
    // The run order is this order, not the order of the control ids: kTestWidth runs third
    // although IDC_TEST_WIDTH is the highest id.
    kTestWalk,
    kTestVio,
    kTestWidth,
    kTestClock,
    kTestFlash,
    kTestZbt,
    kTestTtlWalk,
    kTestDataPath,
    kTestCcWalk,
    kTestOptoWalk,
    kTestMasterSlave,
    // The count of rows, not a test: it sizes m_switches and, with three more, the control table.
    kTestRows
};

class CQvlPageTest : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageTest)
public:
    CQvlPageTest();
    explicit CQvlPageTest(CQvlSheet* owner);

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    int m_failed = 0;
    int m_running = 0;
    // One entry per test row, indexed by QvwTestRow.
    int m_switches[kTestRows];

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg void OnBeginTests();
    afx_msg void OnSelectAll();
    afx_msg void OnSelectNone();
    afx_msg void OnWalkClicked();

private:
    std::array<tQvwControl, kTestRows + 3> MakeControls();
    // MakeControls builds this once when the page is constructed, and it never changes after that;
    // Controls hands this table to the base.
    const std::array<tQvwControl, kTestRows + 3> m_controls = MakeControls();

    bool Active();
    void SelectAll();
    void RunTests();
};
