// Opening and closing devices: identification by PCI ids and board number,
// the claim, the device table.
#include "cda_fixture.h"

#include <atomic>
#include <set>
#include <thread>

#include "device_io.h"

namespace {

using CdaOpen = CdaMachine;

TEST_F(CdaOpen, BoardNumberPicksTheNthMatchingInstance)
{
    struct Case {
        u32 board;
        u16 subsystem;
        u32 instance;
    } cases[] = {{1, 0x03D0, 0}, {2, 0x03D0, 2}, {1, 0x0310, 1}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}};
    for (const Case& c : cases) {
        u32 slot = 0;
        ASSERT_EQ(Open(Request(c.board, c.subsystem), slot), 0u) << c.board << "/" << c.subsystem;
        const CdaDeviceRecord& r = *Record(slot);
        EXPECT_EQ(r.dwInstance, c.instance) << c.board << "/" << c.subsystem;
        EXPECT_EQ(r.dwOsType, 0xCD040011u);
        EXPECT_EQ(r.dwLayerVersion, 0x00020200u);
        EXPECT_NE(r.dwDriverVersion, 0u);
        // hQvl is the last field of the open request, passed through unchanged.
        EXPECT_EQ(r.hQvl, 0xDA000011u);
        // Each open is closed before the next case, so no claim carries over.
        EXPECT_EQ(Close(slot), 0u);
    }
    u32 slot = 0;
    // Only two instances have subsystem 0x03D0, so board 3 does not exist.
    EXPECT_EQ(Open(Request(3), slot), CDA_ERR_NO_DEVICE);
    EXPECT_TRUE(ReportLog::Get().Has("No such device"));
}

TEST_F(CdaOpen, AnyBoardTakesTheFirstInstanceWhoseClaimIsGranted)
{
    u32 first = 0, second = 0, third = 0;
    // Board 0 takes the first instance still free: instance 0, then instance 2; a third open finds
    // both 0x03D0 instances claimed.
    ASSERT_EQ(Open(Request(0), first), 0u);
    ASSERT_EQ(Open(Request(0), second), 0u) << "board 0 is never a duplicate";
    EXPECT_EQ(Record(first)->dwInstance, 0u);
    EXPECT_EQ(Record(second)->dwInstance, 2u);
    EXPECT_EQ(Open(Request(0), third), CDA_ERR_NO_DEVICE);
}

