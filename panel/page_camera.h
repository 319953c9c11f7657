// The Camera page: camera type, pixel clock, depth and colours, the active
// region, the tap arrangement, data valid and interlace.
#pragma once

#include "qvl_page.h"

#include <array>

// The dialog id goes to CQvlPage through the constructor below and to the template. Controls are
// found by the ids that follow, so each id must be distinct on this page.
#define IDD_QVW_CAMERA 16164
#define IDC_CAM_TYPE 17100
#define IDC_CAM_CLOCK 17101
#define IDC_CAM_DEPTH 17102
#define IDC_CAM_COLOURS 17103
#define IDC_CAM_XOFFSET 17104
#define IDC_CAM_YOFFSET 17105
#define IDC_CAM_XLENGTH 17106
#define IDC_CAM_YLENGTH 17107
#define IDC_CAM_HTAP_NUM 17108
#define IDC_CAM_HTAP_DIR 17109
#define IDC_CAM_HTAP_TYPE 17110
#define IDC_CAM_HTAP_ORDER 17111
// The vertical-tap ids do not follow the on-screen order, which is harmless because the control
// table and template refer to them only by name.
#define IDC_CAM_VTAP_DIR 17112
#define IDC_CAM_VTAP_ORDER 17113
#define IDC_CAM_VTAP_NUM 17114
#define IDC_CAM_VTAP_TYPE 17115
#define IDC_CAM_DATA_VALID 17116
#define IDC_CAM_INTERLACED 17117

class CQvlPageCamera : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageCamera)
public:
    // Needed for run-time creation; it leaves the owner to CQvlPage's default, so the page is
    // meant to be built through the constructor that takes the sheet.
    CQvlPageCamera() = default;
    explicit CQvlPageCamera(CQvlSheet* owner) : CQvlPage(IDD_QVW_CAMERA, owner) { }

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    // Fields ending in Row are combo row indices, not board values; the others hold the value
    // itself or the check state. The defaults match the template's initial texts.
    int m_cameraTypeRow = 2;
    int m_clockRow = 0;
    int m_depthRow = 0;
    int m_colourRow = 0;
    int m_xOffset = 0;
    int m_yOffset = 0;
    int m_xLength = 640;
    int m_yLength = 480;
    int m_hTapNumRow = 0;
    int m_hTapDirRow = 0;
    int m_hTapTypeRow = 0;
    int m_hTapOrderRow = 0;
    int m_vTapNumRow = 0;
    int m_vTapDirRow = 0;
    int m_vTapTypeRow = 0;
    int m_vTapOrderRow = 0;
    int m_dataValid = 0;
    int m_interlaced = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);

private:
    std::array<tQvwControl, 18> MakeControls();
    // Declared after every field it binds, so those fields are already initialised, in declaration
    // order, when MakeControls runs.
    const std::array<tQvwControl, 18> m_controls = MakeControls();
};

// The Camera page's depth list, by row.
inline constexpr int kQvwDepths[] = {8, 10, 12, 14, 16, 32};
