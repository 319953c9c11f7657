// The LUT page during Live: a curve moved on the page reaches the picture
// the display shows, through the board's look-up table.
#include "live_fixture.h"

#include "page_lut.h"

#include <algorithm>
#include <string>

namespace paneltest {
namespace {

// The first difference of line 1 of the display (clear of the frame
// counter's pixels) from level(camera sample) for frame f, or "".
std::string LineDifference(HWND display, u32 f, u32 (*level)(u32 sample))
{
    qvl::gdi::Picture const p = uitest::capture(display, uitest::Capture::Alone);
    for (int x = 0; x < 64 && x < p.width; ++x) {
        u32 const want = level((u32(x) + 3 + f) & 0xFF);
        if (p.At(x, 1).r != want)
            return "pixel " + std::to_string(x) + ": " + std::to_string(p.At(x, 1).r) + " instead of " +
                   std::to_string(want);
    }
    return {};
}

TEST_F(Live, TheLutPagesBrightnessLiftsTheLivePicture)
{
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    ASSERT_NE(PageNamed("LUT"), nullptr);
    ASSERT_TRUE(uitest::selectTab(Sheet(), "LUT"));
    uitest::pump();
    Press(kLive);
    u32 f = Dma().CameraOf(0).FramesSent();
    SendAndShow();
    EXPECT_EQ(LineDifference(DisplayWindow(), f, [](u32 s) { return s; }), "") << "the neutral curve";

    // Brightness 100 to 164: eight page steps, each a restart of Live.
    HWND const bar = Control(kQvwLutComponents[0].brightnessBar);
    uitest::scroll(bar, SB_CTL, SB_PAGERIGHT, 8);
    uitest::pump();
    ASSERT_EQ(uitest::scrollInfo(bar, SB_CTL).nPos, 164);
    f = Dma().CameraOf(0).FramesSent();
    SendAndShow();
    EXPECT_EQ(LineDifference(DisplayWindow(), f, [](u32 s) { return std::min(s + 64, 255u); }), "")
        << "64 levels brighter, held at white";
    EXPECT_EQ(QvlMessageBoxCount(), 0u) << LastBox();
    EXPECT_TRUE(reports.empty()) << reports.front().message;
}

} // namespace
} // namespace paneltest
