// Random interleavings of reads, writes, arrivals, time-outs, purges and
// cancels: every request completes exactly once (the framework's verifier
// stops the run on a second completion) and none is left hanging.
#include "kvrser_fixture.h"

#include <random>

using namespace kvrser_test;

namespace {

TEST_F(Port, RandomInterleavingsCompleteEveryRequestOnce)
{
    OpenQuiet();
    // The fixed seed makes the 300 steps the same sequence on every run.
    std::mt19937 random(12345);
    // Each Pending is held through a unique_ptr, so its OVERLAPPED does not move while the vector
    // grows during outstanding I/O.
    std::vector<std::unique_ptr<Pending>> requests;
    const COMMTIMEOUTS classes[] = {{MAXDWORD, 0, 0, 0, 0}, {MAXDWORD, MAXDWORD, 7, 0, 0},
                                    {0, 0, 15, 0, 0},       {3, 0, 0, 0, 0},
                                    {0, 1, 2, 0, 0},        {0, 0, 0, 0, 0}};
    for (int step = 0; step < 300; ++step) {
        // Values 5 and 6 both fall to default, so about two steps in seven only move the clock by
        // 0 to 4 ms.
        switch (random() % 7) {
        case 0: {
            COMMTIMEOUTS t = classes[random() % 6];
            ASSERT_TRUE(Control(IOCTL_SERIAL_SET_TIMEOUTS, &t, sizeof t, nullptr, 0));
            requests.push_back(std::make_unique<Pending>());
            StartRead(*requests.back(), 1 + random() % 8);
            break;
        }
        case 1:
            requests.push_back(std::make_unique<Pending>());
            StartWrite(*requests.back(), std::vector<uint8_t>(1 + random() % 30, 'w'));
            break;
        case 2:
            Peer().Send(std::vector<uint8_t>(1 + random() % 6, 'r'));
            break;
        case 3:
            // Every purge also clears the receive side, and it aborts either reads or writes,
            // picked at random.
            ASSERT_TRUE(PurgeComm(port_, (random() % 2 ? PURGE_RXABORT : PURGE_TXABORT) | PURGE_RXCLEAR));
            break;
        case 4:
            ASSERT_TRUE(CancelIo(port_));
            break;
        default:
            Advance(random() % 5);
            break;
        }
    }
    // Aborting both queues ends anything still pending, so every request must finish within the
    // 100 ms that follow.
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT | PURGE_TXABORT));
    for (auto& r : requests) {
        ASSERT_TRUE(AdvanceUntil(100, [&] { return r->Done(); }));
        DWORD n = 0;
        // Passing FALSE means the call does not wait. A successful request can never report more
        // bytes than its buffer holds.
        if (GetOverlappedResult(port_, &r->ov, &n, FALSE)) {
            EXPECT_LE(n, r->data.size());
        }
    }
}

} // namespace
