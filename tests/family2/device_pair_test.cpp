// The second family's device pair: the acquisition device and the
// enumerator device of the same instance number under one device-access
// handle, configuration reads, and the enumerator's own register list.
#include "family2_fixture.h"

#include "cda/cda_internal.h"
#include "family2/platform_flash.h"

namespace {

using Family2DevicePair = Family2Test;

constexpr u16 kCoaxpress = 0xD302;

TEST_F(Family2DevicePair, InstanceLayoutsChooseTheClaimedPair)
{
    struct Case {
        const char* what;
        std::vector<int> acquisitionFor; // per instance: the board behind "kestrane<i>", -1 none
        // Passed to Fake as the third argument for instance i, so that instance's claim is
        // refused; only read where acquisitionFor[i] is not -1.
        std::vector<bool> refuse;
        // The board to open, from 1; the cases with 0 take the first pair that can be claimed, so
        // with instance 0 refused instance 1 is chosen.
        u32 boardNumber;
        // What OpenCda must return; 0 means a pair was claimed.
        u32 status;
        // The dwInstance the claimed record must carry, checked only when status is 0.
        u32 instance;
    };
    const Case cases[] = {
        {"first board", {0, 1}, {false, false}, 1, 0, 0},
        {"second board", {0, 1}, {false, false}, 2, 0, 1},
        // Instance 2 has no enumerator (two boards only): skipped.
        {"acquisition without enumerator", {-1, -1, 0}, {false, false, false}, 0, CDA_ERR_NO_DEVICE, 0},
        {"refused claims passed over for any board", {0, 1}, {true, false}, 0, 0, 1},
        {"a refused claim of the requested board", {0, 1}, {true, false}, 1, CDA_ERR_IN_USE, 0},
    };
    // Each case boots its own machine and ends it, so the fakes and unregistered enumerators of
    // one case never reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boot(Family2Machine({"TW-KST-TEAK-2PE8", "TW-KST-ROWAN-2PE8"}));
        // An instance with a board gets a fake acquisition device for that board; an instance with
        // -1 among the first two loses its enumerator "kvrenum<i>", the only two the two-board
        // machine has.
        for (size_t i = 0; i < c.acquisitionFor.size(); ++i)
            if (c.acquisitionFor[i] >= 0) {
                Fake(static_cast<unsigned>(i), c.acquisitionFor[i], c.refuse[i]);
            } else if (i < 2) {
                qvl::dev::UnregisterDevice("kvrenum" + std::to_string(i));
            }
        // The stand-in of instance 2 sits beside no enumerator.
        if (c.acquisitionFor.size() == 3) {
            Fake(2, 0);
        }
        u32 slot = 0;
        // Every case opens with the same second argument, kCoaxpress, so only the instance layout
        // decides the result.
        EXPECT_EQ(OpenCda(c.boardNumber, kCoaxpress, &slot), c.status);
        if (c.status == 0) {
            CdaDeviceRecord* r = CDA_TableRecord(slot);
            EXPECT_EQ(r->dwInstance, c.instance);
            // A claimed pair holds both devices, so the enumerator handle must be open beside the
            // acquisition one.
            EXPECT_NE(r->hEnumDevice, INVALID_HANDLE_VALUE);
        }
        EndMachine();
    }
}

TEST_F(Family2DevicePair, ConfigurationReadsTheLinkWords)
{
    Boot(Family2Machine({"TW-KST-TEAK-2PE8"}));
    Fake(0, 0);
    u32 slot = 0;
    ASSERT_EQ(OpenCda(1, kCoaxpress, &slot), 0u);
    u32 caps = 0, status = 0;
    EXPECT_EQ(CDA_ConfRead(slot, CDA_OP_UI32, 0x6C, &caps), 0u);
    EXPECT_EQ(CDA_ConfRead(slot, CDA_OP_UI32, 0x70, &status), 0u);
    EXPECT_EQ(caps, 0x42u);
    // In this model the upper half of the word at 0x70 repeats the value read at 0x6C, 0x42.
    EXPECT_EQ(status >> 16, 0x42u);
}

