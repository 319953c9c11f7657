// Copy buffers of the CoaXPress build: built with the ring in the mode the
// channel's QVL_ACQ_BLOCKING gives, locked for DMA in place of the capture
// buffers, unlocked and locked again, and refused for physical caller
// buffers; the states a record goes through as the client fetches and
// hands it back.
#include "copy_fixture.h"

namespace copytest {
namespace {

class CopyBuffers : public CopyBoard { };

TEST_F(CopyBuffers, TheRingIsBuiltInTheModeOfQvlAcqBlocking)
{
    struct Case {
        u32 blocking;
        u32 mode;
    } cases[] = {{QVL_ENABLE, QVL_ENABLE}, {QVL_DISABLE, QVL_DISABLE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocking);
        ASSERT_NO_FATAL_FAILURE(Configure(3, c.blocking));
        for (QvkBuffInfo* b = chan_->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) {
            SCOPED_TRACE(Number(b));
            EXPECT_EQ(b->dwCopyMode, c.mode);
            ASSERT_NE(b->psCopy[0], nullptr) << "the CoaXPress build gives every sub-buffer a copy descriptor";
            EXPECT_EQ(b->fLocked[0], 1u);
            const bool copy = c.mode == QVL_ENABLE;
            EXPECT_EQ(Locked(b->psCopy[0]), copy) << "what the engine writes is locked, nothing else";
            EXPECT_EQ(Locked(b->psImage[0]), !copy);
            if (copy) {
                EXPECT_EQ(b->psCopy[0]->dwLength, b->psImage[0]->dwLength);
                EXPECT_EQ(b->psCopy[0]->qwAddress % QVK_IMAGE_ALIGN, 0u);
                EXPECT_NE(b->psCopy[0]->qwAddress, b->psImage[0]->qwAddress);
            }
        }
    }
}

TEST_F(CopyBuffers, TheModeStaysWithTheRingUntilItIsBuiltAgain)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    QvkBuffInfo* first = chan_->psQvkBufferFirst;
    ASSERT_EQ(Set(QVL_ACQ_BLOCKING, QVL_DISABLE), QVL_OK);
    EXPECT_EQ(chan_->psQvkBufferFirst->dwCopyMode, u32{QVL_ENABLE}) << "a set without apply changes no ring";
    // The completion still goes by the ring's mode: it is copied.
    ASSERT_NO_FATAL_FAILURE(Run());
    const u32 frame = Frame();
    EXPECT_EQ(Counter(At(first->psImage[0])), frame);
    EXPECT_EQ(delivered_.BufferReady(), 1u);
    // The apply builds the ring again, in the new mode.
    EXPECT_TRUE(QVK_CopyModeChanged(chan_)) << "the apply's reason to build the ring again";
    ASSERT_EQ(Rebuild(), QVL_OK) << Last();
    EXPECT_FALSE(QVK_CopyModeChanged(chan_));
    for (QvkBuffInfo* b = chan_->psQvkBufferFirst; b != nullptr; b = b->psBuffNext)
        EXPECT_EQ(b->dwCopyMode, u32{QVL_DISABLE});
}

TEST_F(CopyBuffers, UnlockTakesTheCopyBuffersAndTheNextBuildLocksThemAgain)
{
    ASSERT_NO_FATAL_FAILURE(Configure(3, QVL_ENABLE));
    QvkBuffInfo* second = Record(2);
    void* address = At(second->psImage[0]);
    ASSERT_EQ(Acquire(QVL_UNLOCK, address), QVL_OK) << Last();
    EXPECT_EQ(second->fLocked[0], 0u);
    EXPECT_FALSE(Locked(second->psCopy[0]));
    EXPECT_NE(second->psCopy[0]->qwAddress, 0u) << "unlocked, not freed";
    EXPECT_TRUE(Locked(Record(1)->psCopy[0])) << "only the record asked for";
    // An address that is no capture buffer's (a copy buffer's included)
    // changes nothing.
    ASSERT_EQ(Acquire(QVL_UNLOCK, At(Record(1)->psCopy[0])), QVL_OK);
    EXPECT_TRUE(Locked(Record(1)->psCopy[0]));
    ASSERT_EQ(Acquire(QVL_UNLOCK), QVL_OK) << Last();
    for (QvkBuffInfo* b = chan_->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) {
        EXPECT_EQ(b->fLocked[0], 0u);
        EXPECT_FALSE(Locked(b->psCopy[0]));
    }
    // The next apply builds the unlocked library ring again, copy buffers locked.
    EXPECT_FALSE(QVK_BufferRingLocked(chan_->psQvkBufferFirst)) << "the apply's reason to build the ring again";
    ASSERT_EQ(Rebuild(), QVL_OK) << Last();
    for (QvkBuffInfo* b = chan_->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) {
        EXPECT_EQ(b->fLocked[0], 1u);
        EXPECT_TRUE(Locked(b->psCopy[0]));
    }
}

TEST_F(CopyBuffers, UnlockedRecordsLockTheirCopyBuffersAgainOnInit)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    QvkBuffInfo* b = Record(1);
    const uint64_t copyAddress = b->psCopy[0]->qwAddress;
    ASSERT_EQ(Acquire(QVL_UNLOCK), QVL_OK) << Last();
    ASSERT_EQ(QVK_BufferInit(chan_->psQvdBoard->dwDevice, b, chan_->psErrInfo), QVL_OK) << Last();
    EXPECT_EQ(b->fLocked[0], 1u);
    EXPECT_TRUE(Locked(b->psCopy[0]));
    EXPECT_FALSE(Locked(b->psImage[0]));
    EXPECT_EQ(b->psCopy[0]->qwAddress, copyAddress) << "the same copy buffer";
    EXPECT_EQ(b->psImage[0]->fNotOwned, 0u) << "its capture buffer is still the library's to free";
}

