// The simulated camera's tap layouts against the routines that put taps in
// place: the line a multi-tap camera sends, captured side by side (a
// descending camera's clocks turned round by the board's tap order) and
// reworked as post-processing does for its settings, is the image's line.
#include "buffers.h"

#include <algorithm>

#include "sim/camera.h"

namespace {

using qvl::sim::Camera;
using qvl::sim::CameraConfig;
using qvl::sim::CameraTapDirection;
using qvl::sim::CameraTapLayout;

// Post-processing's work for the camera's taps: two taps in one routine
// that knows every direction; four taps laid out left to right, then the
// line or the half that runs backwards mirrored.
void PutTapsInPlace(TestBuffer& b, const CameraConfig& c, u32 width)
{
    std::vector<uint8_t> scratch(width);
    const u32 direction = 0xC0021301u + static_cast<u32>(c.tapDirection);
    if (c.taps == 2) {
        ASSERT_EQ(QVK_2HLin_To_2HOff_Buffer(&b.record, b.Data(), 0, width, 0, 1, scratch.data(), 0xC0021402u, direction,
                                            0, kNoInfo),
                  QVL_OK);
        return;
    }
    const u32 type = c.tapLayout == CameraTapLayout::Offset ? 0xC0021402u : 0xC0021404u;
    ASSERT_EQ(QVK_4HLin_To_4HOff_Buffer(&b.record, b.Data(), 0, width, 0, 1, scratch.data(), type, 0, kNoInfo), QVL_OK);
    const u32 half = width / 2;
    switch (c.tapDirection) {
    case CameraTapDirection::RightLeft:
        ASSERT_EQ(QVK_HFlipBuffer(&b.record, b.Data(), 0, width, 0, 1, kNoInfo), QVL_OK);
        break;
    case CameraTapDirection::Converging:
        ASSERT_EQ(QVK_HFlipBuffer(&b.record, b.Data(), half, half, 0, 1, kNoInfo), QVL_OK);
        break;
    case CameraTapDirection::Diverging:
        ASSERT_EQ(QVK_HFlipBuffer(&b.record, b.Data(), 0, half, 0, 1, kNoInfo), QVL_OK);
        break;
    default:
        break;
    }
}

TEST(CameraTaps, TheSentLinePutInPlaceIsTheImagesLine)
{
    using D = CameraTapDirection;
    const u32 width = 16, y = 1; // line 1: no frame counter
    std::vector<CameraConfig> cases;
    auto add = [&](u32 taps, CameraTapLayout layout, D direction, bool descending) {
        CameraConfig& c = cases.emplace_back();
        c.width = width, c.height = 2;
        c.taps = taps, c.tapLayout = layout, c.tapDirection = direction, c.tapsDescending = descending;
    };
    for (u32 taps : {2u, 4u})
        for (D d : {D::LeftRight, D::RightLeft, D::Converging, D::Diverging})
            for (bool descending : {false, true}) add(taps, CameraTapLayout::Offset, d, descending);
    for (D d : {D::LeftRight, D::Converging, D::Diverging}) add(4, CameraTapLayout::Offset2, d, false);
    for (const CameraConfig& c : cases) {
        SCOPED_TRACE(testing::Message() << c.taps << " taps, layout " << static_cast<int>(c.tapLayout) << ", direction "
                                        << static_cast<int>(c.tapDirection)
                                        << (c.tapsDescending ? ", descending" : ""));
        Camera camera(c);
        const auto& frame = camera.NextLines();
        TestBuffer b(width, 1, 8);
        std::copy(frame.lines[y], frame.lines[y] + width, b.Line(0));
        if (c.tapsDescending)
            for (u32 x = 0; x < width; x += c.taps) std::reverse(b.Line(0) + x, b.Line(0) + x + c.taps);
        ASSERT_NO_FATAL_FAILURE(PutTapsInPlace(b, c, width));
        for (u32 x = 0; x < width; ++x) EXPECT_EQ(b.Line(0)[x], Camera::PatternSample(c, x, y, 0, 0)) << x;
    }
}

} // namespace
