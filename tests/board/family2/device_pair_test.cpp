// The second family's device pair: the acquisition device and the
// enumerator device of the same instance number under one device-access
// handle, configuration reads, and the enumerator's own register list.
#include "family2_fixture.h"

#include <optional>

#include "cda/cda_internal.h"
#include "family2/platform_flash.h"

namespace {

using Family2DevicePair = Family2Test;

// Subsystem id handed to OpenCda; every test here that opens through OpenCda boots a TEAK board
// and finds it by this id.
constexpr u16 kCoaxpress = 0xD302;

// Holds the claim of "\\.\kestrane<instance>" through a handle of its own.
class OtherOwner {
public:
    // Opens the named device with its own handle and claims it. FakeAcquisition::Claim then
    // answers any other file's claim with ERROR_BUSY, so CDA_Open must pass this instance over
    // until the handle closes.
    explicit OtherOwner(unsigned instance)
    {
        // For instance 0 this gives \\.\kestrane0, the device that Fake(0, ...) registers as
        // "kestrane0".
        std::string name = "\\\\.\\kestrane" + std::to_string(instance);
        handle_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(handle_, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0, &returned, nullptr));
    }
    // Closing the handle lets the fake's Cleanup drop its owner. other.reset() in the loop depends
    // on this to free the claim before EndMachine unregisters the fakes.
    ~OtherOwner() { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

// Each case boots two boards, with fake kestrane0 on family-2 board 0 and kestrane1 on board 1.
// Board number 0 opens the first claimable board. For "a claim held elsewhere is passed over for
// any board", instance 0 is held and number 0 gives instance 1. When number 1 names the held
// instance 0, the open fails with CDA_ERR_IN_USE instead of moving on.
TEST_F(Family2DevicePair, InstanceLayoutsChooseTheClaimedPair)
{
    struct Case {
        const char* what;
        bool enumerators;     // the bus's enumerator devices stay
        int claimedElsewhere; // an instance another handle holds, -1 none
        // One-based board number, or 0 for the first board that can be claimed.
        u32 boardNumber;
        u32 status;
        // Instance expected in the record; it is checked only when status is 0.
        u32 instance;
    };
    const Case cases[] = {
        {"first board", true, -1, 1, 0, 0},
        {"second board", true, -1, 2, 0, 1},
        {"acquisition devices without enumerators are passed over", false, -1, 0, CDA_ERR_NO_DEVICE, 0},
        {"a claim held elsewhere is passed over for any board", true, 0, 0, 0, 1},
        {"a claim held elsewhere on the requested board", true, 0, 1, CDA_ERR_IN_USE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Booted afresh for each case, because EndMachine at the end of the loop shuts the machine
        // down.
        Boot(Family2Machine({"TW-KST-TEAK-2PE8", "TW-KST-ROWAN-2PE8"}));
        Fake(0, 0);
        Fake(1, 1);
        // Removing kvrenum0 and kvrenum1 while the kestrane fakes stay registered makes the open
        // fail with CDA_ERR_NO_DEVICE. An acquisition device alone is not enough; it needs its
        // enumerator partner.
        if (!c.enumerators) {
            for (int i = 0; i < 2; ++i) qvl::dev::UnregisterDevice("kvrenum" + std::to_string(i));
        }
        // Held in an optional so the claim can be dropped before EndMachine.
        std::optional<OtherOwner> other;
        if (c.claimedElsewhere >= 0) other.emplace(static_cast<unsigned>(c.claimedElsewhere));
        u32 slot = 0;
        EXPECT_EQ(OpenCda(c.boardNumber, kCoaxpress, &slot), c.status);
        if (c.status == 0) {
            CdaDeviceRecord* r = CDA_TableRecord(slot);
            EXPECT_EQ(r->dwInstance, c.instance);
            // The record must carry the enumerator handle as well as the acquisition device.
            EXPECT_NE(r->hEnumDevice, INVALID_HANDLE_VALUE);
        }
        other.reset();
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
    // Both offsets are read as configuration entries, which FakeAcquisition answers from the
    // board's PCI configuration space. The capability word must be 0x42, and the status word must
    // carry the same 0x42 in its upper 16 bits.
    EXPECT_EQ(CDA_ConfRead(slot, CDA_OP_UI32, 0x6C, &caps), 0u);
    EXPECT_EQ(CDA_ConfRead(slot, CDA_OP_UI32, 0x70, &status), 0u);
    EXPECT_EQ(caps, 0x42u);
    EXPECT_EQ(status >> 16, 0x42u);
}

TEST_F(Family2DevicePair, EnumeratorWritesGoOutOnTheThreeHundredFortiethOrAtARead)
{
    QvdEnum* context = OpenBoard(Family2Machine({"TW-KST-TEAK-2PE8"}));
    auto& model = Model(0);
    // Enumerator offsets are relative to the board-level window, so enumerator offset 0x100 shows
    // up in the model at base + 0x100.
    const u32 base = qvl::sim::Family2Board::kBoardLevel.offset;
    // Writes values 1 to 339 at offsets 0x100 to 0x648. None of them reaches the model yet.
    for (u32 i = 0; i < 339; ++i) ASSERT_EQ(qvd2::ENUM_DRV_RegWriteUi32(context, 0x100 + 4 * i, i + 1), QVL_OK);
    EXPECT_EQ(model.Read(base + 0x100, 4), 0u) << "339 writes stay queued";
    // The 340th write, at 0x64C, sends the whole queue, and dwCachedWrites drops back to 0.
    ASSERT_EQ(qvd2::ENUM_DRV_RegWriteUi32(context, 0x100 + 4 * 339, 340), QVL_OK);
    EXPECT_EQ(model.Read(base + 0x100 + 4 * 339, 4), 340u);
    EXPECT_EQ(context->dwCachedWrites, 0u);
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
    // The acquisition write goes out at once, but it does not send the enumerator's queued 0x800.
    // The model shows 0 at acquisition 0x800 and at board-level 0x800 until ENUM_DRV_RegFlush.
    ASSERT_EQ(CDA_RegWrite(context->hCda, CDA_OP_UI32, 0x24, 5), 0u); // an acquisition write and its flush
    EXPECT_EQ(model.Read(0x800, 4), 0u);
    EXPECT_EQ(model.Read(0x24, 4), 5u);
    EXPECT_EQ(model.Read(qvl::sim::Family2Board::kBoardLevel.offset + 0x800, 4), 0u);
    ASSERT_EQ(qvd2::ENUM_DRV_RegFlush(context), QVL_OK);
    EXPECT_EQ(model.Read(qvl::sim::Family2Board::kBoardLevel.offset + 0x800, 4), 0x1234u);
}

TEST_F(Family2DevicePair, SimulatedRecordsLeaveTheValueAlone)
{
    Boot(Family2Machine({"TW-KST-TEAK-2PE8"}));
    // A simulated open; the remaining request fields are zero.
    CdaOpenRequest request{CDA_OPEN_SIMULATED, 0, 0, 0, 0, 0, 0};
    CdaDeviceRecord* record = nullptr;
    u32 slot = 0;
    ASSERT_EQ(CDA_Open(&slot, &request, &record, CDA_REGLIST_DEFAULT, nullptr), 0u);
    // Added to slots_ so EndMachine closes it with CDA_Close.
    slots_.push_back(slot);
    u32 value = 0xABCD;
    // On a simulated record, both the configuration read and the enumerator read return 0 and
    // leave the 0xABCD already in value untouched. Only the driver-level call reports
    // CDA_ERR_SIMULATED.
    EXPECT_EQ(CDA_ConfRead(slot, CDA_OP_UI32, 0x6C, &value), 0u);
    EXPECT_EQ(Enum_RegRead(slot, CDA_OP_UI32, 0xF000, &value), 0u);
    EXPECT_EQ(value, 0xABCDu);
    EXPECT_EQ(CDA_DRV_ConfRead(slot, CDA_OP_UI32, 0x6C, &value), CDA_ERR_SIMULATED);
}

TEST_F(Family2DevicePair, AFailingEnumeratorReadIsReportedAndLeavesTheLockFree)
{
    QvdEnum* context = OpenBoard(Family2Machine({"TW-KST-TEAK-2PE8"}));
    u32 value = 0;
    // Outside the board-level window: the enumerator refuses it.
    EXPECT_EQ(qvd2::ENUM_DRV_RegReadUi32(context, 0x40000, &value), QVL_ERR_SYSTEM_CALL_FAILED);
    // The message reaches the log because Context registered Family2Log::Handler.
    EXPECT_TRUE(Family2Log::Has("Enum_RegRead : failed to read ui32"));
    // A second read succeeds only if the failed one released the enumerator's lock.
    EXPECT_EQ(qvd2::ENUM_DRV_RegReadUi32(context, 0xF000, &value), QVL_OK);
}

} // namespace
