// The copy-or-drop of a completed frame in copy mode: what reaches the
// capture buffers (every sub-buffer, library or caller memory), what is
// dropped while the client holds a buffer, and that the ring keeps in step
// with the DMA engine through drops, so no later frame lands in the wrong
// record. Also the DMA time-out on every path and a ring rebuilt while
// completions arrive.
#include "copy_fixture.h"

#include <atomic>
#include <thread>

#include "base/value_words.h"

namespace copytest {
namespace {

class CopyOrDrop : public CopyBoard {
protected:
    // Each sub-buffer's copy buffer holds fill + s, each capture buffer 0xEE.
    void Prepare(QvkBuffInfo* b, u8 fill)
    {
        for (u32 s = 0; s < b->dwSubBuffers; ++s) {
            std::memset(At(b->psCopy[s]), fill + s, b->psCopy[s]->dwLength);
            std::memset(At(b->psImage[s]), 0xEE, b->psImage[s]->dwLength);
        }
    }
    static bool All(const CdaBuffer* d, u8 value)
    {
        const u8* p = At(d);
        for (u32 i = 0; i < d->dwLength; ++i)
            if (p[i] != value) return false;
        return true;
    }
    u32 FramesLost()
    {
        u32 n = 0;
        for (u32 e : delivered_.All()) n += (e & QVL_INTRPT_FRAME_LOST) ? 1 : 0;
        return n;
    }
    void Complete(u32 events = QVL_INTRPT_BUFFER_READY)
    {
        QVD_InterruptHandler(chan_->psQvdBoard->dwDevice, events, 0, record_);
    }
    // The engine runs as far as the library can see it (its control word
    // at whatever address the build's register map gives it).
    void ShowEngineRunning() { RegWrite(QVD_RegAddress(chan_, CR_DMA_CONTROL), QVD_DMA_RUN); }
};

struct CompletionCase {
    u32 state;
    bool copied;
};
constexpr CompletionCase kCompletions[] = {
    {QVK_POST_CREATED, true},  {QVK_POST_FILLED, false}, {QVK_POST_DONE, false},
    {QVK_POST_RELEASED, true}, {QVK_POST_SKIPPED, true}, {QVK_POST_STALE, false},
};

// One buffer-complete event, one completion: the record at the fill
// pointer takes the frame, or (held by the client) drops it, which the
// client hears of as a lost frame when it asks for lost frames.
TEST_F(CopyOrDrop, EverySubBufferIsCopiedOrTheCompletionDroppedByTheRecordsState)
{
    for (u32 taps : {1u, 2u})
        for (bool askLost : {true, false}) {
            SCOPED_TRACE(testing::Message() << taps << " taps, lost frames asked for: " << askLost);
            ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE, taps));
            ASSERT_EQ(Record(1)->dwSubBuffers, taps);
            ASSERT_NO_FATAL_FAILURE(Run());
            u32& mask = Log(L_INTRPT_MASK);
            mask = askLost ? mask | QVL_INTRPT_FRAME_LOST : mask & ~QVL_INTRPT_FRAME_LOST;
            for (const CompletionCase& c : kCompletions) {
                SCOPED_TRACE(c.state);
                QvkBuffInfo* b = chan_->psQvkBufferFill;
                QvkBuffInfo* next = QVK_BufferRingNext(chan_->psQvkBufferFirst, b);
                b->dwPostState = c.state;
                Prepare(b, 0x10);
                const u32 before = delivered_.BufferReady(), lostBefore = FramesLost();
                Complete();
                for (u32 s = 0; s < taps; ++s) EXPECT_TRUE(All(b->psImage[s], c.copied ? 0x10 + s : 0xEE)) << s;
                EXPECT_EQ(b->dwPostState, c.copied ? QVK_POST_FILLED : c.state);
                EXPECT_EQ(delivered_.BufferReady() - before, c.copied ? 1u : 0u);
                EXPECT_EQ(FramesLost() - lostBefore, !c.copied && askLost ? 1u : 0u);
                EXPECT_EQ(chan_->psQvkBufferFill, next) << "the ring moves on with the engine either way";
            }
        }
}

