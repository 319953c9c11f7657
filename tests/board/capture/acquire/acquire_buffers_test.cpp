// Handing capture buffers out and taking them back: the read pointer's
// walk round the ring, frames in ring order, caller memory, merged
// hand-outs, unlocking, and caller regions locked for DMA.
#include "acquire_fixture.h"

#include "base/value_words.h"
#include "postproc/postproc.h"

namespace {

using qvl::sim::BoardDma;

class Buffers : public AcquireBoard {
protected:
    tQvlBufferEntry Get()
    {
        tQvlBufferEntry entry{};
        EXPECT_EQ(Acquire(QVL_BUFFER_GET, &entry), QVL_OK) << LastError();
        return entry;
    }
    static void* Address(const QvkBuffInfo* b) { return reinterpret_cast<void*>(b->psImage[0]->qwAddress); }
};

TEST_F(Buffers, FramesAreHandedOutInRingOrderAndReleasedLastToFirst)
{
    QvkBuffInfo* first = BuildRing({});
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dma->PushFrame(0), BoardDma::FrameOutcome::Completed);
    for (u32 n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        QvkBuffInfo* expected = Nth(first, n % 3);
        tQvlBufferEntry entry = Get();
        EXPECT_EQ(entry.pAddress, Address(expected));
        EXPECT_EQ(entry.pContext, reinterpret_cast<void*>(uintptr_t{n % 3 + 1})); // the buffer number
        if (n < 3) {
            EXPECT_EQ(FrameIn(expected), n);
        }
        // A second get without a release hands out the same buffer.
        tQvlBufferEntry again = Get();
        EXPECT_EQ(again.pAddress, entry.pAddress);
        regs->ClearWrites();
        ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK) << LastError();
        auto strobes = ValuesWritten(0x280008);
        ASSERT_EQ(strobes.size(), 1u);
        EXPECT_EQ(strobes[0] & 0x8u, 0x8u);
    }
    EXPECT_EQ(chan->psQvkBufferNext, first->psBuffNext); // last -> first, then on
    EXPECT_TRUE(dma->Faults().empty());
    EXPECT_EQ(machine->Memory().FaultCount(), 0u);
}

TEST_F(Buffers, AHandOutFlushesAndFinishesEachFillOnce)
{
    QvkBuffInfo* first = BuildRing({});
    ASSERT_EQ(Acquire(QVL_START), QVL_OK);
    first->dwPostState = QVK_POST_FILLED; // as the event handling leaves a completed buffer
    first->fFlushed = 0;
    Get();
    EXPECT_EQ(first->fFlushed, 1u);
    EXPECT_EQ(first->dwPostState, QVK_POST_DONE);
    Get();
    EXPECT_EQ(first->dwPostState, QVK_POST_DONE);
}

// A fill whose post-processing fails is handed out with the failure, not
// with success, and stays unfinished: its next hand-out tries again.
TEST_F(Buffers, AFailedPostProcessingIsReportedAndTriedAgain)
{
    QvkBuffInfo* first = BuildRing({});
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    first->dwPostState = QVK_POST_FILLED; // as the event handling leaves a completed buffer
    // Two linear taps to reorder in a direction the reordering does not know.
    u32* log = Set(chan).adwLog;
    log[L_HW_HTAP_NUM] = 2;
    log[L_HW_HTAP_TYPE] = QVL_CAM_HTAP_LINEAR;
    log[L_CAM_HTAP_TYPE] = QVD_HTAP_REORDER;
    log[L_CAM_HTAP_DIR] = 0xC0021309u;
    tQvlBufferEntry entry{};
    EXPECT_EQ(Acquire(QVL_BUFFER_GET, &entry), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError().find("Unrecognised QVL_CAM_HTAP_DIR"), std::string::npos) << LastError();
    EXPECT_EQ(entry.pAddress, Address(first)) << "handed out with the failure";
    EXPECT_EQ(first->dwPostState, QVK_POST_FILLED);
    u32 status = 0;
    EXPECT_EQ(QVD_ParameterGet(handle, QVL_STATUS, &status), QVL_OK);
    EXPECT_NE(status, 0xC0025F01u) << "the acquisition goes on";
    log[L_CAM_HTAP_DIR] = QVD_HTAP_LEFT_RIGHT;
    entry = Get();
    EXPECT_EQ(entry.pAddress, Address(first));
    EXPECT_EQ(first->dwPostState, QVK_POST_DONE);
    EXPECT_EQ(first->dwStepDone[QVK_STEP_TAPS2], 1u);
}

