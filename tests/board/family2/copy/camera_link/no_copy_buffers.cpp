// The Camera Link build has no copy buffers: whatever QVL_ACQ_BLOCKING
// says, its rings are captured into directly.
#include "copy_fixture.h"

namespace copytest {
namespace {

constexpr u32 kOak = 0xC0015009u;

class CameraLinkBuild : public CopyBoard {
protected:
    std::string Machine() override { return Family2Machine({"TW-KST-OAK-2PE8"}); }
    u32 BoardType() override { return kOak; }
};

TEST_F(CameraLinkBuild, RingsAreCapturedIntoDirectlyWhateverTheBlockingMode)
{
    EXPECT_FALSE(QVK_CopyBuffersBuilt());
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    for (QvkBuffInfo* b = chan_->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) {
        EXPECT_EQ(b->dwCopyMode, u32{QVL_DISABLE});
        EXPECT_EQ(b->psCopy[0], nullptr);
        EXPECT_TRUE(Locked(b->psImage[0]));
    }
    EXPECT_FALSE(QVK_CopyModeChanged(chan_));
}

} // namespace
} // namespace copytest
