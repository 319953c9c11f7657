// Live at a high frame rate: the board library's event thread posts paints
// while the UI thread drains them. Never two paints queued at once, every
// frame painted newer than the one before, no failed release, and the
// pipeline still whole afterwards (the next frame is painted).
#include "live_fixture.h"

#include <chrono>
#include <functional>

namespace paneltest {
namespace {

// The sheet's window, subclassed: each paint message is checked against
// the queue and its result read from the display.
struct SheetWatch {
    static inline WNDPROC previous = nullptr;
    static inline u32 paints = 0;
    static inline u32 secondPaintsQueued = 0;
    static inline u32 lastShown = 0;
    static inline u32 notNewer = 0;
    static inline std::function<u32()> shown;

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        if (message != WM_QVW_PAINTBUFFER) return CallWindowProcA(previous, window, message, w, l);
        MSG queued;
        if (PeekMessageA(&queued, window, WM_QVW_PAINTBUFFER, WM_QVW_PAINTBUFFER, PM_NOREMOVE)) ++secondPaintsQueued;
        LRESULT const result = CallWindowProcA(previous, window, message, w, l);
        u32 const now = shown();
        if (paints > 0 && now <= lastShown) ++notNewer;
        lastShown = now;
        ++paints;
        return result;
    }
};

using LiveStream = Live;

TEST_F(LiveStream, EventThreadPostsAgainstTheUiDrainWithOnePaintInFlight)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera(qvl::sim::CameraTiming::FreeRun, 250));
    SheetWatch::shown = [this] { return Shown(); };
    SheetWatch::paints = SheetWatch::secondPaintsQueued = SheetWatch::notNewer = SheetWatch::lastShown = 0;
    SheetWatch::previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(Sheet(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SheetWatch::Proc)));
    // Live is clicked and the UI thread drains its queue by hand: a pump
    // that runs until idle never ends while the camera runs free, so the
    // button's release (which starts the camera) is left to the loop below.
    RECT live{};
    GetWindowRect(Control(kLive), &live);
    POINT const at = uitest::centre(live);
    uitest::mouseMove(at);
    uitest::mouseDown(at);
    uitest::settle(Control(kLive));
    uitest::mouseUp(at);
    // The camera sends 250 frames a second, more than the UI thread paints
    // while it also dispatches everything else.
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bufferEvents < 150 && std::chrono::steady_clock::now() < bound) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    ASSERT_GE(bufferEvents.load(), 150u);
    EXPECT_TRUE(Enabled(kFreeze));
    qvl::sim::CameraConfig manual;
    manual.width = 64;
    manual.height = 32;
    ASSERT_TRUE(Dma().Configure(0, manual));
    uitest::pump();
    EXPECT_GT(SheetWatch::paints, 0u);
    EXPECT_LE(SheetWatch::paints, bufferEvents.load());
    EXPECT_EQ(SheetWatch::secondPaintsQueued, 0u);
    EXPECT_EQ(SheetWatch::notNewer, 0u);
    EXPECT_EQ(QvlMessageBoxCount(), 0u) << LastBox();
    // Frozen and live again, the next frame is painted.
    Press(kFreeze);
    Press(kLive);
    u32 const next = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), next);
    Press(kFreeze);
    SetWindowLongPtrA(Sheet(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SheetWatch::previous));
}

} // namespace
} // namespace paneltest
