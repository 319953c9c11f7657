// Cameras that are not driven frame by frame: a camera that sends a frame
// for each software exposure the application asks for, and one that runs
// free at its frame rate.
#include "e2e_fixture.h"

namespace e2e {
namespace {

using qvl::sim::CameraTiming;

class CameraTimingTest : public EndToEnd { };

TEST_F(CameraTimingTest, EachSoftwareExposureBringsOneFrame)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    qvl::sim::CameraConfig triggered = s.camera;
    triggered.timing = CameraTiming::Triggered;
    ASSERT_TRUE(Dma().Configure(0, triggered));
    r.firstFrame = Dma().CameraOf(0).FramesSent();
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    for (u32 n = 1; n <= 2 * s.ring; ++n) {
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_EXPOSE, nullptr), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(r.AwaitBuffers(n)) << n;
        EXPECT_EQ(Dma().CameraOf(0).FramesSent(), r.firstFrame + n); // one frame per exposure
    }
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

TEST_F(CameraTimingTest, AFreeRunningCameraKeepsTheRingTurning)
{
    Scene s;
    Recorder& r = NewRecorder();
    r.followCounter = true; // the camera ran before the start: numbers begin anywhere
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    qvl::sim::CameraConfig running = s.camera;
    running.timing = CameraTiming::FreeRun;
    running.framesPerSecond = 200;
    ASSERT_TRUE(Dma().Configure(0, running));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(r.AwaitBuffers(10 * s.ring)) << ErrorLog::All();
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    // Every frame delivered was whole and newer than the one before.
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

} // namespace
} // namespace e2e