TEST_F(Buffers, CallerMemoryIsHandedOutAsTheCallersEntries)
{
    RingShape shape;
    u8* caller = Memory(size_t(shape.count) * shape.width * shape.lines);
    QvkBuffInfo* first = BuildRing(shape, caller);
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    ASSERT_EQ(dma->PushFrame(0), BoardDma::FrameOutcome::Completed);
    tQvlBufferEntry entry = Get();
    EXPECT_EQ(entry.pAddress, caller);
    EXPECT_EQ(entry.pContext, reinterpret_cast<void*>(uintptr_t{100}));
    EXPECT_EQ(FrameIn(first), 0u);
    // An entry that lost its address is refused.
    tQvlBufferEntry* kept = first->psUserEntry[0]; // the channel's copy of the list
    ASSERT_NE(kept, nullptr);
    kept->pAddress = nullptr;
    tQvlBufferEntry out{};
    EXPECT_EQ(Acquire(QVL_BUFFER_GET, &out), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("Next QVK User Buffer Virtual Address pointer not set"));
    first->psUserEntry[0] = nullptr;
    EXPECT_EQ(Acquire(QVL_BUFFER_GET, &out), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("Next QVK User Buffer pointer not set"));
    kept->pAddress = caller;
    first->psUserEntry[0] = kept;
}

TEST_F(Buffers, HandOutsAreRefusedWithoutAValidRing)
{
    tQvlBufferEntry entry{};
    tQvlBufferEntry* merged = nullptr;
    EXPECT_EQ(Acquire(QVL_BUFFER_GET, nullptr), QVL_ERR_BAD_PARAMETER);
    EXPECT_TRUE(Reported("QVL_BUFFER_GET : Invalid pointer for returning image buffer"));
    EXPECT_EQ(Acquire(QVL_BUFFER_GET_MERGED, nullptr), QVL_ERR_BAD_PARAMETER);
    EXPECT_TRUE(Reported("QVL_BUFFER_GET_MERGED : Invalid pointer for returning image buffers"));
    BuildRing({});
    EXPECT_EQ(Acquire(QVL_BUFFER_GET, &entry), QVL_ERR_INTERNAL); // not started yet
    EXPECT_TRUE(Reported("QVL_BUFFER_GET: QVK Buffer is no longer valid"));
    EXPECT_EQ(Acquire(QVL_BUFFER_GET_MERGED, &merged), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("QVL_BUFFER_GET: QVK Buffer is no longer valid"));
    EXPECT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("NULL psQvkBufferNext structure pointer"));
    // A ring rebuild invalidates the buffers handed out before it.
    ASSERT_EQ(Acquire(QVL_START), QVL_OK);
    chan->fBuffersValid = 0;
    EXPECT_EQ(Acquire(QVL_BUFFER_GET, &entry), QVL_ERR_INTERNAL);
    // ... and the refusal aborted the running acquisition.
    EXPECT_FALSE(dma->Running(0));
}

TEST_F(Buffers, MergedHandOutEndsWithANullEntry)
{
    QvkBuffInfo* first = BuildRing({});
    ASSERT_EQ(Acquire(QVL_START), QVL_OK);
    tQvlBufferEntry* merged = nullptr;
    ASSERT_EQ(Acquire(QVL_BUFFER_GET_MERGED, &merged), QVL_OK) << LastError();
    ASSERT_EQ(merged, chan->asMergedEntries);
    EXPECT_EQ(merged[0].pAddress, Address(first));
    EXPECT_EQ(merged[1].pAddress, nullptr);
    EXPECT_EQ(merged[1].pContext, nullptr);
    // One sub-buffer per tap: a buffer of one sub-buffer cannot serve two taps.
    ASSERT_EQ(SetValue(QVL_CAM_HTAP_TYPE, 0xC0021405), QVL_OK);
    ASSERT_EQ(SetValue(QVL_CAM_HTAP_NUM, 2), QVL_OK);
    EXPECT_EQ(Acquire(QVL_BUFFER_GET_MERGED, &merged), QVL_ERR_OUT_OF_RANGE);
    EXPECT_FALSE(dma->Running(0)); // the refusal aborted
    // The start applies the new tap type: a ring built again, handed out
    // from its start.
    ASSERT_EQ(SetValue(QVL_CAM_HTAP_NUM, 1), QVL_OK);
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    ASSERT_EQ(Acquire(QVL_BUFFER_GET_MERGED, &merged), QVL_OK) << LastError();
    EXPECT_EQ(merged[0].pAddress, Address(chan->psQvkBufferFirst));
    EXPECT_EQ(merged[1].pAddress, nullptr);
}

