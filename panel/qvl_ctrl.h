// The control object: the sheet over one camera channel, its pages by mask,
// its state flags, the execution modes and the parameter interface.
#pragma once

#include "qvl_sheet.h"
#include "qvw.h"

#include <array>

class CQvlPage;
class CQvlPageConfigure;
class CQvlPageDisplay;

// Page slots, in the fixed order of the control object's page pointers.
enum QvwPageSlot : int {
    kPageConfigure,
    kPageSequence,
    kPageCamera,
    kPageRoi,
    kPageLut,
    kPageAcqTrig,
    kPageExposure,
    kPageComms,
    kPageStatus,
    kPageTest,
    kPageIoPorts,
    kPageInterrupt,
    kPagePocl,
    kPageRegister,
    kPageCxp,
    kPageSlots
};

// The status of a report the core library has no status for: a failed
// system call, a lost hand-over of the event thread's paint, a page whose
// apply waits behind a panel message.
inline constexpr eStat kQvwNoStatus = 0;

class QVW_CLASS CQvlCtrl : public CQvlSheet {
    DECLARE_DYNAMIC(CQvlCtrl)
public:
    CQvlCtrl(CWnd* parent, tQvlErrHandler errorCallback);
    CQvlCtrl(CWnd* parent, u32 pageMask, tQvlErrHandler errorCallback);
    ~CQvlCtrl() override;

    eStat Exec(etQvwExec mode);
    eStat ParameterGet(etQvwParam param, void* value);
    eStat ParameterSet(etQvwParam param, void* value);
    void DisplayStats();
    void PrintToStatusBar(const char* text) override;
    void DoConstruct(u32 pageMask);
    void SaveSequence(hQvl camera, u32 firstFrame, u32 lastFrame);
    virtual int DoModeless();
    BOOL OnInitDialog() override;

    void ErrHandler(const char* function, eStat code, const char* message) override;
    void SetApply(int apply) override;
    int GetAcq() override { return (int)m_acq; }
    void SetAcq(int acq) override { m_acq = (u32)acq; }
    int GetBayer() override;
    void* GetCallback() override { return (void*)m_eventCallback; }
    u32 GetCameraHandle() override { return m_camera; }
    int GetCameraLink() override { return (int)m_cameraLink; }
    int GetComms() override { return (int)m_comms; }
    void SetComms(int comms) override { m_comms = (u32)comms; }
    int GetCLBase() override { return (int)m_clBase; }
    void SetCameraHandle(u32 handle) override { m_camera = handle; }
    void SetCameraLink(int cameraLink) override { m_cameraLink = (u32)cameraLink; }
    void SetCLBase(int clBase) override { m_clBase = (u32)clBase; }
    void* GetBufferContext() override { return m_lastBufferContext; }
    float GetFrameRate() override { return m_frameRate; }
    int GetInit() override { return (int)m_init; }
    void SetInit(int init) override { m_init = (u32)init; }
    int GetInterlaced() override;
    int GetLive() override { return (int)m_live; }
    void SetLive(int live) override { m_live = (u32)live; }
    int GetColourBands() override;
    int GetDepth() override;
    void* GetParentHandle() override;
    int GetSeqLength() override;
    void ShowPages(u32 boardKind) override;
    u32 GetPreTabsVisible() override { return m_preTabsVisible; }
    void SetPreTabsVisible(u32 mode) override { m_preTabsVisible = mode; }
    u32 GetPostTabsVisible() override { return m_postTabsVisible; }
    void SetPostTabsVisible(u32 mode) override { m_postTabsVisible = mode; }
    u32 GetCxpTabHidden() override { return m_cxpTabHidden; }
    eStat QVW_PropertyGet(u8* value, u8* properties, const u8* key) override;
    eStat BuildCaptureBuffers() override;
    eStat FreeCaptureBuffers() override;
    eStat RestartAcquisition() override;

    // The board library's event thread delivers here (context: the object).
    static void CtrlEventCallback(hQvl camera, u32 events, void* context);

    DECLARE_MESSAGE_MAP()

    // Every page that exists re-reads the board (pending-message rule).
    void PostRefresh();

protected:
    void MessageHandler();
    afx_msg LRESULT UpdateView(WPARAM = 0, LPARAM = 0);
    afx_msg void OnHelp();
    afx_msg void OnSysCommand(UINT id, LPARAM lParam);

    // The sheet's acquisition buttons and Apply.
    afx_msg void OnLive();
    afx_msg void OnSingle();
    afx_msg void OnFreeze();
    afx_msg void OnAbort();
    afx_msg void OnApply();
    afx_msg void OnRefreshButton();
    afx_msg LRESULT OnRefreshMessage(WPARAM, LPARAM);
    afx_msg LRESULT OnApplyDeferred(WPARAM pages, LPARAM);

