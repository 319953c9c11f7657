// The serial-communication page: the camera link's settings, its port name,
// interface standard and byte counts, and a terminal: typed lines and chosen
// files go to the camera, its answers are collected on request.
#pragma once

#include "qvl_page.h"

#include <array>

#define IDD_QVW_COMMS 16167
#define IDC_COMMS_GET_CHARS 17180
#define IDC_COMMS_STANDARD 17181
#define IDC_COMMS_TX_COUNT 17182
#define IDC_COMMS_RX_COUNT 17183
#define IDC_COMMS_DATA 17184
#define IDC_COMMS_STOP 17185
#define IDC_COMMS_PARITY 17186
#define IDC_COMMS_SPEED 17187
#define IDC_COMMS_FLOW 17188
#define IDC_COMMS_TRANSMIT 17189
#define IDC_COMMS_RECEIVE 17190
#define IDC_COMMS_SEND_FILE 17191
#define IDC_COMMS_SELECT_FILE 17192
#define IDC_COMMS_APPEND 17193
#define IDC_COMMS_PORT_NAME 17194
#define IDC_COMMS_FILE_TEXT 17370

// The line and receive buffers, terminator included.
#define QVW_COMMS_LINE_BYTES 256
// The most a piece of a sent file holds (a line, or part of a long one).
#define QVW_COMMS_FILE_PIECE 254

class CQvlPageComms : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageComms)
public:
    CQvlPageComms() = default;
    explicit CQvlPageComms(CQvlSheet* owner) : CQvlPage(IDD_QVW_COMMS, owner) { }

    tQvwControls Controls() override { return m_controls; }
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    int m_baudRow = 5;
    int m_dataRow = 3;
    int m_stopRow = 0;
    int m_parityRow = 0;
    int m_flowRow = 0;
    int m_appendRow = 0;
    // A copy of the name the board library answers: its text lives only as
    // long as the channel.
    CString m_portName;
    u32 m_standard = 0;
    int m_incoming = 0;
    int m_outgoing = 0;
    CString m_filePath;
    CString m_fileName;
    int m_lastLine = 0;
    u32 m_txLength = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);
    afx_msg void OnTransmitChange();
    afx_msg void OnSelectFile();
    afx_msg void OnSendFile();
    afx_msg void OnGetChars();

private:
    std::array<tQvwControl, 10> MakeControls();
    const std::array<tQvwControl, 10> m_controls = MakeControls();

    bool Active();
    CEdit* Edit(int id);
    bool RefreshLink(hQvl camera);
    bool TransmitLine(CEdit* box, int line);
};
