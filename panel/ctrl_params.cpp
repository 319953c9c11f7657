// The parameter interface, the property-text lookup, the frame rate and the
// host's status bar.
#include "qvl_ctrl.h"

#include "pages.h"
#include "property_text.h"

#include <cstring>

// Answers four parameters by writing through value, which must point at the type each case writes:
// u32, the callback type or HWND. A null value, an unknown parameter, or a playback frame asked
// for with no Sequence page all end in the bad-parameter report below.
eStat CQvlCtrl::ParameterGet(etQvwParam param, void* value)
{
    if (value != nullptr) {
        switch (param) {
        case QVW_PARAM_CAMERA_HANDLE:
            *static_cast<u32*>(value) = m_camera;
            return QVL_OK;
        case QVW_PARAM_EVENT_CALLBACK:
            *static_cast<tQvlEventCallback*>(value) = m_eventCallback;
            return QVL_OK;
        case QVW_PARAM_WINDOW:
            *static_cast<HWND*>(value) = m_hWnd;
            return QVL_OK;
        case QVW_PARAM_PLAYBACK_FRAME:
            // The frame is read from the Sequence page as the display page class; with no such
            // page the request falls through to the report.
            if (m_pages[kPageSequence] == nullptr) break;
            *static_cast<u32*>(value) = static_cast<CQvlPageDisplay*>(m_pages[kPageSequence])->m_currentFrame;
            return QVL_OK;
        default:
            break;
        }
    }
    Report("QvlCtrl::ParameterGet", QVL_ERR_BAD_PARAMETER, "Bad Parameter [0x%08x]", (unsigned)param);
    return QVL_ERR_BAD_PARAMETER;
}

eStat CQvlCtrl::ParameterSet(etQvwParam param, void* value)
{
    switch (param) {
    // The pointer itself is the callback. StartCounting hands it to QVL_Acquire, so a change
    // reaches the board at the next start.
    case QVW_PARAM_EVENT_CALLBACK:
        m_eventCallback = reinterpret_cast<tQvlEventCallback>(value);
        return QVL_OK;
    case QVW_PARAM_SHOW:
        // The show command travels in the pointer value itself. Before the window exists it is
        // dropped, yet the call still answers QVL_OK.
        if (m_hWnd != nullptr) ShowWindow((int)(intptr_t)value);
        return QVL_OK;
    default:
        break;
    }
    Report("QvlCtrl::ParameterSet", QVL_ERR_BAD_PARAMETER, "Parameter = 0x%08x", (unsigned)param);
    return QVL_ERR_BAD_PARAMETER;
}

eStat CQvlCtrl::QVW_PropertyGet(u8* value, u8* properties, const u8* key)
{
    return QvwPropertyLookup(value, properties, key);
}

void CQvlCtrl::DisplayStats()
{
    // Returns until the count reaches m_framesPerWindow, so the performance counter is read once
    // per window rather than once per frame.
    if (++m_framesCounted < m_framesPerWindow) return;
    LARGE_INTEGER now{};
    if (!QueryPerformanceCounter(&now)) {
        Report("QvlCtrl::DisplayStats", kQvwNoStatus, "QPC() failed with error %d\n", (int)GetLastError());
        return;
    }
    m_counterNow = now.QuadPart;
    // Elapsed time since the window's start. With a frequency of 10,000,000 and 5,000,000 counts
    // gone, this is 500 ms, and 30 frames then give 60 frames/s. A zero frequency gives 0 ms,
    // which keeps the old rate.
    m_elapsedMs = m_counterFrequency > 0 ? (u32)((m_counterNow - m_windowStart) * 1000 / m_counterFrequency) : 0;
    // A window that took no measurable time keeps the last rate.
    if (m_elapsedMs != 0) m_frameRate = (float)m_framesPerWindow * 1000.0f / (float)m_elapsedMs;
    ShowChannelTitle(true);
    CString rate;
    rate.Format("Live: %.2f frames/s", m_frameRate);
    ShowAcquisitionStatus(rate);
    // A window outside 800 to 1200 ms is resized to aim at one second. 30 frames in 500 ms become
    // 30 * 1000 / 500 + 1 = 61, and 30 frames in 5000 ms become 7. The added 1 keeps the count
    // above zero.
    if (m_elapsedMs != 0 && (m_elapsedMs < 800 || m_elapsedMs > 1200))
        m_framesPerWindow = (u32)((double)m_framesPerWindow * 1000.0 / m_elapsedMs + 1.0);
    StartFrameRateWindow("QvlCtrl::DisplayStats");
}

void CQvlCtrl::ShowChannelTitle(bool withRate)
{
    auto* configure = static_cast<CQvlPageConfigure*>(m_pages[kPageConfigure]);
    if (configure == nullptr || m_hWnd == nullptr) return;
    CString title;
    // The rows are zero-based: board row 0 shows as Board 1, and channel row 2 as Channel C.
    title.Format("%s Board %d, Channel %c", (const char*)configure->m_titleName, configure->m_boardNumberRow + 1,
                 'A' + configure->m_channelRow);
    if (withRate) {
        CString rate;
        rate.Format(", %.2f fps", m_frameRate);
        title += rate;
    }
    SetWindowText(title);
}

namespace {

// The loss counts of the status line. Each counts an event the board
// delivers only while it is enabled, so a count whose event is off says
// which event it needs rather than showing a 0 that cannot rise.
CString LossCounts(hQvl camera, const CQvwPageIntrpt& interrupts)
{
    u32 enabled = QVL_INTRPT_FRAME_LOST | QVL_INTRPT_FIFO_OVERFLOW;
    u32 mask = 0;
    // Without a camera or a readable mask, both events count as enabled, so the counts are shown.
    if (camera != 0 && QVL_ParameterGet(camera, QVL_INTRPT_SET, &mask) == QVL_OK) enabled = mask;
    CString frames, overflows;
    if (enabled & QVL_INTRPT_FRAME_LOST)
        frames.Format("%d frames lost", interrupts.m_frameLostCount);
    else
        frames = "frames lost not counted (the frame-lost event is off)";
    if (enabled & QVL_INTRPT_FIFO_OVERFLOW)
        overflows.Format("%d FIFO overflows", interrupts.m_overflowCount);
    else
        overflows = "FIFO overflows not counted (tick FIFO Overflow on the Interrupt page)";
    // Joined after the state text, for example "; 3 frames lost, 0 FIFO overflows".
    return "; " + frames + ", " + overflows;
}

} // namespace

void CQvlCtrl::ShowAcquisitionStatus(const char* state)
{
    auto* interrupts = static_cast<CQvwPageIntrpt*>(m_pages[kPageInterrupt]);
    CString line(state);
    // Without the Interrupt page, the state text stands alone with no loss counts.
    if (interrupts != nullptr) line += LossCounts(m_camera, *interrupts);
    PrintToStatusBar(line);
}

void CQvlCtrl::PrintToStatusBar(const char* text)
{
    // Does nothing when there is no main window, no descendant with the frame's status-bar id, or
    // that window is not a status bar. A null text empties pane 0.
    CWnd* main = AfxGetMainWnd();
    if (main == nullptr || main->m_hWnd == nullptr) return;
    CWnd* bar = main->GetDescendantWindow(AFX_IDW_STATUS_BAR, TRUE);
    if (bar == nullptr || !bar->IsKindOf(RUNTIME_CLASS(CStatusBar))) return;
    static_cast<CStatusBar*>(bar)->SetPaneText(0, text ? text : "", TRUE);
}
