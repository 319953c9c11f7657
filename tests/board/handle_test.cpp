// Camera-handle decoding, handle flags, memory hand-out and the forwarding
// slots.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board_fixture.h"
#include "base/operations.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"

namespace {

// The fake board sits in slot 3, so handles ending in 3 reach it and a handle ending in 4 names an
// empty slot.
constexpr u32 kSlot = 3;

class HandleTest : public ::testing::Test {
protected:
    // Whether any report reached a channel's record.
    bool AnyReport() { return LastError(board_.Info(0)).first != 0 || LastError(board_.Info(1)).first != 0; }

    FakeBoard board_{kSlot, 9};
};

struct DecodeCase {
    hQvl handle;
    eStat board;   // QVD_hQvl2psQvd
    eStat channel; // QVD_hQvl2psQvdChan
    eStat info;    // QVD_hQvl2psErrInfo
};

TEST_F(HandleTest, DecodingTable)
{
    // Reading the rows: the low nibble is the slot and the next nibble is the channel field, 1 for
    // channel 0 and 2 for channel 1. An added 0x80 still decodes, as 0xA3 reaches channel 1.
    // Fields 0 and 3 find the board but no channel. Handle 0, the 0xDB class and the other classes
    // fail in different ways, and the error-info decoder answers "not implemented" for 0xAA and
    // 0xFF.
    const DecodeCase cases[] = {
        {0xDA000013, QVL_OK, QVL_OK, QVL_OK}, // channel 0
        {0xDA000023, QVL_OK, QVL_OK, QVL_OK}, // channel 1
        {0xDA0000A3, QVL_OK, QVL_OK, QVL_OK}, // without acquisition
        {0xDA00FF13, QVL_OK, QVL_OK, QVL_OK}, // bits 23..8 not examined
        {0, QVL_ERR_INTERNAL, QVL_ERR_INTERNAL, QVL_ERR_BAD_CAMERA_HANDLE},
        {0xDB000013, QVL_ERR_BAD_CAMERA_HANDLE, QVL_ERR_BAD_CAMERA_HANDLE, QVL_ERR_BAD_CAMERA_HANDLE},
        {0xAA000013, QVL_ERR_BAD_CAMERA_HANDLE, QVL_ERR_BAD_CAMERA_HANDLE, QVL_ERR_NOT_IMPLEMENTED},
        {0xFF000013, QVL_ERR_BAD_CAMERA_HANDLE, QVL_ERR_BAD_CAMERA_HANDLE, QVL_ERR_NOT_IMPLEMENTED},
        {0xDA000033, QVL_OK, QVL_ERR_INTERNAL, QVL_ERR_INTERNAL},           // channel field 3
        {0xDA000003, QVL_OK, QVL_ERR_INTERNAL, QVL_ERR_INTERNAL},           // channel field 0
        {0xDA000014, QVL_ERR_INTERNAL, QVL_ERR_INTERNAL, QVL_ERR_INTERNAL}, // empty slot
        {0xDA000010, QVL_ERR_INTERNAL, QVL_ERR_INTERNAL, QVL_ERR_INTERNAL}, // slot 0
    };
    for (const DecodeCase& c : cases) {
        Qvd* record = nullptr;
        QvdChan* channel = nullptr;
        ErrInfo* info = nullptr;
        EXPECT_EQ(QVD_hQvl2psQvd(c.handle, &record), c.board) << std::hex << c.handle;
        EXPECT_EQ(QVD_hQvl2psQvdChan(c.handle, &channel), c.channel) << std::hex << c.handle;
        EXPECT_EQ(QVD_hQvl2psErrInfo(c.handle, &info), c.info) << std::hex << c.handle;
        // Only when every decoder succeeds are its outputs compared with the fake board's own
        // objects.
        if (c.info == QVL_OK) {
            u32 index = QVD_hQvl2dwChan(c.handle);
            EXPECT_EQ(record, &board_.Record());
            EXPECT_EQ(channel, &board_.Channel(index));
            EXPECT_EQ(info, board_.Info(index));
        }
    }
    EXPECT_FALSE(AnyReport());
}

TEST_F(HandleTest, SetHandleOrsIntoTheChannelWord)
{
    // The flags accumulate: two calls leave 0x00100100 ORed into channel 1's stored handle, and
    // channel 0's handle is untouched.
    EXPECT_EQ(QVD_SetHandle(board_.Handle(1), 0x00100000), QVL_OK);
    EXPECT_EQ(QVD_SetHandle(board_.Handle(1), 0x00000100), QVL_OK);
    EXPECT_EQ(board_.Channel(1).hQvl.load(), board_.Handle(1) | 0x00100100u);
    EXPECT_EQ(board_.Channel(0).hQvl.load(), board_.Handle(0));
    EXPECT_EQ(QVD_SetHandle(0xDA000033, 1), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVD_SetHandle(0xDB000013, 1), QVL_ERR_BAD_CAMERA_HANDLE);
}

TEST_F(HandleTest, MemoryAllocAndFreeThroughAHandle)
{
    void* block = nullptr;
    ASSERT_EQ(QVD_MemoryAlloc(board_.Handle(0), &block, 64, 0, 0), QVL_OK);
    ASSERT_NE(block, nullptr);
    // Writing the last byte exercises the full 64 bytes handed out.
    static_cast<char*>(block)[63] = 1;
    EXPECT_EQ(QVD_MemoryFree(board_.Handle(0), &block), QVL_OK);
    // A successful free also nulls the caller's pointer.
    EXPECT_EQ(block, nullptr);

    // A second free, now of a null pointer, is refused.
    EXPECT_EQ(QVD_MemoryFree(board_.Handle(0), &block), CDA_ERR_BAD_PARAM);
    EXPECT_EQ(QVD_MemoryFree(board_.Handle(0), nullptr), CDA_ERR_BAD_PARAM);
    EXPECT_EQ(QVD_MemoryAlloc(0xDA000014, &block, 64, 0, 0), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVD_MemoryAlloc(board_.Handle(0), nullptr, 64, 0, 0), QVL_ERR_SYSTEM_CALL_FAILED);
}

struct FreeCase {
    hQvl handle;
    bool freed;
};

TEST_F(HandleTest, MemoryFreeAndNullByHandleClass)
{
    // Only handle 0 and the board's own handle free the block. Every other handle must leave it
    // allocated and unchanged.
    const FreeCase cases[] = {
        {0, true},           {board_.Handle(0), true}, {0xAA000011, false}, // the other handle class
        {0xDB000011, false},                                                // passes the class test, fails decoding
        {0xDA000014, false},                                                // empty slot
        {0x12345678, false},
    };
    for (const FreeCase& c : cases) {
        void* block = nullptr;
        ASSERT_EQ(CDA_MemoryAlloc(0, &block, 16, 0, 0), 0u);
        void* original = block;
        qvd::QVL_MemoryFreeAndNull(c.handle, &block);
        EXPECT_EQ(block == nullptr, c.freed) << std::hex << c.handle;
        if (!c.freed) {
            EXPECT_EQ(block, original);
            // The test frees the block itself for the refused handles.
            std::free(block);
        }
    }
    // Each of these calls, with a null slot or a pointer that is already null, only has to return.
    qvd::QVL_MemoryFreeAndNull(0, nullptr);
    void* none = nullptr;
    qvd::QVL_MemoryFreeAndNull(0, &none);
    QVL_FreeAndNull(&none);
    QVL_FreeAndNull(nullptr);
}

TEST_F(HandleTest, ForwardingSlotsUseTheChannelRecord)
{
    hQvl handle = board_.Handle(1);
    QvkMutexInfo* mutex = nullptr;
    ASSERT_EQ(QVD_MutexCreate(handle, &mutex, "Client Mutex"), QVL_OK);
    ASSERT_EQ(QVD_MutexAcquire(handle, mutex, 100), QVL_OK);
    // A second acquire without a release is refused. The report lands in channel 1's record and
    // names the mutex, while channel 0's record stays clear.
    EXPECT_EQ(QVD_MutexAcquire(handle, mutex, 100), QVL_ERR_INTERNAL);
    auto [code, text] = LastError(board_.Info(1));
    EXPECT_EQ(code, QVL_ERR_INTERNAL);
    EXPECT_NE(text.find("[Client Mutex] count is not 0"), std::string::npos);
    EXPECT_EQ(LastError(board_.Info(0)).first, 0u);
    EXPECT_EQ(QVD_MutexRelease(handle, mutex), QVL_OK);
    EXPECT_EQ(QVD_MutexDestroy(handle, &mutex), QVL_OK);

    QvkSemInfo* semaphore = nullptr;
    ASSERT_EQ(QVD_SemaphoreCreate(handle, &semaphore, 0, 1), QVL_OK);
    EXPECT_EQ(QVD_SemaphoreSignal(handle, semaphore, 1), QVL_OK);
    EXPECT_EQ(QVD_SemaphoreWaitWithTimeout(handle, semaphore, 0), QVL_OK);
    // One signal allows one wait. The next wait, with a zero time-out, times out at once.
    EXPECT_EQ(QVD_SemaphoreWaitWithTimeout(handle, semaphore, 0), QVL_ERR_TIMEOUT);
    EXPECT_EQ(QVD_SemaphoreDestroy(handle, &semaphore), QVL_OK);
}

TEST_F(HandleTest, ForwardingSlotsRefuseBadHandles)
{
    QvkMutexInfo* mutex = nullptr;
    ASSERT_EQ(QVK_MutexCreate(&mutex, "m", nullptr), QVL_OK);
    EXPECT_EQ(QVD_MutexAcquire(0xAA000011, mutex, 0), QVL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(QVD_MutexAcquire(0xDB000011, mutex, 0), QVL_ERR_BAD_CAMERA_HANDLE);
    EXPECT_EQ(QVD_MutexRelease(0xDA000033, mutex), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVD_SemaphoreSignal(0, nullptr, 1), QVL_ERR_BAD_CAMERA_HANDLE);
    // Each bad handle is refused before the call reaches the mutex, so its count is still zero.
    EXPECT_EQ(mutex->dwCount.load(), 0u); // nothing reached the primitive
    EXPECT_EQ(QVK_MutexDestroy(&mutex, nullptr), QVL_OK);
    EXPECT_FALSE(AnyReport());
}

TEST_F(HandleTest, ChannelRecordMissingIsRefused)
{
    // The channel pointer is removed from the board record so both calls must fail on lookup. It
    // is restored before the test ends.
    board_.Record().psQvdChan[1] = nullptr;
    ErrInfo* info = nullptr;
    EXPECT_EQ(QVD_hQvl2psErrInfo(board_.Handle(1), &info), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVD_SetHandle(board_.Handle(1), 1), QVL_ERR_INTERNAL);
    board_.Record().psQvdChan[1] = &board_.Channel(1);
}

TEST(BoardTable, SlotsOutOfRangeAreIgnored)
{
    Qvd record{};
    // Slots 0 and 8 are outside the table, so setting them is ignored and getting them returns
    // null.
    QVD_BoardTableSet(0, &record);
    QVD_BoardTableSet(8, &record);
    EXPECT_EQ(QVD_BoardTableGet(0), nullptr);
    EXPECT_EQ(QVD_BoardTableGet(8), nullptr);
    // Slot 7 goes in the low nibble, channel 1 becomes field 2, and true adds 0x80, which gives
    // 0xA7.
    EXPECT_EQ(QVD_MakeHandle(7, 1, true), 0xDA0000A7u);
}

} // namespace
