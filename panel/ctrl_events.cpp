// The camera's events: the callback on the board library's event thread
// turns them into window messages; painting, counting and restarts happen
// on the user-interface thread. One paint is in flight at a time: the event
// semaphore is its token.
#include "qvl_ctrl.h"

#include "pages.h"
#include "qvi.h"

void CQvlCtrl::CtrlEventCallback(hQvl, u32 events, void* context)
{
    if (context != nullptr) static_cast<CQvlCtrl*>(static_cast<CQvlSheet*>(context))->OnEvents(events);
}

// Every bit of the word is handled, whatever became of the ones before.
void CQvlCtrl::OnEvents(u32 events)
{
    if (events & QVL_INTRPT_BUFFER_READY) OnBufferReady();
    HWND const window = m_hWnd;
    auto post = [window](UINT message) {
        if (window != nullptr) ::PostMessageA(window, message, 0, 0);
    };
    if (events & QVL_INTRPT_FIFO_OVERFLOW) {
        QVL_Acquire(m_camera, QVL_ABORT, nullptr);
        post(WM_QVW_FIFOOVERFLOW);
    }
    if (events & QVL_INTRPT_END_OF_ACQ_TRIGGER) post(WM_QVW_ACQTRIGEND);
    if (events & QVL_INTRPT_TEST) post(WM_QVW_INTERRUPTTEST);
    if (events & QVL_INTRPT_TIMEOUT) post(WM_QVW_INTERRUPTTIMEOUT);
    if (events & QVL_INTRPT_FRAME_LOST) post(WM_QVW_FRAMELOST);
}

void CQvlCtrl::OnBufferReady()
{
    InterlockedIncrement(&m_pendingBuffers);
    if (m_eventSemaphore == nullptr) {
        Report("QvlCtrl::CtrlEventCallback", kQvwNoStatus, "Event semaphore is NULL");
        return;
    }
    if (WaitForSingleObject(m_eventSemaphore, 0) != WAIT_OBJECT_0) return; // the paint in flight drains the count
    HWND const window = m_hWnd;
    if (window != nullptr && !QvwMessagePending(window) && ::PostMessageA(window, WM_QVW_PAINTBUFFER, 0, 0)) return;
    ReleaseSemaphore(m_eventSemaphore, 1, nullptr);
    if (window != nullptr) OwePaint();
}

void CQvlCtrl::OwePaint()
{
    if (InterlockedExchange(&m_paintOwed, 1) != 0) return;
    if (!::PostMessageA(m_hWnd, WM_QVW_PAINTOWED, 0, 0)) InterlockedExchange(&m_paintOwed, 0);
}

// The panel message that held back a paint has been handled: paint now
// unless a paint is in flight (it drains the count) or nothing is pending.
LRESULT CQvlCtrl::OnPaintOwed(WPARAM, LPARAM)
{
    InterlockedExchange(&m_paintOwed, 0);
    if (PendingBuffers() <= 0 || m_eventSemaphore == nullptr) return 0;
    if (WaitForSingleObject(m_eventSemaphore, 0) != WAIT_OBJECT_0) return 0;
    return PaintBuffer(0, 0);
}

// All but the newest delivered buffer go back unpainted.
void CQvlCtrl::ReleaseStaleBuffers()
{
    while (PendingBuffers() > 1) {
        if (QVL_Acquire(m_camera, QVL_BUFFER_RELEASE, nullptr) != QVL_OK) return;
        InterlockedDecrement(&m_pendingBuffers);
    }
}

// Display enable off paints nothing and is no failure; a missing display or
// processed buffer is.
bool CQvlCtrl::PaintEntry(const tQvlBufferEntry& entry)
{
    auto* sequence = static_cast<CQvlPageDisplay*>(m_pages[kPageSequence]);
    if (sequence == nullptr || !sequence->m_displayEnable) return true;
    auto buffer = static_cast<hQvbBuf>(entry.pContext);
    if (buffer == nullptr || sequence->m_display == nullptr) return false;
    if (sequence->m_formatTransfer) {
        if (sequence->m_processedBuffer == nullptr) return false;
        if (QVI_Convert(buffer, sequence->m_processedBuffer) != 0) return false;
        buffer = sequence->m_processedBuffer;
    }
    return QVS_BufferPaint(buffer) == 0;
}

bool CQvlCtrl::GiveBackToken()
{
    if (m_eventSemaphore != nullptr && ReleaseSemaphore(m_eventSemaphore, 1, nullptr)) return true;
    Report("QvlCtrl::PaintBuffer", kQvwNoStatus, "Failed to release event semaphore");
    return false;
}

LRESULT CQvlCtrl::PaintBuffer(WPARAM, LPARAM)
{
    ReleaseStaleBuffers();
    if (InterlockedDecrement(&m_pendingBuffers) < 0) {
        // Nothing was delivered since a restart set the count to 0: there
        // is no buffer to take, only the token to give back.
        InterlockedIncrement(&m_pendingBuffers);
        return GiveBackToken() ? 0 : -1;
    }
    LRESULT result = 0;
    tQvlBufferEntry entry{};
    if (QVL_Acquire(m_camera, QVL_BUFFER_GET, &entry) != QVL_OK || !PaintEntry(entry)) {
        result = -1;
    } else {
        m_lastBufferContext = entry.pContext;
        if (!m_live) PostToPage(kPageSequence, WM_QVW_SEQUENCEUPDATE);
    }
    if (!GiveBackToken()) result = -1;
    if (QVL_Acquire(m_camera, QVL_BUFFER_RELEASE, nullptr) != QVL_OK) result = -1;
    DisplayStats();
    return result;
}

// The board stopped on the event thread; the count restarts with the
// acquisition, as every start does.
LRESULT CQvlCtrl::OnFifoOverflow(WPARAM, LPARAM)
{
    if (auto* interrupt = static_cast<CQvwPageIntrpt*>(m_pages[kPageInterrupt])) {
        ++interrupt->m_overflowCount;
        if (interrupt->m_hWnd != nullptr && !QvwMessagePending(interrupt->m_hWnd))
            interrupt->SendMessage(WM_QVW_REFRESH);
    }
    if (m_live) {
        if (StartCounting(QVL_RESTART) != QVL_OK) {
            m_live = 0;
            UpdateView();
        }
    }
    return 0;
}

LRESULT CQvlCtrl::OnInterruptFrameLost(WPARAM, LPARAM)
{
    if (auto* interrupt = static_cast<CQvwPageIntrpt*>(m_pages[kPageInterrupt])) ++interrupt->m_frameLostCount;
    return 0;
}

LRESULT CQvlCtrl::OnInterruptTest(WPARAM, LPARAM)
{
    MessageBox("QvlCtrl::OnInterruptTest", "Test Interrupt Received", MB_OK);
    return 0;
}

LRESULT CQvlCtrl::OnInterruptTimeout(WPARAM, LPARAM)
{
    MessageBox("QvlCtrl::OnInterruptTimeout", "Timeout Interrupt Received", MB_OK);
    return 0;
}

LRESULT CQvlCtrl::OnInterruptAcqTrigEnd(WPARAM, LPARAM)
{
    MessageBox("QvlCtrl::OnInterruptAcqTrigEnd", "AcqTrigEnd Interrupt Received", MB_OK);
    return 0;
}
