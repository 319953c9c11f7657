// Multi-tap cameras through the core library: the camera sends each line
// as its taps deliver it, the board captures the taps side by side, and the
// frame the client gets is the camera's image, as a one-tap camera's.
#include "e2e_fixture.h"

#include <string>

namespace e2e {
namespace {

using qvl::sim::CameraTapDirection;
using qvl::sim::CameraTapLayout;

struct TapCase {
    u32 taps;
    CameraTapLayout layout;
    CameraTapDirection direction;
    bool descending;
};

std::string Describe(const TapCase& c)
{
    static const char* kDirections[] = {"left to right", "right to left", "converging", "diverging"};
    return std::to_string(c.taps) + " taps " + (c.layout == CameraTapLayout::Offset ? "offset" : "offset 2") + ", " +
           kDirections[static_cast<int>(c.direction)] + (c.descending ? ", descending" : ", ascending");
}

class Taps : public EndToEnd {
protected:
    // Opens channel A for a mono camera of the case's taps, the channel set
    // for the same taps, and streams two frames into the recorder.
    void StreamTaps(const TapCase& c)
    {
        Scene s;
        s.camera.taps = c.taps;
        s.camera.tapLayout = c.layout;
        s.camera.tapDirection = c.direction;
        s.camera.tapsDescending = c.descending;
        Recorder& r = NewRecorder();
        ASSERT_EQ(Open(0, &r.camera), QVL_OK) << ErrorLog::All();
        const std::pair<eParam, u32> taps[] = {
            {QVL_CAM_HTAP_NUM, c.taps},
            {QVL_CAM_HTAP_TYPE, c.layout == CameraTapLayout::Offset ? 0xC0021402u : 0xC0021404u},
            {QVL_CAM_HTAP_DIR, 0xC0021301u + static_cast<u32>(c.direction)},
            {QVL_CAM_HTAP_ORDER, c.descending ? 0xC0027C02u : 0xC0027C01u},
        };
        for (const auto& [param, value] : taps) ASSERT_EQ(Set(r.camera, param, value), QVL_OK) << std::hex << param;
        ASSERT_EQ(Configure(r.camera, 0, s), QVL_OK) << ErrorLog::All();
        r.setup = s;
        r.stride = Get(r.camera, QVL_BUF_DST_XLENGTH);
        r.firstFrame = Dma().CameraOf(0).FramesSent();
        ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(Stream(r, 2)) << ErrorLog::All();
        const std::vector<std::string> problems = r.Problems();
        EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
    }
    // Closes the cameras of a case, whatever became of it.
    void CloseAll()
    {
        for (hQvl& camera : cameras_) {
            QVL_Acquire(camera, QVL_ABORT, nullptr);
            QVL_Close(&camera);
            QVL_Destroy(&camera);
        }
        cameras_.clear();
    }
};

TEST_F(Taps, FourTapCamerasDeliverTheOneTapFrame)
{
    const CameraTapLayout offset = CameraTapLayout::Offset, offset2 = CameraTapLayout::Offset2;
    const TapCase cases[] = {
        {4, offset, CameraTapDirection::LeftRight, false},  {4, offset, CameraTapDirection::LeftRight, true},
        {4, offset, CameraTapDirection::Converging, false}, {4, offset, CameraTapDirection::Converging, true},
        {4, offset, CameraTapDirection::Diverging, false},  {4, offset, CameraTapDirection::Diverging, true},
        {4, offset2, CameraTapDirection::LeftRight, false}, {4, offset2, CameraTapDirection::Converging, false},
        {4, offset2, CameraTapDirection::Diverging, false},
        {4, offset, CameraTapDirection::RightLeft, false},  {4, offset, CameraTapDirection::RightLeft, true},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(Describe(c));
        StreamTaps(c);
        CloseAll();
    }
}

} // namespace
} // namespace e2e
