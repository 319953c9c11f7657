// Releasing a camera handle whose channel holds a running ring: the ring's
// buffers are unlocked while the device is still open, so that every
// unlock reaches the driver and every scatter-gather list is given back.
#include "acquire_fixture.h"

namespace {

using qvl::sim::BoardDma;

class AcquireRelease : public AcquireBoard, public ::testing::WithParamInterface<bool> {
protected:
    // What the channel reported to the application's error handler.
    static std::vector<std::string>& Reports()
    {
        static std::vector<std::string> reports;
        return reports;
    }
    static void Record(const char* function, eStat code, const char* message)
    {
        Reports().push_back(std::string(function != nullptr ? function : "") + " (" + std::to_string(code) +
                            "): " + (message != nullptr ? message : ""));
    }
};

// The parameter: caller memory inside a region the caller locked, or
// library buffers.
TEST_P(AcquireRelease, TheRingIsUnlockedBeforeTheDeviceCloses)
{
    const bool inRegion = GetParam();
    RingShape shape;
    size_t bytes = size_t(shape.count) * shape.width * shape.lines;
    tQvlUserBuffer region{Memory(bytes), bytes};
    if (inRegion) {
        ASSERT_EQ(Acquire(QVL_USER_LOCK, &region), QVL_OK) << LastError();
    }
    QvkBuffInfo* first = BuildRing(shape, inRegion ? static_cast<u8*>(region.pAddress) : nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->psImage[0]->fRegion, inRegion ? 1u : 0u);
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    ASSERT_EQ(dma->PushFrame(0), BoardDma::FrameOutcome::Completed);
    EXPECT_GT(machine->Memory().LockedPageCount(), 0u);

    Reports().clear();
    chan->psErrInfo->pfnUserHandler = Record;
    ASSERT_EQ(QVD_CameraRelease(&handle), QVL_OK);
    EXPECT_TRUE(Reports().empty()) << Reports().size() << " reports, the first: " << Reports().front();
    EXPECT_EQ(machine->Memory().LockedPageCount(), 0u);
    EXPECT_EQ(machine->Memory().FaultCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rings, AcquireRelease, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "caller_region" : "library"; });

} // namespace
