// The register page: camera registers over the control channel and the
// frame grabber's own registers, by address, in hexadecimal.
#pragma once

#include "register_access.h"

#include <array>

#define IDD_QVW_REGISTER 16173
#define IDC_REG_BOARD_WRITE_ADDRESS 17395
#define IDC_REG_BOARD_WRITE_DATA 17396
#define IDC_REG_BOARD_READ_ADDRESS 17397
#define IDC_REG_BOARD_READ_DATA 17399
#define IDC_REG_BOARD_WRITE 17401
#define IDC_REG_BOARD_READ 17403

class CQvwPageDevice : public CQvlPage {
    DECLARE_DYNCREATE(CQvwPageDevice)
public:
    CQvwPageDevice() = default;
    explicit CQvwPageDevice(CQvlSheet* owner) : CQvlPage(IDD_QVW_REGISTER, owner) { }

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg void OnCameraReset();
    afx_msg void OnCameraWrite();
    afx_msg void OnCameraRead();
    afx_msg void OnBoardWrite();
    afx_msg void OnBoardRead();
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);

private:
    std::array<tQvwControl, 5> MakeControls();
    const std::array<tQvwControl, 5> m_controls = MakeControls();

    // A camera is open with acquisition in its mode.
    bool Active() const { return m_owner && m_owner->GetInit() && m_owner->GetAcq(); }

    static constexpr u32 kTimeoutMs = 1000;
    CQvwRegisterAccess m_access{this};
    u8 m_cameraRead[kQvwRegisterBufferBytes] = {};
    u8 m_boardRead[kQvwRegisterBufferBytes] = {};
};
