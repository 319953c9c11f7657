// Live, Single Shot, Freeze and Abort through the sheet's buttons on the
// simulated board: what the display window shows (the frame counters the
// camera puts in its first pixels), the buttons' states, and the events
// that arrive with the frames.
#include "live_fixture.h"

#include "page_lut.h"
#include "page_status.h"
#include "platform_clock.h"

#include <cstring>
#include <functional>
#include <string>

namespace paneltest {
namespace {

// The status line's loss counts while neither event is enabled (the panel's
// default: the frame-lost event has no box, FIFO Overflow is not ticked).
constexpr const char* kLossesNotCounted = "frames lost not counted (the frame-lost event is off), "
                                          "FIFO overflows not counted (tick FIFO Overflow on the Interrupt page)";

// A host with a status bar, as the panel's host program has.
struct HostWithStatusBar {
    CWinApp app{"host"};
    CFrameWnd frame;
    CStatusBar bar;
    void Make()
    {
        ASSERT_TRUE(frame.Create(nullptr, "host", WS_OVERLAPPEDWINDOW, CRect(0, 0, 600, 400)));
        ASSERT_TRUE(bar.Create(&frame));
        UINT const panes[] = {0};
        bar.SetIndicators(panes, 1);
        app.m_pMainWnd = &frame;
    }
};

TEST_F(Live, LivePaintsEveryFrameInOrderAndFreezeStops)
{
    HostWithStatusBar host;
    ASSERT_NO_FATAL_FAILURE(host.Make());
    CStatusBar& bar = host.bar;
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kLive);
    EXPECT_TRUE(Enabled(kFreeze));
    EXPECT_FALSE(Enabled(kLive));
    EXPECT_FALSE(Enabled(kSingle));
    u32 const first = Dma().CameraOf(0).FramesSent();
    for (u32 i = 0; i < 12; ++i) EXPECT_EQ(SendAndShow(), first + i) << "frame " << i;
    // Ten painted frames measure a rate: the title shows it.
    EXPECT_NE(uitest::text(Sheet()).find(" fps"), std::string::npos) << uitest::text(Sheet());
    EXPECT_NE(uitest::text(Sheet()).find("QVL DOGWOOD-PE4 Board 1, Channel A, "), std::string::npos);
    EXPECT_EQ(std::string(bar.GetPaneText(0)).rfind("Live: ", 0), 0u) << bar.GetPaneText(0);

    Press(kFreeze);
    EXPECT_TRUE(Enabled(kLive));
    EXPECT_FALSE(Enabled(kFreeze));
    // Frozen: no rate in the title, and the status line says so with the losses.
    EXPECT_EQ(uitest::text(Sheet()), "QVL DOGWOOD-PE4 Board 1, Channel A");
    EXPECT_EQ(std::string(bar.GetPaneText(0)), "Frozen; " + std::string(kLossesNotCounted));
    u32 const last = Shown();
    Dma().PushFrame(0);
    uitest::pump();
    EXPECT_EQ(Shown(), last);
    EXPECT_TRUE(reports.empty()) << reports.front().message;
}

// The title's rate on the platform clock standing still between frames.
// Live is pressed on the real clock (its settling sleep takes its time), so
// the first window starts a moment before the clock stands still: its ten
// frames a second apart take ten seconds and that moment, and the next
// window is one frame. From then on every window starts at its
// predecessor's last frame on the standing clock: one frame in 111 ms is
// 9.01 frames/s and the window becomes ten frames; ten frames 40 ms apart
// are 25 frames/s, written with two decimals, and the next window is
// resized to a second's worth plus one (26 frames); only its 26th frame
// shows the rate of that window.
TEST_F(Live, TheTitlesRateIsMeasuredOverAWindowResizedToASecond)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kLive);
    QvlClockUseManual(QvlClockNowMs());
    auto title = [this] { return uitest::text(Sheet()); };
    auto frames = [this](u32 count, DWORD apartMs) {
        for (u32 i = 0; i < count; ++i) {
            QvlClockAdvance(apartMs);
            u32 const next = Dma().CameraOf(0).FramesSent();
            ASSERT_EQ(SendAndShow(), next) << "every frame is painted, in its own time";
        }
    };
    ASSERT_NO_FATAL_FAILURE(frames(10, 1001));
    ASSERT_NO_FATAL_FAILURE(frames(1, 111));
    EXPECT_NE(title().find("Channel A, 9.01 fps"), std::string::npos) << "one frame in 111 ms: " << title();
    ASSERT_NO_FATAL_FAILURE(frames(10, 40));
    EXPECT_NE(title().find("Channel A, 25.00 fps"), std::string::npos) << title();
    ASSERT_NO_FATAL_FAILURE(frames(25, 50));
    EXPECT_NE(title().find("Channel A, 25.00 fps"), std::string::npos) << "the 25th frame of 26: " << title();
    ASSERT_NO_FATAL_FAILURE(frames(1, 50));
    EXPECT_NE(title().find("Channel A, 20.00 fps"), std::string::npos) << "26 frames in 1300 ms: " << title();
    QvlClockUseReal();
}

