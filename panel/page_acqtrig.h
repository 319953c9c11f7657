// The acquisition-trigger page: trigger source, mode, alignment and delay,
// the line-trigger timer, the event counter, chaining and channel sync.
#pragma once

#include "qvl_page.h"

#include <array>

#define IDD_QVW_ACQTRIG 16162
#define IDC_ACQTRIG_SOURCE 17060
#define IDC_ACQTRIG_MODE 17062
#define IDC_ACQTRIG_DELAY_UNIT 17063
#define IDC_ACQTRIG_COUNTER_SOURCE 17065
#define IDC_ACQTRIG_SYNC 17066
#define IDC_ACQTRIG_ALIGN 17067
#define IDC_ACQTRIG_GATE 17068
#define IDC_ACQTRIG_DELAY 17069
#define IDC_ACQTRIG_TIMER_PERIOD 17070
#define IDC_ACQTRIG_CHAIN 17071
#define IDC_ACQTRIG_CHAIN_STATUS 17072
#define IDC_ACQTRIG_TIMER_CTRL 17073

class CQvlPageAcqtrig : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageAcqtrig)
public:
    CQvlPageAcqtrig() = default;
    // The owner constructor binds the page to its template; the default one serves the dynamic
    // creation declared above.
    explicit CQvlPageAcqtrig(CQvlSheet* owner) : CQvlPage(IDD_QVW_ACQTRIG, owner) { }

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    // Row fields are zero-based rows of the tables in the source file. The defaults pick Opto 1,
    // no trigger, Clock, no delay, Time, Lines, Frames, no chaining and No Syncing.
    int m_sourceRow = 0;
    int m_modeRow = 0;
    int m_alignRow = 1;
    int m_delay = 1;
    int m_delayUnitRow = 0;
    int m_timerCtrlRow = 0;
    int m_timerPeriod = 1;
    int m_counterSourceRow = 1;
    int m_gateRow = 1;
    int m_chain = 0;
    int m_syncRow = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);

private:
    std::array<tQvwControl, 11> MakeControls();
    // Declared after every field it names, so those fields are initialized before MakeControls
    // runs.
    const std::array<tQvwControl, 11> m_controls = MakeControls();

    void ShowChainStatus(bool active);
};
