// Handles, open parameters, open and close, destroy.
#include <atomic>
#include <set>
#include <thread>

#include "corelib_fixture.h"

TEST_F(CoreLibTest, HandlesAreLowestFreeNumbersAndDieWithDestroy)
{
    // Handles are small numbers starting at 1.
    hQvl a = Create(), b = Create();
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    hQvl dead = a;
    EXPECT_EQ(QVL_Destroy(&dead), QVL_OK);
    // Destroy zeroes the caller's variable. a still holds the old number, so every later call with
    // it is refused, including a second destroy.
    EXPECT_EQ(dead, 0u);
    u32 value = 0;
    EXPECT_EQ(QVL_ParameterGet(a, QVL_BOARD_TYPE, &value), QVL_ERR_BAD_CAMERA_HANDLE);
    EXPECT_EQ(QVL_Destroy(&a), QVL_ERR_BAD_CAMERA_HANDLE);
    // Number 1 is free again while 2 is taken, so the lowest free number is handed out first.
    hQvl again = Create();
    EXPECT_EQ(again, 1u); // free again, and b is still alive
    EXPECT_EQ(QVL_ParameterGet(b, QVL_BOARD_TYPE, &value), QVL_OK);
}

TEST_F(CoreLibTest, NullPointersGiveStatusesAndReports)
{
    // The handler given to a failing create still hears the failure, though no camera exists to
    // own it.
    EXPECT_EQ(QVL_Create(nullptr, Handler), QVL_ERR_INVALID_POINTER);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].function, "QVL_Create");
    EXPECT_EQ(QVL_Destroy(nullptr), QVL_ERR_INVALID_POINTER);
    EXPECT_EQ(QVL_Close(nullptr), QVL_ERR_INVALID_POINTER);
    hQvl h = Create();
    EXPECT_EQ(QVL_ParameterSet(h, QVL_BOARD_TYPE, nullptr), QVL_ERR_INVALID_POINTER);
    EXPECT_EQ(QVL_ParameterGet(h, QVL_EVENT_CONTEXT, nullptr), QVL_ERR_INVALID_POINTER);
}

TEST_F(CoreLibTest, OpenParametersAreKeptAndBadValuesRefused)
{
    hQvl h = Create();
    u32 v = 0;
    ASSERT_EQ(QVL_ParameterGet(h, QVL_BOARD_TYPE, &v), QVL_OK);
    EXPECT_EQ(v, QVL_BOARD_TYPE_ANY);
    ASSERT_EQ(QVL_ParameterGet(h, QVL_BOARD_MODE, &v), QVL_OK);
    EXPECT_EQ(v, QVL_MODE_NORMAL);

    // String parameters are passed, and read back, as the address of a char pointer.
    const char* path = "cameras/mono.qcf";
    ASSERT_EQ(QVL_ParameterSet(h, QVL_CONFIG_FILE, &path), QVL_OK);
    const char* stored = nullptr;
    ASSERT_EQ(QVL_ParameterGet(h, QVL_CONFIG_FILE, &stored), QVL_OK);
    EXPECT_STREQ(stored, "cameras/mono.qcf");

    struct Refused {
        u32 id;
        u32 value;
    } refused[] = {
        {QVL_BOARD_TYPE, 0xC0014001u}, {QVL_BOARD_TYPE, 0x12345678u}, {QVL_BOARD_NUMBER, 0xC0010008u},
        {QVL_BOARD_NUMBER, 1u},        {QVL_CHANNEL, 0xC0010030u},    {QVL_BOARD_MODE, 0xC0010280u},
    };
    for (const Refused& r : refused) {
        u32 value = r.value;
        EXPECT_EQ(QVL_ParameterSet(h, r.id, &value), QVL_ERR_BAD_PARAMETER_VALUE) << std::hex << r.id << " " << r.value;
    }
    // Each refused value makes exactly one report.
    EXPECT_EQ(Reports().size(), std::size(refused));
    u32 value = 1;
    // An identifier the core does not know gives a different status from a known identifier with a
    // bad value.
    EXPECT_EQ(QVL_ParameterSet(h, 0xC0070600u, &value), QVL_ERR_BAD_PARAMETER);
}

