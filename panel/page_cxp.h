// The CoaXPress page: the camera register actions of the Register page with
// a timeout of the user's, the three link modes, and the links' status.
#pragma once

#include "register_access.h"

#include <array>

#define IDD_QVW_CXP 16174
#define IDC_CXP_BITRATE 17410
#define IDC_CXP_DISCOVERY 17411
#define IDC_CXP_POCXP 17412
#define IDC_CXP_BITRATE_STATUS 17413
#define IDC_CXP_DISCOVERY_STATUS 17414
#define IDC_CXP_CAMERA_DISCOVERED 17416
#define IDC_CXP_POCXP_STATUS 17417
#define IDC_CXP_LINK1 17418
#define IDC_CXP_LINK2 17419
#define IDC_CXP_LINK3 17420
#define IDC_CXP_LINK4 17421
#define IDC_CXP_TIMEOUT 17422

class CQvwPageCxp : public CQvlPage {
    DECLARE_DYNCREATE(CQvwPageCxp)
public:
    CQvwPageCxp() = default;
    explicit CQvwPageCxp(CQvlSheet* owner) : CQvlPage(IDD_QVW_CXP, owner) { }

    tQvwControls Controls() override { return m_controls; }
    BOOL OnInitDialog() override;
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    // The control timeout as typed, in milliseconds; every control call of
    // the page takes it, and only a whole number of 1 or more.
    CString m_timeoutText = "1000";
    int m_bitRateRow = 0;
    int m_discoveryRow = 0;
    int m_pocxpRow = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg void OnCameraReset();
    afx_msg void OnCameraWrite();
    afx_msg void OnCameraRead();
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);

private:
    std::array<tQvwControl, 7> MakeControls();
    const std::array<tQvwControl, 7> m_controls = MakeControls();

    bool Active() const { return m_owner && m_owner->GetInit() && m_owner->GetAcq(); }
    // The mode rows from the board; false when a read fails or its value
    // matches no row (that row is kept; stopAtFailure: the later ones too).
    bool ReadModes(bool stopAtFailure);
    // The timeout for a control call; false (and the user told) when the
    // text is not a number of 1 ms or more.
    bool Timeout(u32* ms);
    void ShowStatus(bool active);

    CQvwRegisterAccess m_access{this};
    u8 m_cameraRead[kQvwRegisterBufferBytes] = {};
};