TEST_F(Buffers, UnlockOfOneBufferOrAllOfThem)
{
    QvkBuffInfo* first = BuildRing({});
    int unknown = 0;
    EXPECT_EQ(Acquire(QVL_UNLOCK, &unknown), QVL_OK);
    for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) EXPECT_EQ(b->fLocked[0], 1u);
    QvkBuffInfo* second = first->psBuffNext;
    EXPECT_EQ(Acquire(QVL_UNLOCK, Address(second)), QVL_OK) << LastError();
    EXPECT_EQ(second->fLocked[0], 0u);
    EXPECT_EQ(first->fLocked[0], 1u);
    EXPECT_EQ(Acquire(QVL_UNLOCK, Address(second)), QVL_OK); // already unlocked
    // DMA never goes into buffers that are no longer locked: a restart,
    // which applies nothing, is refused ...
    EXPECT_EQ(Acquire(QVL_RESTART), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("capture buffers are no longer locked for DMA"));
    EXPECT_FALSE(dma->Running(0));
    EXPECT_EQ(Acquire(QVL_UNLOCK, nullptr), QVL_OK) << LastError();
    for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) EXPECT_EQ(b->fLocked[0], 0u);
    // ... and a start's apply builds the library ring again, locked.
    EXPECT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    EXPECT_TRUE(dma->Running(0));
    EXPECT_TRUE(QVK_BufferRingLocked(chan->psQvkBufferFirst));
    EXPECT_EQ(Acquire(QVL_ABORT), QVL_OK);
}

TEST_F(Buffers, CallerRegionsLockAndUnlock)
{
    EXPECT_EQ(Acquire(QVL_USER_LOCK, nullptr), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_TRUE(Reported("Invalid User Buffer structure"));
    EXPECT_EQ(Acquire(QVL_USER_UNLOCK, nullptr), QVL_ERR_BAD_PARAMETER_VALUE);
    tQvlUserBuffer region{Memory(64 * 1024), 64 * 1024};
    ASSERT_EQ(Acquire(QVL_USER_LOCK, &region), QVL_OK) << LastError();
    EXPECT_EQ(Acquire(QVL_USER_LOCK, &region), QVL_ERR_SYSTEM_CALL_FAILED); // overlaps itself
    EXPECT_TRUE(Reported("CDA_MemoryUserLock failed to lock DMA buffer into physical memory (returned 0x"));
    ASSERT_EQ(Acquire(QVL_USER_UNLOCK, &region), QVL_OK) << LastError();
    EXPECT_EQ(Acquire(QVL_USER_UNLOCK, &region), QVL_ERR_SYSTEM_CALL_FAILED); // no longer locked
    EXPECT_TRUE(Reported("CDA_MemoryUserUnlock failed to unlock DMA buffer from physical memory (returned 0x"));
}

TEST_F(Buffers, BuffersInsideAnUnlockedRegionCannotBeStarted)
{
    RingShape shape;
    size_t bytes = size_t(shape.count) * shape.width * shape.lines;
    tQvlUserBuffer region{Memory(bytes), bytes};
    ASSERT_EQ(Acquire(QVL_USER_LOCK, &region), QVL_OK) << LastError();
    QvkBuffInfo* first = BuildRing(shape, static_cast<u8*>(region.pAddress));
    EXPECT_EQ(first->psImage[0]->fRegion, 1u); // locked through the region
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    ASSERT_EQ(dma->PushFrame(0), BoardDma::FrameOutcome::Completed);
    EXPECT_EQ(FrameIn(first), 0u);
    ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK);
    ASSERT_EQ(Acquire(QVL_USER_UNLOCK, &region), QVL_OK) << LastError();
    for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) EXPECT_EQ(b->fLocked[0], 0u);
    EXPECT_EQ(Acquire(QVL_START), QVL_ERR_INTERNAL);
    EXPECT_FALSE(dma->Running(0));
    EXPECT_EQ(machine->Memory().FaultCount(), 0u);
}

} // namespace