TEST_F(Live, FramesArrivingBeforeThePaintLeaveOnlyTheNewestToPaint)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kLive);
    u32 const first = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), first);
    // Three buffers delivered while the UI thread is busy: one paint, of
    // the newest; the two before it go back to the board unpainted.
    ASSERT_NO_FATAL_FAILURE(Send(3));
    uitest::pump();
    EXPECT_EQ(Shown(), first + 3);
    // The ring keeps going: every buffer went back.
    for (u32 i = 4; i < 12; ++i) EXPECT_EQ(SendAndShow(), first + i) << "frame " << i;
    EXPECT_EQ(QvlMessageBoxCount(), 0u) << LastBox();
    EXPECT_TRUE(reports.empty()) << reports.front().message;
}

TEST_F(Live, ALookUpTableResetRestartsWithNothingLeftToPaintOfTheRunBefore)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    CQvlPage* lut = PageNamed("LUT");
    ASSERT_NE(lut, nullptr);
    ASSERT_TRUE(uitest::selectTab(Sheet(), "LUT"));
    uitest::pump();
    Press(kLive);
    u32 const first = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), first);
    // Two buffers delivered, their paint still queued, when the first curve's
    // Reset stops the board and starts it again.
    ASSERT_NO_FATAL_FAILURE(Send(2));
    int const reset = kQvwLutComponents[0].reset;
    lut->SendMessage(WM_COMMAND, MAKEWPARAM(reset, BN_CLICKED), (LPARAM)Control(reset));
    uitest::pump();
    // The new run paints its own frames; nothing of the old one is taken.
    for (u32 i = 0; i < 4; ++i) {
        u32 const next = Dma().CameraOf(0).FramesSent();
        EXPECT_EQ(SendAndShow(), next) << "frame " << i << " after the restart";
    }
    EXPECT_EQ(QvlMessageBoxCount(), 0u) << LastBox();
    EXPECT_TRUE(reports.empty()) << reports.front().message;
}

TEST_F(Live, SingleShotPaintsOneFrameAndReturnsToIdle)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kSingle);
    u32 const first = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), first);
    EXPECT_TRUE(Enabled(kLive));
    EXPECT_TRUE(Enabled(kSingle));
    EXPECT_FALSE(Enabled(kFreeze));
    EXPECT_NE(Ctrl()->GetBufferContext(), nullptr);
    Press(kSingle);
    u32 const next = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), next);
    EXPECT_TRUE(Enabled(kLive));
    EXPECT_TRUE(reports.empty()) << reports.front().message;
}

TEST_F(Live, SingleShotHeldBackByAWaitingPanelMessageIsPaintedAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kSingle);
    u32 const first = Dma().CameraOf(0).FramesSent();
    // A panel message waits in the sheet's queue as the frame arrives: no
    // paint may be posted then, and no later frame comes to post one.
    ASSERT_TRUE(PostMessageA(Sheet(), WM_QVW_UPDATEVIEW, 0, 0));
    ASSERT_NO_FATAL_FAILURE(Send());
    uitest::pump();
    EXPECT_EQ(Shown(), first);
    // The token came back: the next single shot paints as usual.
    Press(kSingle);
    EXPECT_EQ(SendAndShow(), first + 1);
}

TEST_F(Live, AbortStopsAtOnceAndLaterFramesAreNotPainted)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kLive);
    u32 const first = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), first);
    Press(kAbort);
    EXPECT_TRUE(Enabled(kLive));
    EXPECT_FALSE(Enabled(kFreeze));
    EXPECT_EQ(uitest::text(Sheet()), "QVL DOGWOOD-PE4 Board 1, Channel A");
    Dma().PushFrame(0);
    uitest::pump();
    EXPECT_EQ(Shown(), first);
    // Live again starts from a clean count: the next frame is painted.
    Press(kLive);
    u32 const next = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), next);
    EXPECT_TRUE(reports.empty()) << reports.front().message;
}