TEST_F(CoreLibTest, ChannelCallsNeedAnOpenCamera)
{
    hQvl h = Create();
    u32 v = 0;
    // Before open, a channel parameter is refused as a bad handle rather than forwarded, and the
    // board library counts no calls.
    EXPECT_EQ(QVL_ParameterGet(h, QVL_ROI_XLENGTH, &v), QVL_ERR_BAD_CAMERA_HANDLE);
    EXPECT_EQ(QVL_Acquire(h, QVL_STOP, nullptr), QVL_ERR_BAD_CAMERA_HANDLE);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_NE(Reports()[0].message.find("not open"), std::string::npos);
    EXPECT_EQ(QVL_Close(&h), QVL_OK); // closing a closed camera does nothing
    EXPECT_EQ(first->callCount(), 0);
}

TEST_F(CoreLibTest, CloseReleasesTheChannelAndTheHandleOpensAgain)
{
    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    hQvl copy = h;
    EXPECT_EQ(QVL_Close(&copy), QVL_OK);
    // Close leaves the caller's variable alone, unlike Destroy.
    EXPECT_EQ(copy, h); // the handle lives on until destroyed
    EXPECT_EQ(Calls(first, "CameraRelease").size(), 1u);
    EXPECT_EQ(Calls(first, "CameraRelease")[0].handle, 0xDA000011u);
    // Board 1 by number (the machine's only first-family board; board 2 of
    // any type is its second-family board).
    SetWord(h, QVL_BOARD_NUMBER, 0xC0010001u);
    ASSERT_EQ(QVL_Open(h), QVL_OK);
    // The number's low bits reach the board word, so board 1 adds 1 to the automatic type.
    EXPECT_EQ(Calls(first, "Open").back().a, QVL_BOARD_TYPE_ANY | 1u);
    EXPECT_EQ(QVL_Open(h), QVL_ERR_OPEN_FAILED); // already open
    // Destroying an open camera releases its channel first, so a second CameraRelease is seen.
    EXPECT_EQ(QVL_Destroy(&copy), QVL_OK);       // closes first
    EXPECT_EQ(Calls(first, "CameraRelease").size(), 2u);
}

TEST_F(CoreLibTest, CameraConfigLoadOpensFromASelectionAndReleaseFreesIt)
{
    hQvl h = 0;
    // Board type FIR PE4, board 3, channel B, acquisition only.
    ASSERT_EQ(QVL_CameraConfigLoad(&h, nullptr, kFirTypePE4 | 0x3u | 0x20u | 0x200u, Handler), QVL_OK);
    // CameraConfigLoad creates and opens in one step, and hands the selection word to the
    // first-family library unchanged.
    EXPECT_NE(h, 0u);
    EXPECT_EQ(Calls(first, "Open").back().a, kFirTypePE4 | 0x3u | 0x20u | 0x200u);
    EXPECT_EQ(QVL_CameraRelease(&h), QVL_OK);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(Calls(first, "CameraRelease").size(), 1u);

    first->setOpenStatus(QVL_ERR_OPEN_FAILED);
    second->setOpenStatus(QVL_ERR_OPEN_FAILED);
    hQvl failed = 77;
    // Both libraries refuse the open, so the load fails and zeroes the caller's variable, which
    // held 77. The later create getting 1 shows that the handle the load made was freed.
    EXPECT_EQ(QVL_CameraConfigLoad(&failed, nullptr, 0, Handler), QVL_ERR_OPEN_FAILED);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(QVL_CameraConfigLoad(&failed, nullptr, 0x12345678u, Handler), QVL_ERR_BAD_PARAMETER_VALUE);
    hQvl next = Create();
    EXPECT_EQ(next, 1u); // no handle was left behind by the failed loads
}

TEST_F(CoreLibTest, HandlesStayUniqueUnderConcurrentCreateAndDestroy)
{
    // Each thread creates and destroys handles in a loop. A failed call, a zero handle or a number
    // already live in another thread counts as a clash.
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    std::atomic<int> clashes{0};
    std::mutex liveLock;
    std::set<hQvl> live;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                hQvl h = 0;
                if (QVL_Create(&h, nullptr) != QVL_OK || h == 0) ++clashes;
                {
                    std::lock_guard<std::mutex> guard(liveLock);
                    if (!live.insert(h).second) ++clashes;
                }
                {
                    // The handle leaves the set before it is destroyed. The other order would let
                    // another thread receive the freed number while it is still in the set, and
                    // count a false clash.
                    std::lock_guard<std::mutex> guard(liveLock);
                    live.erase(h);
                }
                if (QVL_Destroy(&h) != QVL_OK) ++clashes;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(clashes, 0);
}