namespace {

// The ring pointers move only under the "QvkBuffer Mutex": a release waits
// for the event thread's hold of it, and gives up after 2 s with 0x8000.
class BufferLock : public Buffers {
protected:
    // Another thread holds the lock until Let() is called.
    void HoldLock()
    {
        holder = std::thread([this] {
            ASSERT_EQ(QVK_MutexAcquire(chan->psBuffMutex, 0, nullptr), QVL_OK);
            held = true;
            while (!let) std::this_thread::yield();
            QVK_MutexRelease(chan->psBuffMutex, nullptr);
        });
        while (!held) std::this_thread::yield();
    }
    void Let()
    {
        let = true;
        holder.join();
    }
    void TearDown() override
    {
        if (holder.joinable()) Let();
        QvlClockUseReal();
        Buffers::TearDown();
    }

    std::thread holder;
    std::atomic<bool> held{false}, let{false};
};

TEST_F(BufferLock, ReleaseGivesUpAfterTheLockTimeOutWithoutMovingThePointer)
{
    QvkBuffInfo* first = BuildRing({});
    ASSERT_EQ(Acquire(QVL_START), QVL_OK);
    QvlClockUseManual(0);
    HoldLock();
    std::atomic<bool> done{false};
    eStat released = QVL_OK;
    std::thread client([&] {
        released = Acquire(QVL_BUFFER_RELEASE);
        done = true;
    });
    while (!done) { // only the lock's time-out ends the wait while it is held
        QvlClockAdvance(100);
        std::this_thread::yield();
    }
    client.join();
    EXPECT_EQ(released, QVL_ERR_TIMEOUT);
    EXPECT_EQ(chan->psQvkBufferNext, first);
    Let();
    QvlClockUseReal();
    EXPECT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK) << LastError();
    EXPECT_EQ(chan->psQvkBufferNext, first->psBuffNext);
}

} // namespace

namespace {

// Whether every byte of a buffer's lines holds value.
bool FilledWith(const QvkBuffInfo* b, u8 value)
{
    const auto* p = reinterpret_cast<const u8*>(b->psImage[0]->qwAddress);
    size_t bytes = size_t(b->dwBufferXLength) * b->dwBufferYLength;
    return std::all_of(p, p + bytes, [value](u8 v) { return v == value; });
}

TEST_F(Buffers, BufSetFillsTheNumberedBufferOrEveryBuffer)
{
    QvkBuffInfo* first = BuildRing({});
    u8 colour[3] = {0x5A, 0, 0};
    ASSERT_EQ(QVD_ParameterSet(handle, QVL_BUF_SET_COLOUR, colour), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_BUF_SET, 2), QVL_OK) << LastError();
    EXPECT_FALSE(FilledWith(Nth(first, 0), 0x5A));
    EXPECT_TRUE(FilledWith(Nth(first, 1), 0x5A));
    EXPECT_FALSE(FilledWith(Nth(first, 2), 0x5A));
    colour[0] = 0xC3;
    ASSERT_EQ(QVD_ParameterSet(handle, QVL_BUF_SET_COLOUR, colour), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_BUF_SET, 0), QVL_OK) << LastError();
    for (u32 n = 0; n < 3; ++n) EXPECT_TRUE(FilledWith(Nth(first, n), 0xC3)) << n;
    // A number past the ring fills nothing and is no error.
    ASSERT_EQ(SetValue(QVL_BUF_SET, 9), QVL_OK) << LastError();
    EXPECT_TRUE(FilledWith(Nth(first, 0), 0xC3));
}

} // namespace
