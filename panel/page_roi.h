// The region-of-interest page: the source region, sub-sampling and binning,
// the destination buffer, and how an interlaced camera's fields are put
// together.
#pragma once

#include "qvl_page.h"

#include <array>

#define IDD_QVW_ROI 16163
#define IDC_ROI_SRC_XOFFSET 17080
#define IDC_ROI_SRC_YOFFSET 17081
#define IDC_ROI_SRC_XLENGTH 17082
#define IDC_ROI_SRC_YLENGTH 17083
#define IDC_ROI_XSUB 17084
#define IDC_ROI_YSUB 17085
#define IDC_ROI_DST_XOFFSET 17086
#define IDC_ROI_DST_YOFFSET 17087
#define IDC_ROI_DST_YLENGTH 17088
#define IDC_ROI_DST_XLENGTH 17089
#define IDC_ROI_ACQ_TYPE 17090
#define IDC_ROI_XBINNING 17091
#define IDC_ROI_YBINNING 17092

class CQvlPageRoi : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageRoi)
public:
    CQvlPageRoi() = default;
    explicit CQvlPageRoi(CQvlSheet* owner) : CQvlPage(IDD_QVW_ROI, owner) { }

    void DoDataExchange(CDataExchange* dx) override;
    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    int m_srcXOffset = 0;
    int m_srcYOffset = 0;
    int m_srcXLength = 640;
    int m_srcYLength = 480;
    int m_xSubRow = 0;
    int m_ySubRow = 0;
    int m_xBinning = 1;
    int m_yBinning = 1;
    int m_dstXOffset = 0;
    int m_dstYOffset = 0;
    int m_dstXLength = 640; // the destination line length, bytes
    int m_dstYLength = 480;
    int m_acqTypeRow = 0;

    // The destination line length (bytes) the user typed into the
    // destination "X Length" edit, 0 while the user has typed none. Once
    // typed it follows the edit, which a refresh sets to what the board
    // holds. The Sequence page's buffer rebuild keeps a typed length that
    // is valid for its buffers and aligns it only when it must, saying so
    // in the status bar; without one it chooses the length itself.
    int m_dstLineLength = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);

private:
    std::array<tQvwControl, 13> MakeControls();
    const std::array<tQvwControl, 13> m_controls = MakeControls();
    void TrackTypedLineLength(bool saving);

    int m_dstXLengthShown = 640; // what the edit was last given by the page
};
