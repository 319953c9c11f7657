// The Camera page.
#pragma once

#include "qvl_page.h"

#define IDD_QVW_CAMERA 16162

class CQvlPageCamera : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageCamera)
public:
    CQvlPageCamera() = default;
    explicit CQvlPageCamera(CQvlSheet* owner) : CQvlPage(IDD_QVW_CAMERA, owner) { }
    int m_depthRow = 0;
    int m_interlaced = 0;
};

// The Camera page's depth list, by row.
inline constexpr int kQvwDepths[] = {8, 10, 12, 14, 16, 32};
