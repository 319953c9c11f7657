// The Power-over-Camera-Link page: detects a PoCL camera and switches the
// camera supply of port A by hand (12 V on, the ground output on, or both off).
#pragma once

#include "qvl_page.h"

#include <array>

#define IDD_QVW_POCL 16172
#define IDC_POCL_DETECT 17380
#define IDC_POCL_POWER_OFF 17381
#define IDC_POCL_12V_ON 17382
#define IDC_POCL_GND_ON 17383
#define IDC_POCL_STATUS 17384
#define IDC_POCL_12V_LEVEL 17385
#define IDC_POCL_GND_LEVEL 17386

class CQvwPagePocl : public CQvlPage {
    DECLARE_DYNCREATE(CQvwPagePocl)
public:
    CQvwPagePocl() = default;
    explicit CQvwPagePocl(CQvlSheet* owner) : CQvlPage(IDD_QVW_POCL, owner) { }

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    u32 m_detect = 0; // QVL_IO_TTL_B at the last detection; bit 0: a PoCL camera
    int m_12vLevel = 0;
    int m_gndLevel = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg void OnDetect();
    afx_msg void OnPowerOff();
    afx_msg void On12vOn();
    afx_msg void OnGndOn();
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);

private:
    std::array<tQvwControl, 6> MakeControls();
    const std::array<tQvwControl, 6> m_controls = MakeControls();

    bool Active() const { return m_owner && m_owner->GetInit() && m_owner->GetAcq(); }
    // One write of the supply lines or the TTL port A; false when refused.
    bool Set(u32 param, u32 value);
    // The switch actions: the other line off, TTL A back to input, then
    // this line on.
    void SwitchOn(u32 otherOff, u32 thisOn);
};
