/*
 * Runs a camera on the simulated board behind the panel and counts the buffer-ready events its
 * event thread delivers. SetUp writes a 64 x 32 camera file. OpenCamera selects that file and
 * replaces the panel's event callback with Counting. Counting forwards each event to the saved
 * callback, then counts buffer-ready events under the mutex. Send pushes frames one at a time,
 * blocking on that count through AwaitEvents. Shown reads the frame counter back from the display
 * window's pixels. TearDown aborts acquisition and destroys any display the fixture built itself.
 */
#include "live_fixture.h"

#include "qvs.h"

#include <chrono>
#include <fstream>

namespace paneltest {

std::atomic<u32> Live::extraBits{0};
std::atomic<u32> Live::bufferEvents{0};
std::mutex Live::lock;
std::condition_variable Live::delivered;
tQvlEventCallback Live::panelCallback = nullptr;

namespace {
// Only a bound against a hang: events arrive in well under a second.
constexpr auto kEventWait = std::chrono::seconds(20);
} // namespace

void Live::Counting(hQvl handle, u32 events, void* context)
{
    // extraBits is emptied by the exchange, so bits a test sets go out with exactly one delivery.
    // The panel's callback runs before the count rises, so a waiter wakes only after the panel has
    // the event.
    panelCallback(handle, events | extraBits.exchange(0), context);
    if (events & QVL_INTRPT_BUFFER_READY) {
        // Incrementing under the mutex means a waiter cannot check the predicate, miss this notify
        // and then sleep the full bound.
        std::lock_guard hold(lock);
        ++bufferEvents;
        delivered.notify_all();
    }
}

bool Live::AwaitEvents(u32 count)
{
    std::unique_lock hold(lock);
    // The predicate returns at once if the count is already reached and makes spurious wakeups
    // harmless. The result is false only after 20 seconds without reaching the count.
    return delivered.wait_for(hold, kEventWait, [&] { return bufferEvents.load() >= count; });
}

void Live::SetUp()
{
    Panel::SetUp();
    // Every box is written to the test's output: a count that differs then
    // names the boxes behind it, not only the last.
    QvlMessageBoxQuiet(FALSE);
    // These are statics shared across tests, so each test starts them from zero.
    bufferEvents = 0;
    extraBits = 0;
    qcf = testfiles::path("live_camera.qcf");
    std::ofstream(qcf) << "QVL_CAM_SRC_DEPTH = 8\nQVL_CAM_ACTIVE_XLENGTH = 64\nQVL_CAM_ACTIVE_YLENGTH = 32\n"
                          "QVL_ROI_XLENGTH = 64\nQVL_ROI_YLENGTH = 32\nQVL_ACQ_NUM_IMAGES = 4\n";
}

void Live::TearDown()
{
    if (camera != 0) {
        qvltest::ClockTicker ticker;
        QVL_Acquire(camera, QVL_ABORT, nullptr);
    }
    if (ownDisplay != nullptr) {
        // The page's pointer is cleared before the destroy, so the Sequence page never keeps the
        // freed display.
        if (CQvlPageDisplay* s = Sequence()) s->m_display = nullptr;
        QVS_DisplayDestroy(&ownDisplay);
    }
    Panel::TearDown();
}

void Live::Press(int id)
{
    uitest::click(Control(id));
    uitest::pump();
}

qvl::sim::BoardDma& Live::Dma() { return *qvl::sim::BoardDma::Of(*qvl::sim::Current()->Boards().at(0)); }

CQvlCtrl* Live::Ctrl() const { return static_cast<CQvlCtrl*>(CWnd::FromHandle(Sheet())); }

CQvlPage* Live::PageNamed(const char* tab) const
{
    std::vector<std::string> const tabs = Tabs();
    // The tab's position is taken as the page index the control hands out.
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i] == tab) return static_cast<CQvlPage*>(Ctrl()->GetPage((int)i));
    return nullptr;
}

HWND Live::DisplayWindow() const
{
    HWND window = nullptr;
    if (Sequence() && Sequence()->m_display) QVS_DisplayParameterGet(Sequence()->m_display, QVS_DISP_WINDOW, &window);
    return window;
}

