// End to end: a camera of the simulated board captures into display buffers
// made through the display library, the client paints each buffer as it
// completes, and pictures of the display window show the camera's frames.
#include "e2e_fixture.h"
#include "qvs.h"
#include "uitest.h"
#include "uitest_windows.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using e2e::EndToEnd;
using e2e::ErrorLog;

// Paints every completed buffer from the camera's event thread, as a client
// does, and gives it back.
struct Painter {
    hQvl camera = 0;
    std::mutex lock;
    std::condition_variable changed;
    u32 painted = 0;
    std::vector<std::string> problems;

    void OnEvents(u32 events)
    {
        if ((events & QVL_INTRPT_BUFFER_READY) == 0) return;
        tQvlBufferEntry entry{};
        eStat got = QVL_Acquire(camera, QVL_BUFFER_GET, &entry);
        eStat paint = got == QVL_OK ? QVS_BufferPaint(static_cast<hQvbBuf>(entry.pContext)) : 0;
        eStat release = QVL_Acquire(camera, QVL_BUFFER_RELEASE, nullptr);
        std::lock_guard hold(lock);
        if (got != QVL_OK || paint != 0 || release != QVL_OK)
            problems.push_back("get " + std::to_string(got) + " paint " + std::to_string(paint) + " release " +
                               std::to_string(release));
        ++painted;
        changed.notify_all();
    }
    bool Await(u32 count)
    {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, e2e::kEventWait, [&] { return painted >= count; });
    }
};

// The frame counter the camera puts in its first four bytes, read back from
// the red of the first four pixels, each kept to the bits the desktop shows.
u32 CounterShown(const uitest::Picture& p, int bits)
{
    u32 counter = 0;
    for (int x = 0; x < 4; ++x) counter |= u32(p.At(x, 0).r >> (8 - bits)) << (8 * x);
    return counter;
}
struct Desktop {
    const char* mode;
    int redBits;          // bits of a grey level the desktop keeps
    u32 lowest;           // grey levels shown true: lowest..highest (a palette
    u32 highest;          // desktop keeps its static colours at both ends)
    u32 lutFloor = 0;     // the camera's LUT, narrowed on a palette desktop,
    u32 lutCeiling = 255; // holds every byte the board delivers within these
};

// The counter as the desktop shows it: each byte through the camera's LUT,
// then kept to the desktop's bits.
u32 CounterKept(u32 frame, const Desktop& d)
{
    u32 counter = 0;
    for (int x = 0; x < 4; ++x) {
        u32 const byte = std::clamp((frame >> (8 * x)) & 0xFF, d.lutFloor, d.lutCeiling);
        counter |= byte >> (8 - d.redBits) << (8 * x);
    }
    return counter;
}

// Whether the desktop shows the counter's low byte as the grey it is (the
// higher bytes, 0 in these tests, are the LUT's floor everywhere).
bool ShownTrue(const Desktop& d, u32 frame)
{
    u32 low = frame & 0xFF;
    return low >= d.lowest && low <= d.highest;
}

class DisplayCamera : public EndToEnd, public ::testing::WithParamInterface<Desktop> { };

