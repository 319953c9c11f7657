// Threads issuing, releasing and cancelling requests at random against one
// device: every request completes exactly once (a second completion is a
// verifier breach, which fails the test), nothing stays pending, nothing
// leaks.
#include "kmdf_fixture.h"

#include <random>

namespace kmdftest {
namespace {

using StressTest = DriverTest;

void OneRound(HANDLE h, std::mt19937& random)
{
    struct Slot {
        OVERLAPPED ov{};
        uint8_t out[8] = {};
    };
    Slot park, hold;
    park.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    hold.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DeviceIoControl(h, kPark, nullptr, 0, park.out, 8, nullptr, &park.ov);
    if (random() % 2)
        DeviceIoControl(h, kHoldCancelable, nullptr, 0, hold.out, 8, nullptr, &hold.ov);
    else
        DeviceIoControl(h, kByDpc, nullptr, 0, nullptr, 0, nullptr, &hold.ov);
    uint8_t in[4] = {1, 2, 3, 4}, out[4];
    DWORD n;
    DeviceIoControl(h, kEcho, in, 4, out, 4, &n, nullptr);
    if (random() % 2) DeviceIoControl(h, kRelease, nullptr, 0, nullptr, 0, &n, nullptr);
    CancelIo(h);
    for (Slot* s : {&park, &hold}) {
        GetOverlappedResult(h, &s->ov, &n, TRUE);
        EXPECT_NE(s->ov.Internal, STATUS_PENDING);
        CloseHandle(s->ov.hEvent);
    }
}

TEST_F(StressTest, EveryRequestCompletesOnceUnderRandomCancels)
{
    // Parallel: a held request must not keep the others from the driver.
    TheOptions().controlDispatch = WdfIoQueueDispatchParallel;
    Start();
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            HANDLE h = CreateFileA("\\\\.\\kmdftest0", 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            for (int i = 0; i < kRounds; ++i) OneRound(h, random);
            CloseHandle(h);
        });
    for (std::thread& t : threads) t.join();
    qvl::kmdf::test::RunUntilIdle(device_);
    EXPECT_EQ(qvl::dev::PendingRequestCount(), 0u);
    EXPECT_EQ(TheSeen().closes.load(), kThreads);
}

} // namespace
} // namespace kmdftest