// The loss counts count the events the board delivers: each shows its
// number once its event is enabled, and says which event it needs before.
TEST_F(Live, TheStatusLineSaysWhichEventsItsLossCountsNeed)
{
    HostWithStatusBar host;
    ASSERT_NO_FATAL_FAILURE(host.Make());
    CStatusBar& bar = host.bar;
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    struct {
        const char* step;
        std::function<void()> enable;
        std::string line;
    } const steps[] = {
        {"the panel's default", [] {}, std::string("Aborted; ") + kLossesNotCounted},
        {"the frame-lost event enabled on the board",
         [this] {
             u32 bit = QVL_INTRPT_FRAME_LOST;
             ASSERT_EQ(QVL_ParameterSet(camera, QVL_INTRPT_SET, &bit), QVL_OK);
         },
         "Aborted; 0 frames lost, FIFO overflows not counted (tick FIFO Overflow on the Interrupt page)"},
        {"FIFO Overflow ticked and applied",
         [this] {
             ASSERT_TRUE(uitest::selectTab(Sheet(), "Interrupt"));
             uitest::pump();
             uitest::check(Control(17349), true);
         },
         "Aborted; 0 frames lost, 0 FIFO overflows"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        ASSERT_NO_FATAL_FAILURE(s.enable());
        Press(kLive); // applies the pages first
        Press(kAbort);
        EXPECT_EQ(std::string(bar.GetPaneText(0)), s.line);
    }
}

// The Status page follows Freeze and Abort without a Refresh: it shows the
// board stopped, not an acquisition in progress.
TEST_F(Live, FreezeAndAbortRefreshTheStatusPage)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Status"));
    uitest::pump();
    for (int stop : {kFreeze, kAbort}) {
        SCOPED_TRACE(stop == kFreeze ? "Freeze" : "Abort");
        Press(kLive);
        uitest::pump();
        EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "An acquisition is in progress");
        Press(stop);
        uitest::pump();
        EXPECT_EQ(Text(IDC_STATUS_HARDWARE), "Idle");
    }
}

TEST_F(Live, FifoOverflowAbortsFromTheCallbackCountsAndRestarts)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kLive);
    u32 const first = Dma().CameraOf(0).FramesSent();
    EXPECT_EQ(SendAndShow(), first);
    // The overflow comes with a buffer-ready event, on the event thread,
    // inside the core library's delivery: the abort is issued there.
    extraBits = QVL_INTRPT_FIFO_OVERFLOW;
    ASSERT_NO_FATAL_FAILURE(Send());
    uitest::pump();
    EXPECT_EQ(Interrupt()->m_overflowCount, 1);
    EXPECT_TRUE(Enabled(kFreeze)) << "still live after the restart";
    // The restarted acquisition paints the frames that follow.
    for (u32 i = 0; i < 6; ++i) {
        u32 const next = Dma().CameraOf(0).FramesSent();
        EXPECT_EQ(SendAndShow(), next) << "frame " << i << " after the restart";
    }
    EXPECT_EQ(QvlMessageBoxCount(), 0u) << LastBox();
}

TEST_F(Live, FrameLostEventsAreCounted)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kLive);
    for (int i = 0; i < 3; ++i) {
        extraBits = QVL_INTRPT_FRAME_LOST;
        ASSERT_NO_FATAL_FAILURE(Send());
        uitest::pump();
    }
    EXPECT_EQ(Interrupt()->m_frameLostCount, 3);
    EXPECT_EQ(Interrupt()->m_overflowCount, 0);
}

struct BoxRow {
    u32 bit;
    const char* caption;
    const char* text;
};

class EventBoxes : public Live, public ::testing::WithParamInterface<BoxRow> { };

TEST_P(EventBoxes, AnEventWithSeveralBitsIsHandledWhole)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    Press(kLive);
    u32 const first = Dma().CameraOf(0).FramesSent();
    extraBits = GetParam().bit | QVL_INTRPT_FRAME_LOST;
    ASSERT_NO_FATAL_FAILURE(Send());
    uitest::pump();
    EXPECT_EQ(Shown(), first);
    EXPECT_EQ(Interrupt()->m_frameLostCount, 1);
    ASSERT_EQ(QvlMessageBoxCount(), 1u) << LastBox();
    char caption[128] = "", text[128] = "";
    QvlMessageBoxLast(caption, sizeof caption, text, sizeof text, nullptr);
    EXPECT_STREQ(caption, GetParam().caption);
    EXPECT_STREQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, EventBoxes,
    ::testing::Values(BoxRow{QVL_INTRPT_TEST, "Test Interrupt Received", "QvlCtrl::OnInterruptTest"},
                      BoxRow{QVL_INTRPT_TIMEOUT, "Timeout Interrupt Received", "QvlCtrl::OnInterruptTimeout"},
                      BoxRow{QVL_INTRPT_END_OF_ACQ_TRIGGER, "AcqTrigEnd Interrupt Received",
                             "QvlCtrl::OnInterruptAcqTrigEnd"}),
    [](const auto& info) { return std::string(std::strchr(info.param.text, ':') + 2); });

} // namespace
} // namespace paneltest
