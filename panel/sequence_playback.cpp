// Playback of the captured sequence: the board's queue drained once per
// capture, single steps, Play at the live frame rate, and locating the frame
// painted last.
#include "page_sequence.h"
#include "qvi.h"
#include "qvl_ctrl.h"

#include <algorithm>
#include <cstdint>

namespace {

// Controls outside the page that would rebuild or free the buffers a
// playback paints.
constexpr int kHeldControls[] = {IDC_QVW_SINGLE, IDC_QVW_LIVE, ID_APPLY_NOW, 17024 /* Configure's Release */};

// Searches every descendant depth-first in window order; the first window with the id wins, and
// nullptr means none was found.
HWND FindBelow(HWND parent, int id)
{
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) == id) return child;
        if (HWND deeper = FindBelow(child, id)) return deeper;
    }
    return nullptr;
}

} // namespace

// Never beyond the buffers actually built, so a longer requested sequence plays only the frames
// that exist.
int CQvlPageDisplay::PlaybackLength() const { return std::min(m_seqLength, m_built); }

// Gets and releases each of the m_seqLength buffers so the board's queue is empty before frames
// are painted. Once the flag is set, later calls return at once.
void CQvlPageDisplay::Drain()
{
    if (m_playbackFlag || m_owner == nullptr) return;
    hQvl const camera = m_owner->GetCameraHandle();
    for (int i = 0; i < m_seqLength; ++i) {
        tQvlBufferEntry entry{};
        QVL_Acquire(camera, QVL_BUFFER_GET, &entry);
        QVL_Acquire(camera, QVL_BUFFER_RELEASE, &entry);
    }
    m_playbackFlag = 1;
}

// With format transfer, the captured frame is converted into the processed buffer and that buffer
// is painted. A disabled display or a missing buffer paints nothing.
void CQvlPageDisplay::ShowFrame(int frame)
{
    hQvbBuf const buffer = Buffer(frame);
    if (!m_displayEnable || buffer == nullptr) return;
    if (m_formatTransfer && m_processedBuffer != nullptr) {
        QVI_Convert(buffer, m_processedBuffer);
        QVS_BufferPaint(m_processedBuffer);
    } else {
        QVS_BufferPaint(buffer);
    }
}

void CQvlPageDisplay::Step(int to)
{
    Drain();
    // Keeps the frame in 1..m_seqLength and at least 1: Back from frame 1 stays at 1, and Forward
    // from the last frame stays there.
    m_currentFrame = (u32)std::clamp(to, 1, std::max(m_seqLength, 1));
    ShowFields();
    UpdateControls(0, 0);
    ShowFrame((int)m_currentFrame);
}

void CQvlPageDisplay::OnRewind() { Step(1); }
void CQvlPageDisplay::OnBack() { Step((int)m_currentFrame - 1); }
void CQvlPageDisplay::OnForward() { Step((int)m_currentFrame + 1); }
// Only clears the flag; OnPlay's loop sees it after dispatching the message that led here.
void CQvlPageDisplay::OnStop() { m_playing = 0; }

// While playing, the sheet's buttons that rebuild or free the buffers are
// held disabled; afterwards the sheet and the pages enable them again.
void CQvlPageDisplay::HoldSheet(bool hold)
{
    if (m_pSheet == nullptr || m_pSheet->m_hWnd == nullptr) return;
    // Holding disables each control found anywhere under the sheet. Releasing sends an update only
    // to Release's parent, and then to the whole sheet.
    for (int id : kHeldControls) {
        HWND control = FindBelow(m_pSheet->m_hWnd, id);
        if (control == nullptr) continue;
        if (hold)
            ::EnableWindow(control, FALSE);
        else if (id == 17024)
            ::SendMessageA(::GetParent(control), WM_QVW_UPDATEVIEW, 0, 0);
    }
    if (!hold) m_pSheet->SendMessage(WM_QVW_UPDATEVIEW);
}

void CQvlPageDisplay::OnPlay()
{
    // The guard matters because the loop below dispatches messages, so a second Play click could
    // re-enter.
    if (m_playing || !Open()) return;
    float const rate = m_owner->GetFrameRate();
    DWORD const delay = QvwFrameDelay(rate);
    u32 images = 0;
    if (QVL_ParameterGet(m_owner->GetCameraHandle(), QVL_ACQ_NUM_IMAGES, &images) != QVL_OK) return;
    // An image count of 0 plays one frame; counts above kQvwMaxSequence are held at that limit.
    m_seqLength = (int)std::clamp<u32>(images, 1, kQvwMaxSequence);
    Drain();
    m_playing = 1;
    HoldSheet(true);
    for (int f = 1; f <= PlaybackLength() && m_playing; ++f) {
        m_currentFrame = (u32)f;
        if (m_owner->GetParentHandle() != nullptr && m_pSheet != nullptr && m_pSheet->m_hWnd != nullptr) {
            CString title;
            title.Format("Quorvel Control - Playback frame %d at %.1f fps", f, (double)rate);
            m_pSheet->SetWindowText(title);
        }
        ShowFields();
        UpdateControls(0, 0);
        ShowFrame(f);
        // One waiting message per frame: Stop and the other controls act.
        MSG msg;
        // Peeking without removing first leaves WM_QUIT in the queue, so the main loop still sees
        // it after the break.
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (msg.message == WM_QUIT) break;
            if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        Sleep(delay);
    }
    m_playing = 0;
    HoldSheet(false);
    UpdateControls(0, 0);
}

LRESULT CQvlPageDisplay::OnLocate(WPARAM, LPARAM)
{
    if (m_owner == nullptr || !m_owner->GetInit()) {
        UpdateControls(0, 0);
        return -1;
    }
    u32 type = 0;
    if (QVL_ParameterGet(m_owner->GetCameraHandle(), QVL_DST_PTR_TYPE, &type) != QVL_OK) return -1;
    void* const context = m_owner->GetBufferContext();
    int frame = 0;
    // For internal buffers the context is the frame number itself. For user buffers it is matched
    // against the built buffers' addresses, and no match gives m_seqLength + 1, which the clamp
    // below turns into the last frame.
    if (type == QVL_DST_PTR_INTERNAL) {
        frame = (int)(intptr_t)context;
    } else if (type == QVL_DST_PTR_USER_VIRT || type == QVL_DST_PTR_USER_PHYS) {
        frame = m_seqLength + 1;
        for (int n = 1; n <= PlaybackLength(); ++n) {
            if (m_buffers[n - 1] == context) {
                frame = n;
                break;
            }
        }
    } else {
        return -1;
    }
    if (frame < 1 || frame > m_seqLength) frame = m_seqLength;
    // At least 1, even when m_seqLength is 0.
    m_currentFrame = (u32)std::max(frame, 1);
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}
