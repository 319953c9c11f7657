// The Sequence page: where the capture buffers live and how many, their
// format and its processing, the display, playback of a captured sequence,
// and loading and saving sequences as image files.
#pragma once

#include "qvb.h"
#include "qvl_page.h"
#include "qvs.h"
#include "sequence_format.h"

#include <array>
#include <memory>

#define IDD_QVW_SEQUENCE 16161
#define IDC_SEQ_REWIND 17038
#define IDC_SEQ_LOAD 17039
#define IDC_SEQ_DISPLAY_ENABLE 17040
#define IDC_SEQ_VIDEO_MEMORY 17041
#define IDC_SEQ_SYSTEM_MEMORY 17042
#define IDC_SEQ_LENGTH 17045
#define IDC_SEQ_CAPTURE_FORMAT 17046
#define IDC_SEQ_PROCESSED_FORMAT 17047
#define IDC_SEQ_PLAY 17048
#define IDC_SEQ_STOP 17049
#define IDC_SEQ_BACK 17050
#define IDC_SEQ_FORWARD 17051
#define IDC_SEQ_FRAME 17052
#define IDC_SEQ_CURRENT_IMAGE 17053
#define IDC_SEQ_COMPLETE_SEQUENCE 17054
#define IDC_SEQ_SAVE 17055
#define IDC_SEQ_FORMAT_TRANSFER 17056
#define IDC_SEQ_DISPLAY_FORMAT 17057
#define IDC_SEQ_BAYER 17058
#define IDC_SEQ_SAVE_PROCESSED 17059

class QVW_CLASS CQvlPageDisplay : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageDisplay)
public:
    CQvlPageDisplay();
    explicit CQvlPageDisplay(CQvlSheet* owner);
    ~CQvlPageDisplay() override;

    tQvwControls Controls() override { return m_controls; }
    void OnCombosFilled() override;
    BOOL OnSetActive() override;
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;

    // Frees and rebuilds the display, the processed buffer and the capture
    // buffers for the camera's settings; 0 or -1. Refused (-1) during
    // playback, which paints those buffers.
    eStat BuildCaptureBuffers();
    // Aborts acquisition and frees them; 0, or -1 when the abort or the
    // display's destruction failed (or playback is running).
    eStat FreeCaptureBuffers();

    // Saves or loads frames first .. last (1-based) as numbered image files.
    void SaveSequence(hQvl camera, u32 firstFrame, u32 lastFrame);
    void LoadSequence(hQvl camera, u32 firstFrame, u32 lastFrame);

    // The capture buffer of frame n (1-based), or null.
    hQvbBuf Buffer(int frame) const;
    // Capture buffers built (the sequence length may be cut to it).
    int BuiltBuffers() const { return m_built; }

    // What the control object's live painting reads and writes.
    tQvsDisp* m_display = nullptr;
    hQvbBuf m_processedBuffer = nullptr;
    u32 m_playbackFlag = 0;
    u32 m_displayEnable = 1;
    u32 m_formatTransfer = 1;

    int m_bayer = 0;     // the capture format is a Bayer format
    int m_formatRow = 0; // capture format row
    int m_seqLength = 2;
    u32 m_currentFrame = 1;

    u32 m_playing = 0;
    u32 m_buffersOwnedByDisplay = 0;
    u32 m_processedOwnedByDisplay = 0;
    u32 m_displayFormat = 0;
    int m_bayerRow = 0;
    int m_processedRow = 0;
    int m_sequenceChoice = 0; // 0 current image, 1 complete sequence
    int m_bufferLocation = 1; // 0 video card memory, 1 system memory
    int m_displayCheck = 1;
    int m_transferCheck = 0;
    int m_saveProcessed = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg LRESULT OnApplyPage(WPARAM, LPARAM);
    afx_msg LRESULT OnRefreshPage(WPARAM, LPARAM);
    afx_msg LRESULT OnLocate(WPARAM, LPARAM);
    afx_msg void OnPlay();
    afx_msg void OnStop();
    afx_msg void OnRewind();
    afx_msg void OnBack();
    afx_msg void OnForward();
    afx_msg void OnLoad();
    afx_msg void OnSave();

private:
    std::array<tQvwControl, 17> MakeControls();

    struct Geometry;
    bool Open() const;
    bool Idle() const;
    void EnablePlaybackControls(bool open, bool idle);
    int SelectProcessedByDisplay();
    // Building and freeing (sequence_buffers.cpp).
    eStat DestroyDisplay();
    void KeepSheetReachable();
    void ReleaseBuffers();
    bool ReadGeometry(hQvl camera, Geometry* g);
    bool AlignLine(hQvl camera, Geometry* g);
    int TypedLineLength() const;
    eStat CreateProcessedBuffer(hQvl camera, etQvbType type);
    eStat CreateBuffers(hQvl camera, bool displayBuffers, etQvbType type);
    bool SetUpBuffer(hQvbBuf buffer, const Geometry& g, u32 format);
    eStat HandToCamera(hQvl camera);
    void ChosenFrames(u32* first, u32* last);
    // Playback (sequence_playback.cpp).
    void Drain();
    void ShowFrame(int frame);
    void Step(int to);
    int PlaybackLength() const;
    void HoldSheet(bool hold);

    std::unique_ptr<hQvbBuf[]> m_buffers;
    std::unique_ptr<tQvlBufferEntry[]> m_destinations;
    int m_built = 0;
    bool m_validating = false;
    const std::array<tQvwControl, 17> m_controls = MakeControls();
    u32 m_lineBytes = 0;
    u32 m_lineHeight = 0;
    u32 m_captureFormat = 0;
};