    // The event messages.
    afx_msg LRESULT PaintBuffer(WPARAM, LPARAM);
    afx_msg LRESULT OnPaintOwed(WPARAM, LPARAM);
    afx_msg LRESULT OnFifoOverflow(WPARAM, LPARAM);
    afx_msg LRESULT OnInterruptFrameLost(WPARAM, LPARAM);
    afx_msg LRESULT OnInterruptTest(WPARAM, LPARAM);
    afx_msg LRESULT OnInterruptTimeout(WPARAM, LPARAM);
    afx_msg LRESULT OnInterruptAcqTrigEnd(WPARAM, LPARAM);

private:
    void CreatePages(u32 pageMask);
    void DestroyPages();
    void CreateButtons();
    void ShrinkTabRow();
    bool InSheet(int slot) const;
    void AddSlot(int slot);
    void RemoveSlot(int slot);
    void ShowPagesForKind(u32 boardKind);
    void ShowPagesForMode();
    // Tells the host's error handler: code is a library status (QVL_ERR_...)
    // or kQvwNoStatus.
    void Report(const char* function, eStat code, const char* format, ...) __attribute__((format(printf, 4, 5)));
    bool StartFrameRateWindow(const char* function);
    // The title and status line (ctrl_params.cpp): the channel's title, with
    // the frame rate while it is measured; the frame rate or what ended the
    // acquisition with the losses the Interrupt page counts.
    void ShowChannelTitle(bool withRate);
    void ShowAcquisitionStatus(const char* state);

    // Live acquisition (ctrl_live.cpp).
    void Acquire();
    // Starts the camera with the event callback (QVL_START or QVL_RESTART),
    // the count of buffers waiting to be painted from 0, as every start.
    eStat StartCounting(eAcq command);
    void StopAcquisition(u32 command);
    void SetPlayback(u32 playback);
    void PostToPage(int slot, UINT message);
    // Sends WM_QVW_APPLY to the pages of `pages` (a mask of slots) in the
    // apply order; false at the first page that fails. Pages skipped
    // because a panel message waits for them are left in *skipped.
    bool ApplyPages(u32 pages, u32* skipped);
    void ApplyAll(u32 pages);
    // Events (ctrl_events.cpp).
    void OnEvents(u32 events);
    void OnBufferReady();
    // A paint suppressed by a waiting panel message is owed: a message
    // outside the panel's range, queued behind the one that waited, takes
    // it up once that one is handled.
    void OwePaint();
    LONG PendingBuffers() { return InterlockedCompareExchange(&m_pendingBuffers, 0, 0); }
    void ReleaseStaleBuffers();
    bool PaintEntry(const tQvlBufferEntry& entry);
    bool GiveBackToken();

    std::array<CButton*, 5> m_buttons{}; // Single Shot, Live, Freeze, Abort, Refresh
    std::array<CQvlPage*, kPageSlots> m_pages{};
    HANDLE m_eventSemaphore = nullptr;
    u32 m_camera = 0;
    volatile LONG m_pendingBuffers = 0;
    tQvlEventCallback m_eventCallback = &CtrlEventCallback;
    u32 m_close = 0;
    u32 m_acq = 1;
    u32 m_comms = 1;
    u32 m_init = 0;
    u32 m_live = 0;
    u32 m_apply = 0;
    u32 m_cameraLink = 0;
    u32 m_clBase = 0;
    u32 m_preTabsVisible = QVL_MODE_NORMAL;
    u32 m_postTabsVisible = QVL_MODE_NORMAL;
    u32 m_cxpTabHidden = 1;
    tQvlErrHandler m_errorCallback = nullptr;
    CWnd* m_parent = nullptr;
    void* m_lastBufferContext = nullptr;
    u32 m_elapsedMs = 0;
    LONGLONG m_counterFrequency = 0;
    LONGLONG m_windowStart = 0;
    LONGLONG m_counterNow = 0;
    u32 m_framesCounted = 0;
    u32 m_framesPerWindow = 10;
    float m_frameRate = 10.0f;
    volatile LONG m_paintOwed = 0; // a WM_QVW_PAINTOWED is queued

    friend class CQvlPageConfigure;
};

// Button and sheet command ids.
#define IDC_QVW_SINGLE 17000
#define IDC_QVW_LIVE 17001
#define IDC_QVW_FREEZE 17002
#define IDC_QVW_ABORT 17003
#define IDC_QVW_REFRESH 17004

// The control object's own messages, outside the panel's range, so that
// they never count as waiting panel messages and queue behind those that do.
#define WM_QVW_PAINTOWED (WM_QVW_LAST + 1)
#define WM_QVW_APPLYDEFERRED (WM_QVW_LAST + 2)