TEST_F(CopyOrDrop, AMergedHandOutGivesBothCopiedSubBuffersAndHoldsTheRecord)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE, 2));
    Log(L_CAM_HTAP_TYPE) = QVD_HTAP_PER_BUFFER;
    Log(L_CAM_HTAP_NUM) = 2;
    ASSERT_NO_FATAL_FAILURE(Run());
    for (u32 state : {QVK_POST_CREATED, QVK_POST_RELEASED}) {
        SCOPED_TRACE(state);
        QvkBuffInfo* b = chan_->psQvkBufferFill;
        b->dwPostState = state;
        Prepare(b, 0x30);
        Complete();
        // An unseen frame handed back and fetched again counts as new too.
        ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK) << Last();
        chan_->psQvkBufferNext = b;
        EXPECT_EQ(b->dwPostState, QVK_POST_SKIPPED);
        tQvlBufferEntry* entries = nullptr;
        ASSERT_EQ(Acquire(QVL_BUFFER_GET_MERGED, &entries), QVL_OK) << Last();
        for (u32 s = 0; s < 2; ++s) {
            EXPECT_EQ(entries[s].pAddress, At(b->psImage[s]));
            EXPECT_EQ(*static_cast<u8*>(entries[s].pAddress), 0x30 + s);
        }
        EXPECT_EQ(entries[2].pAddress, nullptr);
        EXPECT_EQ(b->dwPostState, QVK_POST_DONE) << "held: no completion copies into it";
        ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK) << Last();
    }
}

TEST_F(CopyOrDrop, ADroppedCompletionStillDeliversItsOtherEvents)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    chan_->psQvkBufferFill->dwPostState = QVK_POST_DONE;
    Complete(QVL_INTRPT_BUFFER_READY | QVL_INTRPT_FRAME_LOST);
    EXPECT_EQ(delivered_.All(), std::vector<u32>{QVL_INTRPT_FRAME_LOST});
}

