// The exposure page: what triggers a camera exposure, the two exposure
// timers, and a software exposure trigger ("Expose").
#pragma once

#include "qvl_page.h"

#include <array>

#define IDD_QVW_EXPOSURE 16171
#define IDC_EXP_TRIGGER_SOURCE 17061
#define IDC_EXP_TIMER1 17298
#define IDC_EXP_TIMER2 17299
#define IDC_EXP_EXPOSE 17374

// Apply writes the trigger source and both timers in control order, refresh reads them back, and
// Expose is enabled only while acquiring with the software trigger row chosen.
class CQvlPageExposure : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageExposure)
public:
    CQvlPageExposure() = default;
    explicit CQvlPageExposure(CQvlSheet* owner) : CQvlPage(IDD_QVW_EXPOSURE, owner) { }

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    // This is a row of the combo, not a trigger value: the rows run in a fixed order that differs
    // from the value order.
    int m_triggerRow = 0;
    UINT m_timer1 = 1;
    UINT m_timer2 = 1;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);
    afx_msg void OnExpose();

private:
    std::array<tQvwControl, 4> MakeControls();
    const std::array<tQvwControl, 4> m_controls = MakeControls();
};
