// The page classes the control object creates by mask. Configure has its own
// header; the others hold, for now, the fields the control object reads.
#pragma once

#include "page_configure.h"

#define IDD_QVW_SEQUENCE 16161
#define IDD_QVW_CAMERA 16162
#define IDD_QVW_ROI 16163
#define IDD_QVW_LUT 16164
#define IDD_QVW_ACQTRIG 16165
#define IDD_QVW_COMMS 16166
#define IDD_QVW_STATUS 16167
#define IDD_QVW_TEST 16168
#define IDD_QVW_IOPORTS 16169
#define IDD_QVW_INTERRUPT 16170
#define IDD_QVW_EXPOSURE 16171
#define IDD_QVW_POCL 16172
#define IDD_QVW_REGISTER 16173
#define IDD_QVW_CXP 16174

#define QVW_PLAIN_PAGE(theClass, templateId)                                                                           \
    class theClass : public CQvlPage {                                                                                 \
        DECLARE_DYNCREATE(theClass)                                                                                    \
    public:                                                                                                            \
        theClass() = default;                                                                                          \
        explicit theClass(CQvlSheet* owner) : CQvlPage(templateId, owner) { }                                          \
    };

QVW_PLAIN_PAGE(CQvlPageRoi, IDD_QVW_ROI)
QVW_PLAIN_PAGE(CQvlPageLut, IDD_QVW_LUT)
QVW_PLAIN_PAGE(CQvlPageAcqtrig, IDD_QVW_ACQTRIG)
QVW_PLAIN_PAGE(CQvlPageComms, IDD_QVW_COMMS)
QVW_PLAIN_PAGE(CQvlPageStatus, IDD_QVW_STATUS)
QVW_PLAIN_PAGE(CQvlPageTest, IDD_QVW_TEST)
QVW_PLAIN_PAGE(CQvlPageIoPorts, IDD_QVW_IOPORTS)
QVW_PLAIN_PAGE(CQvwPageIntrpt, IDD_QVW_INTERRUPT)
QVW_PLAIN_PAGE(CQvlPageExposure, IDD_QVW_EXPOSURE)
QVW_PLAIN_PAGE(CQvwPagePocl, IDD_QVW_POCL)
QVW_PLAIN_PAGE(CQvwPageDevice, IDD_QVW_REGISTER)
QVW_PLAIN_PAGE(CQvwPageCxp, IDD_QVW_CXP)

// The Sequence page's state the control object reads.
class CQvlPageDisplay : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageDisplay)
public:
    CQvlPageDisplay() = default;
    explicit CQvlPageDisplay(CQvlSheet* owner) : CQvlPage(IDD_QVW_SEQUENCE, owner) { }
    // No capture buffers are built yet: both answer success.
    eStat BuildCaptureBuffers() { return QVL_OK; }
    eStat FreeCaptureBuffers() { return QVL_OK; }

    int m_bayer = 0;
    int m_formatRow = 0;
    int m_seqLength = 1;
    u32 m_currentFrame = 1;
};

// The Camera page's state the control object reads.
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