TEST_F(Family2DevicePair, EnumeratorWritesGoOutOnTheThreeHundredFortiethOrAtARead)
{
    QvdEnum* context = OpenBoard(Family2Machine({"TW-KST-TEAK-2PE8"}));
    auto& model = Model(0);
    // Enumerator offsets land in the board model at this base: enumerator register 0x100 is model
    // offset base + 0x100.
    const u32 base = qvl::sim::Family2Board::kBoardLevel.offset;
    // Register 0x100 + 4i gets i + 1, so register 0x100 would read 1 once sent; reading 0 shows
    // the writes are still queued.
    for (u32 i = 0; i < 339; ++i) ASSERT_EQ(qvd2::ENUM_DRV_RegWriteUi32(context, 0x100 + 4 * i, i + 1), QVL_OK);
    EXPECT_EQ(model.Read(base + 0x100, 4), 0u) << "339 writes stay queued";
    ASSERT_EQ(qvd2::ENUM_DRV_RegWriteUi32(context, 0x100 + 4 * 339, 340), QVL_OK);
    EXPECT_EQ(model.Read(base + 0x100 + 4 * 339, 4), 340u);
    // The 340th write sent the whole queue and left it empty.
    EXPECT_EQ(context->dwCachedWrites, 0u);
    // This write is queued again; the read below must send it before reading, or it would see the
    // old value.
    ASSERT_EQ(qvd2::ENUM_DRV_RegWriteUi32(context, 0x800, 7), QVL_OK);
    u32 value = 0;
    ASSERT_EQ(qvd2::ENUM_DRV_RegReadUi32(context, 0x800, &value), QVL_OK);
    EXPECT_EQ(value, 7u) << "a read sends what is queued first";
}

TEST_F(Family2DevicePair, AnEnumeratorWriteNeverReachesTheAcquisitionDevice)
{
    QvdEnum* context = OpenBoard(Family2Machine({"TW-KST-TEAK-2PE8"}));
    auto& model = Model(0);
    ASSERT_EQ(qvd2::ENUM_DRV_RegWriteUi32(context, 0x800, 0x1234), QVL_OK);
    ASSERT_EQ(CDA_RegWrite(context->hCda, CDA_OP_UI32, 0x24, 5), 0u); // an acquisition write and its flush
    // The enumerator's 0x800 is not the acquisition device's 0x800, which stays 0 even though the
    // acquisition write was flushed.
    EXPECT_EQ(model.Read(0x800, 4), 0u);
    EXPECT_EQ(model.Read(0x24, 4), 5u);
    // Still queued: the acquisition flush does not send the enumerator's queue.
    EXPECT_EQ(model.Read(qvl::sim::Family2Board::kBoardLevel.offset + 0x800, 4), 0u);
    ASSERT_EQ(qvd2::ENUM_DRV_RegFlush(context), QVL_OK);
    EXPECT_EQ(model.Read(qvl::sim::Family2Board::kBoardLevel.offset + 0x800, 4), 0x1234u);
}

TEST_F(Family2DevicePair, SimulatedRecordsLeaveTheValueAlone)
{
    Boot(Family2Machine({"TW-KST-TEAK-2PE8"}));
    // A simulated open has no device behind it; the slot is kept in slots_ like the slots of the
    // other tests.
    CdaOpenRequest request{CDA_OPEN_SIMULATED, 0, 0, 0, 0, 0, 0};
    CdaDeviceRecord* record = nullptr;
    u32 slot = 0;
    ASSERT_EQ(CDA_Open(&slot, &request, &record, CDA_REGLIST_DEFAULT, nullptr), 0u);
    slots_.push_back(slot);
    u32 value = 0xABCD;
    EXPECT_EQ(CDA_ConfRead(slot, CDA_OP_UI32, 0x6C, &value), 0u);
    EXPECT_EQ(Enum_RegRead(slot, CDA_OP_UI32, 0xF000, &value), 0u);
    // Both reads returned 0 yet left the value as it was, 0xABCD.
    EXPECT_EQ(value, 0xABCDu);
    // The driver-level read does not pretend: on a simulated record it fails with
    // CDA_ERR_SIMULATED.
    EXPECT_EQ(CDA_DRV_ConfRead(slot, CDA_OP_UI32, 0x6C, &value), CDA_ERR_SIMULATED);
}

TEST_F(Family2DevicePair, AFailingEnumeratorReadIsReportedAndLeavesTheLockFree)
{
    QvdEnum* context = OpenBoard(Family2Machine({"TW-KST-TEAK-2PE8"}));
    u32 value = 0;
    // Outside the board-level window: the enumerator refuses it.
    EXPECT_EQ(qvd2::ENUM_DRV_RegReadUi32(context, 0x40000, &value), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_TRUE(Family2Log::Has("Enum_RegRead : failed to read ui32"));
    // Succeeding right after the failed read shows that read gave the lock back.
    EXPECT_EQ(qvd2::ENUM_DRV_RegReadUi32(context, 0xF000, &value), QVL_OK);
}

} // namespace
