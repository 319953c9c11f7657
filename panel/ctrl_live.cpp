// The sheet's acquisition buttons: Live, Single Shot, Freeze, Abort, Apply
// and Refresh, and the start of an acquisition with the event callback.
#include "qvl_ctrl.h"

#include "pages.h"

namespace {

constexpr u32 Bit(int slot) { return 1u << slot; }

// The pages Apply writes, in order; acquisition pages only with Acq, the
// Comms page only with Comms. Configure and PoCL take no part.
struct ApplyRow {
    int slot;
    bool comms; // applied with Comms rather than Acq
    const char* name;
};
constexpr ApplyRow kApplyOrder[] = {
    {kPageCamera, false, "Camera"},
    {kPageRoi, false, "ROI"},
    {kPageLut, false, "LUT"},
    {kPageSequence, false, "Sequence"},
    {kPageAcqTrig, false, "Acq Trig"},
    {kPageExposure, false, "Exposure"},
    {kPageComms, true, "Comms"},
    {kPageStatus, false, "Status"},
    {kPageTest, false, "Test"},
    {kPageIoPorts, false, "I/O Ports"},
    {kPageInterrupt, false, "Interrupt"},
    {kPageRegister, false, "Register"},
    {kPageCxp, false, "CXP"},
};
constexpr u32 kAllPages = ~0u;

// The pages Refresh asks to re-read the board, in order.
constexpr int kRefreshOrder[] = {kPageCamera,    kPageRoi,   kPageLut,      kPageSequence, kPageAcqTrig,
                                 kPageExposure,  kPageComms, kPageStatus,   kPageTest,     kPageIoPorts,
                                 kPageInterrupt, kPagePocl,  kPageRegister, kPageCxp};

// The delay between stopping the board and what follows.
constexpr DWORD kSettleMs = 100;

} // namespace

void CQvlCtrl::SetPlayback(u32 playback)
{
    if (auto* sequence = static_cast<CQvlPageDisplay*>(m_pages[kPageSequence])) sequence->m_playbackFlag = playback;
}

void CQvlCtrl::PostToPage(int slot, UINT message)
{
    CQvlPage* page = m_pages[slot];
    if (page != nullptr && page->m_hWnd != nullptr && !QvwMessagePending(page->m_hWnd)) page->PostMessage(message);
}

void CQvlCtrl::PostRefresh()
{
    for (int slot : kRefreshOrder) PostToPage(slot, WM_QVW_REFRESH);
}

void CQvlCtrl::OnRefreshButton() { PostRefresh(); }

LRESULT CQvlCtrl::OnRefreshMessage(WPARAM, LPARAM)
{
    PostRefresh();
    return 0;
}

// Starts the camera with the event callback: continuous while Live, one
// buffer otherwise. The frame-rate window starts with the acquisition, so
// the first rate shown does not count the time the camera stood idle.
void CQvlCtrl::Acquire()
{
    UpdateData(TRUE);
    u32 continuous = m_live ? QVL_ENABLE : QVL_DISABLE;
    if (QVL_ParameterSet(m_camera, QVL_ACQ_CONTINUOUS, &continuous) != QVL_OK) return;
    u8 white[3] = {0xFF, 0xFF, 0xFF};
    if (QVL_ParameterSet(m_camera, QVL_BUF_SET_COLOUR, white) != QVL_OK) {
        PostToPage(kPageConfigure, WM_QVW_RECONFIGURE);
        return;
    }
    StartFrameRateWindow("QvlCtrl::Acquire");
    if (StartCounting(QVL_START) != QVL_OK) m_live = 0;
    UpdateView();
}

eStat CQvlCtrl::StartCounting(eAcq command)
{
    InterlockedExchange(&m_pendingBuffers, 0);
    return QVL_Acquire(m_camera, command, reinterpret_cast<void*>(m_eventCallback));
}

eStat CQvlCtrl::RestartAcquisition() { return StartCounting(QVL_START); }