TEST_F(CdaOpen, ARefusedClaimForABoardNumberFailsAtOnce)
{
    // Another process holds the first matching board.
    HANDLE outsider = CreateFileA("\\\\.\\qvl0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(outsider, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // The claim is made outside the library on the raw device file of instance 0.
    ASSERT_TRUE(DeviceIoControl(outsider, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0, &n, nullptr));
    size_t files = qvl::dev::OpenFileCount();

    u32 slot = 0;
    // With a board number, a refused claim on the matching instance fails at once rather than
    // moving on to another instance.
    EXPECT_EQ(Open(Request(1), slot), CDA_ERR_IN_USE);
    EXPECT_TRUE(ReportLog::Get().Has("Device in use"));
    EXPECT_EQ(qvl::dev::OpenFileCount(), files) << "every handle not kept is closed";
    // Board 0 passes over the claimed instance and opens instance 2.
    ASSERT_EQ(Open(Request(0), slot), 0u);
    EXPECT_EQ(Record(slot)->dwInstance, 2u);
    CloseHandle(outsider);
}

TEST_F(CdaOpen, TheSameDeviceTwiceInOneProcessIsRefusedByTheTable)
{
    u32 slot = 0, again = 0;
    ASSERT_EQ(Open(Request(2), slot), 0u);
    // The status is CDA_ERR_IN_USE ORed with the slot that already holds the device.
    EXPECT_EQ(Open(Request(2), again), CDA_ERR_IN_USE | slot);
    EXPECT_TRUE(ReportLog::Get().Has("The device is already open"));
    ASSERT_EQ(Close(slot), 0u);
    EXPECT_EQ(Open(Request(2), again), 0u) << "closing releases the claim";
}

TEST_F(CdaOpen, BadRequestsFailBeforeAnyDeviceIsOpened)
{
    size_t files = qvl::dev::OpenFileCount();
    u32 slot = 0;
    // Device id 0x0400 is refused before any device file is opened, so the open-file count stays
    // the same.
    EXPECT_EQ(Open(Request(1, 0x03D0, 0x0400), slot), CDA_ERR_BAD_PARAM);
    EXPECT_TRUE(ReportLog::Get().Has("Unknown PCI Device ID"));
    EXPECT_EQ(qvl::dev::OpenFileCount(), files);
    CdaDeviceRecord* record = nullptr;
    CdaOpenRequest request = Request(1);
    EXPECT_EQ(CDA_Open(nullptr, &request, &record, 0, nullptr), CDA_ERR_BAD_PARAM);
    // None of these slots is open in this test, so each call is refused with CDA_ERR_BAD_PARAM.
    for (u32 bad : {0u, 65u, 7u}) {
        EXPECT_EQ(CDA_Close(bad), CDA_ERR_BAD_PARAM) << bad;
        EXPECT_EQ(CDA_RegFlush(bad), CDA_ERR_BAD_PARAM) << bad;
        EXPECT_EQ(CDA_CriticalSectionBegin(bad), CDA_ERR_BAD_PARAM) << bad;
    }
    EXPECT_EQ(CDA_EventHandlerInstall(65, nullptr, nullptr), CDA_ERR_BAD_PARAM);
}

TEST_F(CdaOpen, ConcurrentOpensNeverShareASlot)
{
    constexpr int kThreads = 6;
    std::atomic<int> granted{0};
    u32 slots[kThreads] = {};
    u32 results[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            CdaOpenRequest request = Request(0);
            CdaDeviceRecord* record = nullptr;
            results[i] = CDA_Open(&slots[i], &request, &record, 4092, nullptr);
            if (results[i] == 0) ++granted;
        });
    for (auto& t : threads) t.join();
    // Only the two 0x03D0 instances can be claimed, so exactly two of the six opens succeed and
    // the other four fail.
    EXPECT_EQ(granted.load(), 2) << "two boards match";
    std::set<u32> distinct;
    for (int i = 0; i < kThreads; ++i)
        if (results[i] == 0) {
            distinct.insert(slots[i]);
            // Added to opened so that the tear-down closes the granted slots.
            opened.push_back(slots[i]);
        }
    EXPECT_EQ(distinct.size(), 2u);
}

TEST_F(CdaOpen, SimulatedModeOpensNoDevice)
{
    u32 slot = 0;
    size_t files = qvl::dev::OpenFileCount();
    // A simulated open opens no device file, and the Open helper does not wait for event requests
    // in this mode.
    ASSERT_EQ(Open(Request(1, 0x03D0, 0x0300, CDA_OPEN_SIMULATED), slot), 0u);
    EXPECT_EQ(qvl::dev::OpenFileCount(), files);
    u32 value = 7;
    EXPECT_EQ(CDA_RegWrite(slot, CDA_OP_UI32 | CDA_OP_CACHED, 0x100, 5), 0u);
    EXPECT_EQ(CDA_RegRead(slot, CDA_OP_UI32, 0x100, &value), 0u);
    // The write and read both return 0, but the board model's register stays 0.
    EXPECT_EQ(BoardModel(0).Peek(0x100), 0u) << "queued writes are never sent";
    // The user lock succeeds even on an arbitrary address, while a buffer lock returns
    // CDA_ERR_SIMULATED and unlocking a buffer with no list still returns 0.
    EXPECT_EQ(CDA_MemoryUserLock(slot, 0x1000, 0x1000), 0u);
    CdaBuffer buffer{};
    std::vector<uint8_t> memory(64);
    buffer.qwAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory.data()));
    buffer.dwLength = 64;
    EXPECT_EQ(CDA_MemoryLockEx(slot, &buffer, CDA_LOCK_IMAGE), CDA_ERR_SIMULATED);
    EXPECT_EQ(CDA_MemoryUnlock(slot, &buffer), 0u);
    EXPECT_EQ(CDA_DeviceControl(slot, CDA_CTRL_CONFIG_RESTORE, nullptr), CDA_ERR_SIMULATED);
    EXPECT_EQ(Close(slot), 0u);
}

} // namespace