TEST_F(CopyBuffers, CallerBuffersByVirtualAddressGetCopyBuffersOfTheirOwn)
{
    ASSERT_NO_FATAL_FAILURE(UseCallerBuffers(2));
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    for (u32 n = 1; n <= 2; ++n) {
        QvkBuffInfo* b = Record(n);
        EXPECT_EQ(b->psImage[0]->qwAddress, reinterpret_cast<uintptr_t>(callerMemory_[n - 1].data()));
        EXPECT_FALSE(Locked(b->psImage[0])) << "the caller's memory is never locked in copy mode";
        EXPECT_TRUE(Locked(b->psCopy[0]));
    }
}

TEST_F(CopyBuffers, PhysicalCallerBuffersAreRefusedInCopyMode)
{
    // Each buffer's scatter list: {address, length} pairs ending with {0, 0}.
    u32 pairs[2][4] = {{0x10000000u, kFrameBytes, 0, 0}, {0x10001000u, kFrameBytes, 0, 0}};
    tQvlBufferEntry entries[] = {{pairs[0], nullptr}, {pairs[1], nullptr}, {nullptr, nullptr}};
    ASSERT_NO_FATAL_FAILURE(Geometry(2, QVL_ENABLE));
    ASSERT_EQ(Set(QVL_DST_PTR_TYPE, QVL_DST_PTR_USER_PHYS), QVL_OK);
    ASSERT_EQ(Table()->pfnParameterSet(handle_, QVL_DST_PTRS_PHYS, entries), QVL_OK) << Last();
    Log(L_HW_DST_LINE_LENGTH) = kWidth;
    Log(L_BUF_DST_YLENGTH) = kLines;
    EXPECT_EQ(Rebuild(), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_TRUE(Family2Log::Has("cannot be captured in copy mode")) << Last();
    // Without copy mode the DMA programs go to the caller's lists.
    Family2Log::Messages().clear();
    Log(L_ACQ_BLOCKING) = QVL_DISABLE;
    EXPECT_EQ(Rebuild(), QVL_OK) << Last();
    ASSERT_NE(chan_->psQvkBufferFirst, nullptr);
    EXPECT_EQ(chan_->psQvkBufferFirst->fPhysical, 1u);
    ASSERT_NE(chan_->psQvkBufferFirst->psImage[0]->psSgList, nullptr);
    EXPECT_EQ(chan_->psQvkBufferFirst->psImage[0]->psSgList->asEntry[0].qwPhysAddress, 0x10000000u);
}

// ---- states ---------------------------------------------------------------

struct StateCase {
    u32 before;
    u32 afterRelease;
    u32 afterGet;
    bool postProcessed; // the hand-out counts the frame as new
};

// Copy mode's record states (1 created, 2 filled, 3 handed out, 4 handed
// back after a hand-out, 5 handed back unseen, 6 stale) under the client's
// hand-back and hand-out.
constexpr StateCase kStates[] = {
    {QVK_POST_CREATED, QVK_POST_CREATED, QVK_POST_STALE, false},
    {QVK_POST_FILLED, QVK_POST_SKIPPED, QVK_POST_DONE, true},
    {QVK_POST_DONE, QVK_POST_RELEASED, QVK_POST_DONE, false},
    {QVK_POST_RELEASED, QVK_POST_RELEASED, QVK_POST_STALE, false},
    {QVK_POST_SKIPPED, QVK_POST_SKIPPED, QVK_POST_DONE, true},
    {QVK_POST_STALE, QVK_POST_RELEASED, QVK_POST_STALE, false},
};

TEST_F(CopyBuffers, ReleaseAndGetMoveTheStatesOfTheRecordAtTheReadPointer)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    QvkBuffInfo* b = Record(1);
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.before);
        chan_->psQvkBufferNext = b;
        b->dwPostState = c.before;
        ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK) << Last();
        EXPECT_EQ(b->dwPostState, c.afterRelease);
        EXPECT_EQ(chan_->psQvkBufferNext, Record(2));
        chan_->psQvkBufferNext = b;
        b->dwPostState = c.before;
        b->dwStepDone[0] = 0;
        tQvlBufferEntry entry = Get();
        EXPECT_EQ(entry.pAddress, At(b->psImage[0]));
        EXPECT_EQ(b->dwPostState, c.afterGet);
        EXPECT_EQ(chan_->psQvkBufferNext, b) << "a hand-out does not move the read pointer";
    }
}

TEST_F(CopyBuffers, ARecordHandedOutAgainWithNoNewFrameIsStaleAndHeld)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    const u32 frame = Frame();
    auto* first = static_cast<u8*>(Get().pAddress);
    EXPECT_EQ(Counter(first), frame);
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK) << "record 2, never filled";
    // The read pointer is back at record 1, which holds no new frame.
    EXPECT_EQ(Get().pAddress, first);
    EXPECT_EQ(Record(1)->dwPostState, QVK_POST_STALE);
    // Held while stale: the completion that reaches it is dropped.
    EXPECT_EQ(Number(chan_->psQvkBufferFill), 2u);
    const u32 second = Frame();
    Frame();
    EXPECT_EQ(Counter(first), frame);
    EXPECT_EQ(delivered_.BufferReady(), 2u) << "the first frame and the one in record 2";
    // Handed back, it takes the next frame that reaches it.
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    EXPECT_EQ(Record(1)->dwPostState, QVK_POST_RELEASED);
    EXPECT_EQ(Counter(Get().pAddress), second) << "record 2 comes next";
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    Frame(); // into record 2
    const u32 next = Frame();
    EXPECT_EQ(Counter(first), next);
}

} // namespace
} // namespace copytest
