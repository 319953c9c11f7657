// Register lists: cached writes, flushing reads, capacity, failing flushes.
#include "cda_fixture.h"

namespace {

class CdaRegisters : public CdaMachine {
protected:
    void SetUp() override
    {
        CdaMachine::SetUp();
        // Every test starts with slot open; Open must return 0 or the test stops here.
        ASSERT_EQ(Open(Request(1), slot), 0u);
    }
    // Peek reads the simulated board's register directly, past the library's queue, so it shows
    // only what has reached the hardware.
    u32 Register(u32 offset) { return BoardModel(0).Peek(offset); }
    u32 slot = 0;
};

TEST_F(CdaRegisters, CachedWritesWaitForAFlushingRead)
{
    const u32 cached32 = CDA_OP_UI32 | CDA_OP_CACHED, cached8 = CDA_OP_UI8 | CDA_OP_CACHED;
    ASSERT_EQ(CDA_RegWrite(slot, cached32, 0x200, 0x11223344), 0u);
    // The byte at 0x201 is the second-lowest byte of the word at 0x200, so applying both writes in
    // order turns 0x11223344 into 0x1122AA44.
    ASSERT_EQ(CDA_RegWrite(slot, cached8, 0x201, 0xAA), 0u);
    EXPECT_EQ(Register(0x200), 0u) << "still queued";
    u32 value = 0;
    ASSERT_EQ(CDA_RegRead(slot, CDA_OP_UI32 | CDA_OP_NO_FLUSH, 0x200, &value), 0u);
    EXPECT_EQ(value, 0u) << "a no-flush read leaves the queue alone";
    ASSERT_EQ(CDA_RegRead(slot, CDA_OP_UI32, 0x200, &value), 0u);
    EXPECT_EQ(value, 0x1122AA44u) << "a read sends the queued writes first, in order";
    ASSERT_EQ(CDA_RegWrite(slot, CDA_OP_UI32, 0x204, 9), 0u);
    EXPECT_EQ(Register(0x204), 9u) << "an uncached write goes at once";
}

TEST_F(CdaRegisters, ListOf4092BytesHolds340Writes)
{
    // Each of the 340 cached writes is accepted; the last goes to 0x1000 + 4 * 339 = 0x154C with
    // the value 340.
    for (u32 i = 0; i < 340; ++i)
        ASSERT_EQ(CDA_RegWrite(slot, CDA_OP_UI32 | CDA_OP_CACHED, 0x1000 + 4 * i, i + 1), 0u) << i;
    // The 341st write is refused and reported, but the queue is kept: the flush that follows still
    // delivers write 340.
    EXPECT_EQ(CDA_RegWrite(slot, CDA_OP_UI32 | CDA_OP_CACHED, 0x2000, 1), CDA_ERR_REGLIST_FULL);
    EXPECT_TRUE(ReportLog::Get().Has("Register list memory exhausted"));
    ASSERT_EQ(CDA_RegFlush(slot), 0u);
    EXPECT_EQ(Register(0x1000 + 4 * 339), 340u);
    // Once flushed, the list takes writes again.
    EXPECT_EQ(CDA_RegWrite(slot, CDA_OP_UI32 | CDA_OP_CACHED, 0x2000, 1), 0u);
}

TEST_F(CdaRegisters, FlushOfAnEmptyListMakesNoRequest)
{
    EXPECT_TRUE(MakesNoRequest(slot, [&] { EXPECT_EQ(CDA_RegFlush(slot), 0u); }));
}

TEST_F(CdaRegisters, AFailingFlushKeepsTheQueuedWrites)
{
    ASSERT_EQ(CDA_RegWrite(slot, CDA_OP_UI32 | CDA_OP_CACHED, 0x200, 1), 0u);
    // The uncached write sends the queue with it, so when that request fails neither write reaches
    // the board.
    qvl::sim::ArmFault(qvl::sim::Fault::Request, 1);
    EXPECT_EQ(CDA_RegWrite(slot, CDA_OP_UI32, 0x204, 2), CDA_ERR_SYSTEM);
    EXPECT_TRUE(ReportLog::Get().Has("Driver call failed (reg list ioctl)"));
    EXPECT_EQ(Register(0x200), 0u);
    u32 value = 0;
    // The read flushes again, and both the earlier queued write and the one that failed arrive.
    EXPECT_EQ(CDA_RegRead(slot, CDA_OP_UI32, 0x204, &value), 0u);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(Register(0x200), 1u);
}

TEST_F(CdaRegisters, ReadsOutsideTheWindowFail)
{
    u32 value = 0;
    // A 32-bit read at 0xFFFFFE would run to 0x1000002 and is refused, while a 16-bit read there
    // ends at 0x1000000 and passes, so the check covers the whole width of the access.
    EXPECT_EQ(CDA_RegRead(slot, CDA_OP_UI32, 0xFFFFFE, &value), CDA_ERR_SYSTEM);
    EXPECT_TRUE(ReportLog::Get().Has("Driver call failed (read ioctl)"));
    EXPECT_EQ(CDA_RegRead(slot, CDA_OP_UI16, 0xFFFFFE, &value), 0u);
}

TEST_F(CdaRegisters, CriticalSectionIsTheRecordsLock)
{
    ASSERT_EQ(CDA_CriticalSectionBegin(slot), 0u);
    ASSERT_EQ(CDA_RegWrite(slot, CDA_OP_UI32, 0x108, 3), 0u) << "the lock is recursive for its owner";
    ASSERT_EQ(CDA_CriticalSectionEnd(slot), 0u);
    EXPECT_EQ(Register(0x108), 3u);
}

} // namespace
