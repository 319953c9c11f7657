// A channel whose camera inputs the other channel uses captures into the
// other channel's buffers: in copy mode its programs write the master's copy
// buffers, and only the master's completion copies them.
#include "copy_fixture.h"

#include "capture/dma_program.h"

namespace copytest {
namespace {

class CopySlave : public CopyBoard {
protected:
    void SetUp() override
    {
        CopyBoard::SetUp();
        // The base SetUp reports a failed ASSERT only by returning early, so this check keeps the
        // slave channel from being opened on a board that failed to set up.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(OpenChannel(QVL_CHANNEL_B, &slaveHandle_));
        ASSERT_EQ(QVD_hQvl2psQvdChan(slaveHandle_, &slave_), QVL_OK);
    }
    void TearDown() override
    {
        // The slave's ring is destroyed and its state set back to QVD_CHAN_ACQUISITION before its
        // handle is released, undoing what BuildSlave set.
        if (slave_ != nullptr) {
            QVD_RingDestroy(slave_);
            slave_->dwState = QVD_CHAN_ACQUISITION;
        }
        if (slaveHandle_ != 0) Table()->pfnCameraRelease(&slaveHandle_);
        CopyBoard::TearDown();
    }
    // The slave takes the master's settings and builds its ring from them.
    eStat BuildSlave()
    {
        // The slave copies the master's adwLog array whole, so its ring is calculated from the
        // master's settings; its state is set to lent inputs before the calculation runs.
        std::memcpy(slave_->sSettings.adwLog, chan_->sSettings.adwLog, sizeof slave_->sSettings.adwLog);
        slave_->dwState = QVD_CHAN_INPUTS_LENT;
        return QVD_L2R_RiscCalculate(slave_);
    }
    // Whether a physical address lies in a buffer's locked pages.
    static bool Inside(const CdaBuffer* d, u32 low)
    {
        const CdaSgList* list = d->psSgList;
        for (u32 i = 0; list != nullptr && i < list->qwNumEntries; ++i) {
            const CdaSgEntry& e = list->asEntry[i];
            // Testing low >= base first lets the unsigned low - base < length check the range with
            // no overflow of base + length; for example, with base 0x1000 and length 0x800, 0x17FF
            // is inside and 0x1800 is not.
            if (low >= static_cast<u32>(e.qwPhysAddress) && low - static_cast<u32>(e.qwPhysAddress) < e.qwLength)
                return true;
        }
        return false;
    }
    // The destination of the first transfer of a record's program.
    static u32 FirstTransfer(const QvkBuffInfo* b)
    {
        // The program is read as two-word entries; the first entry whose top half matches gives
        // its second word, and 0 is returned if no entry matches.
        for (const u32* at = b->pProgramStart; at <= b->pProgramLast; at += 2)
            if ((at[0] & 0xFFFF0000u) == 0xF0010000u) return at[1];
        return 0;
    }

    hQvl slaveHandle_ = 0;
    QvdChan* slave_ = nullptr;
};

TEST_F(CopySlave, TheSlavesProgramsWriteTheMastersCopyBuffers)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    ASSERT_EQ(BuildSlave(), QVL_OK) << Last();
    const QvkBuffInfo* m = chan_->psQvkBufferFirst;
    // m moves with s, so the two rings are compared record by record; the ASSERT fails if the
    // slave's ring is longer than the master's.
    for (const QvkBuffInfo* s = slave_->psQvkBufferFirst; s != nullptr; s = s->psBuffNext, m = m->psBuffNext) {
        SCOPED_TRACE(Number(s));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(s->fOwnDescriptors, 0u);
        EXPECT_EQ(s->dwCopyMode, u32{QVL_ENABLE});
        EXPECT_EQ(s->psCopy[0], m->psCopy[0]);
        EXPECT_EQ(s->psImage[0], m->psImage[0]);
        EXPECT_TRUE(Inside(m->psCopy[0], FirstTransfer(s))) << std::hex << FirstTransfer(s);
    }
}

TEST_F(CopySlave, OnlyTheMastersCompletionCopiesTheSharedBuffer)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    ASSERT_EQ(BuildSlave(), QVL_OK) << Last();
    {
        QvdRingLock lock(slave_);
        // Under the ring lock, the next and fill pointers go to the start and the buffers are
        // marked valid, so the handler has a ring to advance.
        slave_->psQvkBufferNext = slave_->psQvkBufferFill = slave_->psQvkBufferStart;
        slave_->fBuffersValid = 1;
    }
    ASSERT_NO_FATAL_FAILURE(Run());
    QvkBuffInfo* shared = Record(1);
    // The copy and image buffers get different patterns, so the image's first byte shows whether a
    // copy happened.
    std::memset(At(shared->psCopy[0]), 0x5A, kFrameBytes);
    std::memset(At(shared->psImage[0]), 0xEE, kFrameBytes);
    // Shifted left by 16, the event is the slave channel's: it advances the slave's fill pointer
    // but must leave the shared image unchanged.
    QVD_InterruptHandler(chan_->psQvdBoard->dwDevice, QVL_INTRPT_BUFFER_READY << 16, 0, record_);
    EXPECT_EQ(*At(shared->psImage[0]), 0xEE) << "not by the slave";
    EXPECT_EQ(Number(slave_->psQvkBufferFill), 2u) << "its ring still keeps step with its engine";
    QVD_InterruptHandler(chan_->psQvdBoard->dwDevice, QVL_INTRPT_BUFFER_READY, 0, record_);
    EXPECT_EQ(*At(shared->psImage[0]), 0x5A) << "by the master";
}

TEST_F(CopySlave, TheSlavesRingGoesWithoutTouchingTheMastersCopyBuffers)
{
    ASSERT_NO_FATAL_FAILURE(Configure(2, QVL_ENABLE));
    ASSERT_EQ(BuildSlave(), QVL_OK) << Last();
    ASSERT_EQ(QVD_RingDestroy(slave_), QVL_OK) << Last();
    // Destroying the slave's ring must leave each of the master's copy buffers still present and
    // locked.
    for (QvkBuffInfo* b = chan_->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) {
        ASSERT_NE(b->psCopy[0], nullptr);
        EXPECT_TRUE(Locked(b->psCopy[0]));
    }
}

} // namespace
} // namespace copytest