TEST_P(DisplayCamera, TheWindowShowsEachFrameTheCameraSends)
{
    ASSERT_TRUE(uitest::setDesktop(GetParam().mode));
    e2e::Scene s;
    s.camera = {64, 32, 8, qvl::sim::CameraColour::Mono};
    e2e::Recorder& recorder = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, recorder));
    Painter painter;
    painter.camera = recorder.camera;
    recorder.takeBuffers = false;
    recorder.beforeEvents = [&painter](e2e::Recorder&, u32 events) { painter.OnEvents(events); };

    tQvsDisp* display = nullptr;
    ASSERT_EQ(QVS_DisplayCreate(&display, nullptr, recorder.camera, ErrorLog::Handler), 0u);
    for (int i = 0; i < 4; ++i) {
        hQvbBuf b = nullptr;
        ASSERT_EQ(QVS_BufferCreate(&b, display, QVB_TYPE_SYSTEM_CAPTURE), 0u);
    }
    ASSERT_EQ(QVS_DisplayInit(display), 0u) << ErrorLog::All();
    u32 width = 0, height = 0;
    QVS_DisplayParameterGet(display, QVS_DISP_WIDTH, &width);
    QVS_DisplayParameterGet(display, QVS_DISP_HEIGHT, &height);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 32u);
    HWND window = nullptr;
    QVS_DisplayParameterGet(display, QVS_DISP_WINDOW, &window);
    if (GetParam().lowest != 0) {
        // A palette desktop: the camera's LUTs are narrowed to the true greys.
        struct {
            u32 lut, colour, tap, offset, gain, gamma, floor, ceiling;
            void* table;
        } info{3, 1, 1, 0, 0, 0, 0, 0, nullptr};
        ASSERT_EQ(QVL_ParameterGet(recorder.camera, QVL_LUT_INFO, &info), QVL_OK);
        EXPECT_EQ(info.floor, GetParam().lutFloor);
        EXPECT_EQ(info.ceiling, GetParam().lutCeiling);
    }

    ASSERT_EQ(Start(recorder), QVL_OK) << ErrorLog::All();
    u32 first = Dma().CameraOf(0).FramesSent();
    u32 checked = 0;
    for (u32 i = 0; i < 24; ++i) {
        Dma().PushFrame(0);
        ASSERT_TRUE(painter.Await(i + 1)) << ErrorLog::All();
        if (!ShownTrue(GetParam(), first + i)) continue;
        uitest::Picture p = uitest::capture(window, uitest::Capture::Alone);
        ASSERT_GE(p.width, 4);
        EXPECT_EQ(CounterShown(p, GetParam().redBits), CounterKept(first + i, GetParam())) << "frame " << i;
        ++checked;
    }
    EXPECT_GE(checked, 6u);
    EXPECT_EQ(QVL_Acquire(recorder.camera, QVL_ABORT, nullptr), QVL_OK);
    EXPECT_TRUE(painter.problems.empty()) << painter.problems.front();
    EXPECT_EQ(QVS_DisplayDestroy(&display), 0u);
    EXPECT_EQ(display, nullptr);
    EXPECT_EQ(Get(recorder.camera, QVL_DST_PTR_TYPE), QVL_DST_PTR_INTERNAL);
}

INSTANTIATE_TEST_SUITE_P(Desktops, DisplayCamera,
                         ::testing::Values(Desktop{"640x480x32", 8, 0, 255}, Desktop{"640x480x16", 5, 0, 255},
                                           Desktop{"640x480x8p", 8, 10, 245, 10, 241}),
                         [](const auto& info) { return std::string(info.param.mode).substr(8); });

} // namespace

namespace {

// The display's width from a camera of 1001 pixels, one tap, on the
// simulated PCI Express board, whose variant (PE4) asks for lines aligned
// to 8 bytes (24 for 3-byte pixels).
struct WidthRow {
    const char* mode;
    u32 xsub; // QVL_ACQ_XSUB
    u32 width;
};

class DisplayGeometry : public EndToEnd, public ::testing::WithParamInterface<WidthRow> { };

TEST_P(DisplayGeometry, WidthIsAlignedForTheBoard)
{
    ASSERT_TRUE(uitest::setDesktop(GetParam().mode));
    e2e::Scene s;
    s.camera = {1001, 8, 8, qvl::sim::CameraColour::Mono};
    e2e::Recorder& recorder = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, recorder));
    ASSERT_EQ(Set(recorder.camera, QVL_ACQ_XSUB, GetParam().xsub), QVL_OK) << ErrorLog::All();
    tQvsDisp* display = nullptr;
    ASSERT_EQ(QVS_DisplayCreate(&display, nullptr, recorder.camera, ErrorLog::Handler), 0u);
    hQvbBuf b = nullptr;
    ASSERT_EQ(QVS_BufferCreate(&b, display, QVB_TYPE_SYSTEM_SOFTWARE), 0u);
    EXPECT_EQ(QVS_DisplayInit(display), 0u) << ErrorLog::All();
    u32 width = 0;
    QVS_DisplayParameterGet(display, QVS_DISP_WIDTH, &width);
    EXPECT_EQ(width, GetParam().width);
    EXPECT_EQ(QVS_DisplayDestroy(&display), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, DisplayGeometry,
    ::testing::Values(WidthRow{"640x480x16", 0xC0020701u, 1004}, WidthRow{"640x480x24", 0xC0020701u, 1008},
                      WidthRow{"640x480x32", 0xC0020701u, 1002}, WidthRow{"640x480x32", 0xC0020703u, 252},
                      WidthRow{"640x480x16", 0xC0020703u, 252}, WidthRow{"640x480x16", 0xC0020702u, 504}),
    [](const auto& info) { return std::string(info.param.mode).substr(8) + "_" + std::to_string(info.param.width); });

} // namespace
