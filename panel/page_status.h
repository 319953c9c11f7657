// The status page: the channel's acquisition state and event counts, the
// board library's first and last errors, the revisions, the board's bus and
// its property text.
#pragma once

#include "qvl_page.h"
#include "status_bus_line.h"

#include <array>

#define IDD_QVW_STATUS 16166
#define IDC_STATUS_FIRMWARE 17200
#define IDC_STATUS_SOFTWARE 17201
#define IDC_STATUS_HARDWARE 17202
#define IDC_STATUS_EVENTS 17203
#define IDC_STATUS_EVENTS_GATED 17204
#define IDC_STATUS_BOARD_PROPERTIES 17240
#define IDC_STATUS_FIRST_ERROR 17241
#define IDC_STATUS_GET_FIRST_ERROR 17242
#define IDC_STATUS_LAST_ERROR 17243
#define IDC_STATUS_BUS 17244

class CQvlPageStatus : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageStatus)
public:
    CQvlPageStatus() = default;
    explicit CQvlPageStatus(CQvlSheet* owner) : CQvlPage(IDD_QVW_STATUS, owner) { }

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    // Copies of the texts the board library answers: its texts may not
    // outlive the channel.
    CString m_firstError;
    CString m_lastError;
    u32 m_hwRevision = 0, m_hwMajor = 0, m_hwMinor = 0, m_hwSubMinor = 0;
    u32 m_swRevision = 0, m_swMajor = 0, m_swMinor = 0, m_swSubMinor = 0;
    u32 m_state = 0;
    u32 m_eventCount = 0;
    u32 m_gatedEventCount = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);
    afx_msg void OnGetFirstError();
    afx_msg void OnBoardProperties();

private:
    std::array<tQvwControl, 2> MakeControls();
    const std::array<tQvwControl, 2> m_controls = MakeControls();

    bool Active();
    bool ReadText(u32 param, CString* text);
    CString BusLine();
};
