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

struct TapCase {
    u32 taps;
    CameraTapLayout layout;
    CameraTapDirection direction;
    bool descending;
};

// Post-processing's work for the camera's taps: two taps in one routine
// that knows every direction; four taps laid out left to right, then the
// line or the half that runs backwards mirrored.
void PutTapsInPlace(TestBuffer& b, const TapCase& c, u32 width)
{
    std::vector<uint8_t> scratch(width);
    const u32 direction = 0xC0021301u + static_cast<u32>(c.direction);
    if (c.taps == 2) {
        ASSERT_EQ(QVK_2HLin_To_2HOff_Buffer(&b.record, b.Data(), 0, width, 0, 1, scratch.data(), 0xC0021402u,
                                            direction, 0, kNoInfo),
                  QVL_OK);
        return;
    }
    const u32 type = c.layout == CameraTapLayout::Offset ? 0xC0021402u : 0xC0021404u;
    ASSERT_EQ(QVK_4HLin_To_4HOff_Buffer(&b.record, b.Data(), 0, width, 0, 1, scratch.data(), type, 0, kNoInfo), QVL_OK);
    const u32 half = width / 2;
    switch (c.direction) {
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
    const CameraTapLayout offset = CameraTapLayout::Offset, offset2 = CameraTapLayout::Offset2;
    std::vector<TapCase> cases;
    for (u32 taps : {2u, 4u})
        for (D d : {D::LeftRight, D::RightLeft, D::Converging, D::Diverging})
            for (bool descending : {false, true}) cases.push_back({taps, offset, d, descending});
    for (D d : {D::LeftRight, D::Converging, D::Diverging}) cases.push_back({4, offset2, d, false});
    const u32 width = 16, y = 1; // line 1: no frame counter
    for (const TapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.taps << " taps, layout " << static_cast<int>(c.layout) << ", direction "
                                        << static_cast<int>(c.direction) << (c.descending ? ", descending" : ""));
        CameraConfig config;
        config.width = width, config.height = 2;
        config.taps = c.taps, config.tapLayout = c.layout, config.tapDirection = c.direction;
        config.tapsDescending = c.descending;
        Camera camera(config);
        const auto& frame = camera.NextLines();
        TestBuffer b(width, 1, 8);
        std::copy(frame.lines[y], frame.lines[y] + width, b.Line(0));
        if (c.descending)
            for (u32 x = 0; x < width; x += c.taps) std::reverse(b.Line(0) + x, b.Line(0) + x + c.taps);
        ASSERT_NO_FATAL_FAILURE(PutTapsInPlace(b, c, width));
        for (u32 x = 0; x < width; ++x) EXPECT_EQ(b.Line(0)[x], Camera::PatternSample(config, x, y, 0, 0)) << x;
    }
}

} // namespace
