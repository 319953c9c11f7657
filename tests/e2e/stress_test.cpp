// Ten thousand frames through a ring of four buffers: every frame reaches
// the client once, in order and whole, and the machine sees no fault.
#include "e2e_fixture.h"

namespace e2e {
namespace {

class Stress : public EndToEnd { };

TEST_F(Stress, TenThousandFramesThroughARingOfFour)
{
    constexpr u32 kFrames = 10000;
    Scene s;
    s.camera = {128, 24, 8, qvl::sim::CameraColour::Mono};
    s.ring = 4;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, kFrames)) << "stalled after " << r.Buffers() << " frames\n" << ErrorLog::All();
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    ExpectEveryFrameOnceRoundTheRing(r, kFrames, s.ring);
}

} // namespace
} // namespace e2e
