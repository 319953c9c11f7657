// The Sequence page: capture buffers, the display and playback.
#pragma once

#include "qvb.h"
#include "qvl_page.h"
#include "qvs.h"

#define IDD_QVW_SEQUENCE 16161

class CQvlPageDisplay : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageDisplay)
public:
    CQvlPageDisplay() = default;
    explicit CQvlPageDisplay(CQvlSheet* owner) : CQvlPage(IDD_QVW_SEQUENCE, owner) { }

    // No capture buffers are built yet: both answer success.
    eStat BuildCaptureBuffers() { return QVL_OK; }
    eStat FreeCaptureBuffers() { return QVL_OK; }

    // What the control object's live painting reads and writes.
    tQvsDisp* m_display = nullptr;
    hQvbBuf m_processedBuffer = nullptr;
    u32 m_playbackFlag = 0;
    u32 m_displayEnable = 1;
    u32 m_formatTransfer = 1;

    int m_bayer = 0;
    int m_formatRow = 0;
    int m_seqLength = 1;
    u32 m_currentFrame = 1;
};
