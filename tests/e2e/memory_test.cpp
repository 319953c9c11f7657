// A ring of the library's buffers against the machine's physical memory: one
// larger than the memory is refused at once, before any of it is allocated
// or locked, with the status of a failed allocation; one that fits streams.
#include "e2e_fixture.h"
#include "sim_boot.h"

namespace e2e {
namespace {

class Memory : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        machine_.reset();
        ASSERT_TRUE(qvltest::Booted(std::string("[machine]\nmemory = 256 MiB\n") + kMachine));
        machine_ = qvl::sim::Current();
    }
};

TEST_F(Memory, ARingLargerThanTheMachineIsRefusedAtOnceAndOneThatFitsStreams)
{
    Scene s;
    s.camera = {2048, 2048, 8, qvl::sim::CameraColour::Mono}; // 4 MiB a frame
    s.ring = 64;                                              // the machine's 256 MiB
    Recorder& r = NewRecorder();
    ASSERT_EQ(Open(0, &r.camera), QVL_OK) << ErrorLog::All();
    const size_t locked = machine_->Memory().LockedPageCount();
    EXPECT_EQ(Configure(r.camera, 0, s), QVL_ERR_MALLOC_FAILED);
    EXPECT_NE(ErrorLog::All().find("A ring of 64 buffers of 4194304 bytes (256 MiB) is larger than the available "
                                   "physical memory"),
              std::string::npos)
        << ErrorLog::All();
    EXPECT_EQ(machine_->Memory().LockedPageCount(), locked) << "nothing of the ring was locked";

    ErrorLog::Clear();
    s.ring = 8;
    ASSERT_EQ(Configure(r.camera, 0, s), QVL_OK) << ErrorLog::All();
    EXPECT_GT(machine_->Memory().LockedPageCount(), locked + 8 * (4u << 20) / qvl::sim::kPageSize - 1);
    r.setup = s;
    r.stride = Get(r.camera, QVL_BUF_DST_XLENGTH);
    r.firstFrame = Dma().CameraOf(0).FramesSent();
    ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, s.ring + 1)) << ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

} // namespace
} // namespace e2e