void Live::OpenCamera(qvl::sim::CameraTiming timing, double fps)
{
    Open();
    qvl::sim::CameraConfig config;
    config.width = 64;
    config.height = 32;
    config.timing = timing;
    config.framesPerSecond = fps;
    ASSERT_TRUE(Dma().Configure(0, config));
    uitest::scriptFileDialog(qcf);
    Click(kSelectFile);
    // The panel's own callback is read before Counting replaces it, since Counting forwards every
    // event to it.
    ASSERT_EQ(panel->ParameterGet(QVW_PARAM_EVENT_CALLBACK, &panelCallback), QVL_OK);
    tQvlEventCallback counting = &Counting;
    ASSERT_EQ(panel->ParameterSet(QVW_PARAM_EVENT_CALLBACK, reinterpret_cast<void*>(counting)), QVL_OK);
    Configure(kRowDogwoodPe4);
    ASSERT_EQ(panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera), QVL_OK);
    ASSERT_NE(camera, 0u);
    CQvlPageDisplay* sequence = Sequence();
    ASSERT_NE(sequence, nullptr);
    // A sequence of four buffers, as a person types it; the next Apply
    // builds them.
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Sequence"));
    uitest::pump();
    if (HWND length = Control(IDC_SEQ_LENGTH)) {
        uitest::click(length);
        uitest::key(VK_END);
        // End then six backspaces clears up to six characters already in the edit before the new
        // length is typed.
        for (int i = 0; i < 6; ++i) uitest::key(VK_BACK);
        uitest::typeKeys("4\t");
        uitest::pump();
    }
    // The fixture-owned display is recorded in ownDisplay, so only TearDown destroys it.
    if (sequence->m_display == nullptr) {
        // Until the page builds its own: a display with four capture
        // buffers, painted without a format transfer.
        ASSERT_EQ(QVS_DisplayCreate(&ownDisplay, nullptr, camera, Collect), 0u);
        for (int i = 0; i < 4; ++i) {
            hQvbBuf b = nullptr;
            ASSERT_EQ(QVS_BufferCreate(&b, ownDisplay, QVB_TYPE_SYSTEM_CAPTURE), 0u);
        }
        ASSERT_EQ(QVS_DisplayInit(ownDisplay), 0u);
        sequence->m_display = ownDisplay;
    }
    if (sequence->m_processedBuffer == nullptr) sequence->m_formatTransfer = 0;
    ASSERT_NE(DisplayWindow(), nullptr);
    // The live view stays clear of the sheet's buttons, as a person would
    // place it.
    RECT sheet{};
    GetWindowRect(Sheet(), &sheet);
    SetWindowPos(DisplayWindow(), nullptr, sheet.right + 8, sheet.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    uitest::pump();
}

void Live::Send(u32 frames)
{
    for (u32 i = 0; i < frames; ++i) {
        // The count is taken before the push, so this frame's event is the one that makes it
        // before + 1.
        u32 const before = bufferEvents;
        bool const running = Dma().Running(0);
        auto outcome = Dma().PushFrame(0);
        ASSERT_TRUE(AwaitEvents(before + 1))
            << "running " << running << " outcome " << (int)outcome << " images " << Get(QVL_ACQ_NUM_IMAGES)
            << " no buffer-ready event for frame " << i << " " << LastBox() << Faults() << " live " << Ctrl()->GetLive()
            << " freeze " << Enabled(kFreeze);
    }
}

u32 Live::SendAndShow()
{
    Send();
    uitest::pump();
    return Shown();
}

u32 Live::Get(u32 param) const
{
    u32 value = 0;
    QVL_ParameterGet(camera, param, &value);
    return value;
}

std::string Live::LastBox()
{
    char text[512] = "";
    QvlMessageBoxLast(nullptr, 0, text, sizeof text, nullptr);
    // The result reads, for example, "2 boxes, last: " followed by the box text, which is empty
    // when no box was shown.
    return std::to_string(QvlMessageBoxCount()) + " boxes, last: " + text;
}

std::string Live::Faults()
{
    std::string all;
    for (const std::string& f : Dma().Faults()) all += "\n" + f;
    return all;
}

u32 Live::Shown() const
{
    qvl::gdi::Picture const p = uitest::capture(DisplayWindow(), uitest::Capture::Alone);
    u32 counter = 0;
    // Pixel x's red byte fills bits 8x to 8x+7. For example, reds 5, 1, 0, 0 give 5 + 256 = 261; a
    // window narrower than four pixels leaves the high bytes zero.
    for (int x = 0; x < 4 && x < p.width; ++x) counter |= u32(p.At(x, 0).r) << (8 * x);
    return counter;
}

} // namespace paneltest