TEST_F(CopyOrDrop, AClientThatNeverReleasesKeepsItsBufferAndLaterFramesAreDropped)
{
    constexpr u32 kRing = 4;
    ASSERT_NO_FATAL_FAILURE(Configure(kRing, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    const u32 first = Frame();
    tQvlBufferEntry held = Get();
    EXPECT_EQ(Counter(held.pAddress), first);
    for (u32 i = 0; i < 3 * kRing; ++i) Frame();
    EXPECT_EQ(delivered_.BufferReady(), kRing) << "one per record until the ring is full, then none";
    tQvlBufferEntry again = Get();
    EXPECT_EQ(again.pAddress, held.pAddress);
    EXPECT_EQ(Counter(again.pAddress), first) << "the held buffer is never written";
    // Handed back, the ring delivers the frames it kept, in order, then
    // the next frame the engine brings to the free record.
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    for (u32 n = 1; n < kRing; ++n) {
        EXPECT_EQ(Counter(Get().pAddress), first + n);
        ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    }
    // 13 frames in a ring of 4: the engine writes record 2 next. Every
    // record is free now, and each takes the next frame that reaches it;
    // record 1, at the read pointer, the fourth.
    EXPECT_EQ(Number(chan_->psQvkBufferFill), 2u);
    for (u32 i = 0; i < kRing - 1; ++i) Frame();
    const u32 latest = Frame();
    EXPECT_EQ(Counter(Get().pAddress), latest);
    EXPECT_EQ(delivered_.BufferReady(), 2 * kRing);
}

TEST_F(CopyOrDrop, FramesReachTheRecordTheEngineWroteAfterEveryDrop)
{
    // A client that fetches and releases only every other frame: many
    // completions are dropped, and whatever it is handed carries a frame
    // the engine wrote into that very record, newer than the one before.
    constexpr u32 kRing = 3;
    ASSERT_NO_FATAL_FAILURE(Configure(kRing, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    const u32 start = Engine().CameraOf(0).FramesSent();
    u32 last = 0;
    u32 handed = 0;
    for (u32 i = 0; i < 40; ++i) {
        Frame();
        if (i % 2 == 0) continue;
        const tQvlBufferEntry entry = Get();
        const u32 got = Counter(entry.pAddress);
        u32 record = 0;
        for (QvkBuffInfo* b = chan_->psQvkBufferFirst; b != nullptr; b = b->psBuffNext)
            if (b->psImage[0]->qwAddress == reinterpret_cast<uintptr_t>(entry.pAddress)) record = Number(b);
        EXPECT_EQ((got - start) % kRing + 1, record) << "frame " << got;
        EXPECT_TRUE(handed == 0 || got > last) << "frame " << got << " after " << last;
        last = got;
        ++handed;
        ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    }
    EXPECT_EQ(handed, 20u);
}

TEST_F(CopyOrDrop, ARecordReleasedUnseenIsOverwrittenOrCanStillBeFetched)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    const u32 f0 = Frame();
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK) << "record 1, unseen";
    EXPECT_EQ(Record(1)->dwPostState, QVK_POST_SKIPPED);
    const u32 f1 = Frame();
    EXPECT_EQ(Counter(Get().pAddress), f1);
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    // Record 1 still holds the unseen frame: fetched now, it is new.
    tQvlBufferEntry entry = Get();
    EXPECT_EQ(Counter(entry.pAddress), f0);
    EXPECT_EQ(Record(1)->dwPostState, QVK_POST_DONE);
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    // Released unseen again, the next frame overwrites it.
    const u32 f2 = Frame();
    ASSERT_EQ(Acquire(QVL_BUFFER_RELEASE), QVL_OK);
    EXPECT_EQ(Counter(Get().pAddress), f2);
    EXPECT_EQ(Counter(At(Record(1)->psImage[0])), f2);
}

TEST_F(CopyOrDrop, CallerBuffersTakeTheFrameAndAMissingEntryDropsOnlyItsOwnCompletion)
{
    ASSERT_NO_FATAL_FAILURE(UseCallerBuffers(3));
    ASSERT_NO_FATAL_FAILURE(Configure(3, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    const u32 f0 = Frame();
    EXPECT_EQ(Counter(callerMemory_[0].data()), f0);
    tQvlBufferEntry entry = Get();
    EXPECT_EQ(entry.pAddress, callerMemory_[0].data());
    EXPECT_EQ(entry.pContext, &callerMemory_[0]);
    // Record 2's entry has lost its address: its completion is dropped,
    // nothing waits on it, and record 3 takes the next frame.
    Record(2)->psUserEntry[0] = nullptr;
    Frame();
    const u32 f2 = Frame();
    EXPECT_EQ(callerMemory_[1], std::vector<u8>(kFrameBytes, 0xEE));
    EXPECT_EQ(Counter(callerMemory_[2].data()), f2);
    EXPECT_EQ(delivered_.BufferReady(), 2u);
    EXPECT_EQ(Number(chan_->psQvkBufferFill), 1u);
}

TEST_F(CopyOrDrop, TheDmaTimeOutRunsAgainOnEveryPath)
{
    ASSERT_EQ(Set(QVL_INTRPT_SET, QVL_INTRPT_TIMEOUT), QVL_OK) << Last();
    ASSERT_EQ(Set(QVL_TIMEOUT_DMA, 60000), QVL_OK) << Last();
    ASSERT_NO_FATAL_FAILURE(UseCallerBuffers(3));
    ASSERT_NO_FATAL_FAILURE(Configure(3, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    ASSERT_NO_FATAL_FAILURE(ShowEngineRunning());
    QvkTimerInfo* timer = chan_->psTimer[QVD_TIMER_DMA];
    ASSERT_NE(timer, nullptr);
    Record(3)->psUserEntry[0] = nullptr;
    Record(2)->dwPostState = QVK_POST_DONE;
    const char* paths[] = {"copied", "held by the client", "nowhere to copy to"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        Complete();
        EXPECT_NE(timer->hTimer, nullptr);
    }
    {
        QvdRingLock lock(chan_);
        QVD_DmaTimerStopLocked(chan_);
    }
}

TEST_F(CopyOrDrop, CompletionsWhileTheRingIsBuiltAgainTouchNoFreedRecord)
{
    ASSERT_NO_FATAL_FAILURE(Configure(3, QVL_ENABLE));
    ASSERT_NO_FATAL_FAILURE(Run());
    std::atomic<bool> done{false};
    std::thread events([&] {
        while (!done) Complete();
    });
    for (u32 i = 0; i < 50; ++i) {
        ASSERT_EQ(Rebuild(), QVL_OK) << Last();
        EXPECT_EQ(chan_->fBuffersValid, 0u);
        QvdRingLock lock(chan_);
        chan_->psQvkBufferNext = chan_->psQvkBufferFill = chan_->psQvkBufferStart;
        chan_->fBuffersValid = 1;
    }
    done = true;
    events.join();
    // A completion after a rebuild that nobody started again is not taken.
    ASSERT_EQ(Rebuild(), QVL_OK) << Last();
    const u32 before = delivered_.BufferReady();
    Complete();
    EXPECT_EQ(delivered_.BufferReady(), before);
    for (QvkBuffInfo* b = chan_->psQvkBufferFirst; b != nullptr; b = b->psBuffNext)
        EXPECT_EQ(b->dwPostState, QVK_POST_CREATED);
}

} // namespace
} // namespace copytest