void CQvlCtrl::OnLive()
{
    OnApply();
    m_live = 1;
    SetPlayback(0);
    Acquire();
    PostRefresh();
}

void CQvlCtrl::OnSingle()
{
    OnApply();
    m_live = 0;
    SetPlayback(0);
    Acquire();
    PostRefresh();
}

void CQvlCtrl::StopAcquisition(u32 command)
{
    if (QVL_Acquire(m_camera, command, nullptr) == QVL_OK) {
        m_live = 0;
        SetPlayback(0);
        UpdateView();
        // The rate measured while live is no longer the camera's.
        ShowChannelTitle(false);
        ShowAcquisitionStatus(command == QVL_STOP ? "Frozen" : "Aborted");
    }
    Sleep(kSettleMs);
    PostToPage(kPageSequence, WM_QVW_SEQUENCEUPDATE);
    // The Status page shows the board's state: stopped now, not acquiring.
    PostToPage(kPageStatus, WM_QVW_REFRESH);
}

void CQvlCtrl::OnFreeze() { StopAcquisition(QVL_STOP); }
void CQvlCtrl::OnAbort() { StopAcquisition(QVL_ABORT); }

bool CQvlCtrl::ApplyPages(u32 pages, u32* skipped)
{
    *skipped = 0;
    for (const ApplyRow& row : kApplyOrder) {
        CQvlPage* page = m_pages[row.slot];
        if (!(pages & Bit(row.slot)) || !(row.comms ? m_comms : m_acq)) continue;
        if (page == nullptr || page->m_hWnd == nullptr) continue;
        if (QvwMessagePending(page->m_hWnd)) {
            *skipped |= Bit(row.slot);
            Report("QvlCtrl::OnApply", kQvwNoStatus,
                   "The %s page is not applied yet: a panel message waits for it. It is applied once that message "
                   "is handled.",
                   row.name);
            continue;
        }
        if (page->SendMessage(WM_QVW_APPLY) != 0) return false;
    }
    return true;
}

// As the class library's sheet does, Apply first validates the page on
// show (the others were validated when they were left): a number edit that
// does not parse says so there and nothing is applied.
void CQvlCtrl::OnApply()
{
    CPropertyPage* page = GetActivePage();
    if (page != nullptr && page->m_hWnd != nullptr && !page->UpdateData(TRUE)) return;
    ApplyAll(kAllPages);
}

// Apply: stop the board, write the pages, then every pending setting, then
// rebuild the capture buffers. A page skipped for a waiting panel message is
// applied, with everything after it, once that message has been handled;
// until then Apply stays pending.
void CQvlCtrl::ApplyAll(u32 pages)
{
    bool const camera = m_camera != 0;
    if (m_acq && camera && QVL_Acquire(m_camera, QVL_ABORT, nullptr) == QVL_OK) {
        m_live = 0;
        SetPlayback(0);
        UpdateView();
    }
    Sleep(kSettleMs);
    u32 skipped = 0;
    if (!ApplyPages(pages, &skipped)) {
        m_apply = 0;
        UpdateView();
        return;
    }
    if (skipped != 0) {
        m_apply = 1;
        UpdateView();
        PostMessage(WM_QVW_APPLYDEFERRED, (WPARAM)skipped);
        return;
    }
    if (camera) QVL_ParameterSet(m_camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr);
    if (m_acq) BuildCaptureBuffers();
    PostRefresh();
    m_apply = 0;
    UpdateView();
}

// The pages an earlier Apply skipped. Apply stops the board; a camera that
// was live before goes live again once everything is written.
LRESULT CQvlCtrl::OnApplyDeferred(WPARAM pages, LPARAM)
{
    bool const wasLive = m_live != 0;
    ApplyAll((u32)pages);
    if (wasLive && m_apply == 0 && m_camera != 0) {
        m_live = 1;
        Acquire();
    }
    return 0;
}
