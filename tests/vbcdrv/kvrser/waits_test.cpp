// Event waits (SetCommMask, WaitCommEvent), their cancellation and
// re-arming, and the parking of one request per code.
#include "case_names.h"
#include "kvrser_fixture.h"

#include "sim/uart_family2.h"

#include <algorithm>

using namespace kvrser_test;
using qvl::sim::UartFamily2;

namespace {

class Waits : public Port {
protected:
    void SetUp() override
    {
        Port::SetUp();
        OpenQuiet();
    }
    void StartWait(Pending& p)
    {
        // The 0xEE fill makes it visible when a completed wait leaves its event word unwritten.
        p.data.assign(4, 0xEE);
        p.started = WaitCommEvent(port_, reinterpret_cast<DWORD*>(p.data.data()), &p.ov);
        p.error = p.started ? 0 : GetLastError();
        p.port = port_;
    }
    DWORD Events(Pending& p)
    {
        DWORD events = 0;
        // memcpy reads the word without relying on the alignment of the byte vector.
        std::memcpy(&events, p.data.data(), 4);
        return events;
    }
};

struct WaitCase {
    const char* name;
    DWORD mask;
    DWORD expected;
    int cause; // 0 a byte, 1 a write, 2 a break, 3 a parity error, 4 the event character
};

const WaitCase kWaitCases[] = {
    {"rxchar", EV_RXCHAR, EV_RXCHAR, 0}, {"txempty", EV_TXEMPTY, EV_TXEMPTY, 1},
    {"break", EV_BREAK, EV_BREAK, 2},    {"err", EV_ERR, EV_ERR, 3},
    {"rxflag", EV_RXFLAG, EV_RXFLAG, 4}, {"err and break, a parity error", EV_ERR | EV_BREAK, EV_ERR, 3},
};

class WaitMasks : public Waits, public ::testing::WithParamInterface<WaitCase> { };

TEST_P(WaitMasks, AnEventInTheMaskEndsTheWait)
{
    const WaitCase& c = GetParam();
    SERIAL_CHARS chars{};
    chars.EventChar = '!';
    ASSERT_TRUE(Control(IOCTL_SERIAL_SET_CHARS, &chars, sizeof chars, nullptr, 0));
    ASSERT_TRUE(SetCommMask(port_, c.mask));
    Pending wait;
    StartWait(wait);
    // No event has happened yet, so the wait must pend rather than complete.
    ASSERT_FALSE(wait.started);
    ASSERT_EQ(wait.error, static_cast<DWORD>(ERROR_IO_PENDING));
    // Three milliseconds with no cause shows the wait does not end by itself.
    Advance(3);
    EXPECT_FALSE(wait.Done());
    Pending w;
    switch (c.cause) {
    case 0:
        Peer().Send(Bytes("a"));
        break;
    case 1:
        StartWrite(w, Bytes("hello"));
        break;
    case 2:
        Uart().InjectReceive({UartFamily2::kBreak});
        break;
    case 3:
        Uart().InjectReceive({'p' | UartFamily2::kParity});
        break;
    case 4:
        Peer().Send(Bytes("!"));
        break;
    }
    // The wait has no time-out: give the driver's threads clock enough to
    // send and see the event on a busy machine (a write's last character
    // leaves only as the clock moves on).
    ASSERT_TRUE(AdvanceUntil(2000, [&] { return wait.Done(); }));
    Result got = Finish(wait);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bytes, 4u);
    EXPECT_EQ(Events(wait) & c.expected, c.expected);
    // No event bit outside the mask may be reported. The mixed case sets only EV_ERR, even though
    // EV_BREAK is armed too.
    EXPECT_EQ(Events(wait) & ~c.mask, 0u);
    if (c.cause == 1) {
        EXPECT_TRUE(Finish(w).ok);
    }
}

INSTANTIATE_TEST_SUITE_P(Events, WaitMasks, ::testing::ValuesIn(kWaitCases), casenames::ByName());

TEST_F(Waits, AnEventSeenBeforeTheWaitEndsItAtOnce)
{
    // The byte arrives before any wait is armed, and the driver still remembers the event for the
    // next wait.
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    Peer().Send(Bytes("x"));
    Advance(5);
    Pending wait;
    StartWait(wait);
    ASSERT_TRUE(AdvanceUntil(5, [&] { return wait.Done(); }));
    EXPECT_EQ(Events(wait), static_cast<DWORD>(EV_RXCHAR));
}

TEST_F(Waits, ANewMaskEndsTheWaitWithNoEvents)
{
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    Pending wait;
    StartWait(wait);
    // Changing the mask completes the waiting request successfully with an empty event word.
    ASSERT_TRUE(SetCommMask(port_, EV_BREAK));
    ASSERT_TRUE(AdvanceUntil(5, [&] { return wait.Done(); }));
    EXPECT_TRUE(Finish(wait).ok);
    EXPECT_EQ(Events(wait), 0u);
}

TEST_F(Waits, ACancelledWaitDoesNotBlockTheNext)
{
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    Pending first;
    StartWait(first);
    ASSERT_TRUE(CancelIo(port_));
    ASSERT_TRUE(AdvanceUntil(5, [&] { return first.Done(); }));
    EXPECT_EQ(Finish(first).error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    Pending second;
    StartWait(second);
    Peer().Send(Bytes("y"));
    ASSERT_TRUE(AdvanceUntil(20, [&] { return second.Done(); })) << "the next wait is armed";
    EXPECT_EQ(Events(second), static_cast<DWORD>(EV_RXCHAR));
}

TEST_F(Waits, OneParkedRequestPerCode)
{
    DWORD mask = 0, n = 0, error = 0;
    // This synchronous wait with no mask set is refused as ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(Control(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &mask, 4, &n, &error)) << "zero mask";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    Pending first;
    StartWait(first);
    // A second wait while one is parked is refused with ERROR_INVALID_PARAMETER, and the parked
    // one is left untouched.
    EXPECT_FALSE(Control(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &mask, 4, &n, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(first.Done());
    Peer().Send(Bytes("z"));
    ASSERT_TRUE(AdvanceUntil(20, [&] { return first.Done(); }));
    EXPECT_EQ(Events(first), static_cast<DWORD>(EV_RXCHAR));
}

TEST_F(Waits, AWaitWhoseCharactersWereReadWaitsOn)
{
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    Peer().Send(Bytes("q"));
    SetTimeouts(0, 0, 0);
    Pending r;
    StartRead(r, 1);
    ASSERT_TRUE(AdvanceUntil(20, [&] { return r.Done(); }));
    ASSERT_EQ(Finish(r).bytes, 1u);
    Pending wait;
    StartWait(wait); // the event was seen, but its character is gone
    Advance(5);
    EXPECT_FALSE(wait.Done());
    Peer().Send(Bytes("r"));
    ASSERT_TRUE(AdvanceUntil(20, [&] { return wait.Done(); }));
    EXPECT_EQ(Events(wait), static_cast<DWORD>(EV_RXCHAR));
}

TEST_F(Waits, TheImmediateCharacterGoesAheadOfWriteData)
{
    SetBaud(9600);
    Pending w;
    // Six hundred bytes at 9600 baud take about 600 ms, which leaves time for the immediate
    // character to cut in.
    StartWrite(w, std::vector<uint8_t>(600, 'd'));
    Advance(2);
    char c = '@';
    Pending immediate;
    DWORD n = 0;
    // The call's return value is ignored, and only the overlapped completion is checked.
    DeviceIoControl(port_, 0x1B0018, &c, 1, nullptr, 0, &n, &immediate.ov); // IOCTL_SERIAL_IMMEDIATE_CHAR
    immediate.port = port_;
    ASSERT_TRUE(AdvanceUntil(500, [&] { return immediate.Done(); }));
    EXPECT_TRUE(Finish(immediate).ok);
    ASSERT_TRUE(AdvanceUntil(2000, [&] { return w.Done(); }));
    EXPECT_TRUE(Finish(w).ok);
    // The peer receives 601 bytes in all: the 600 write bytes plus the single immediate character.
    ASSERT_TRUE(PeerReceives(601));
    std::vector<uint8_t> got = Peer().Received();
    auto at = std::find(got.begin(), got.end(), '@');
    ASSERT_NE(at, got.end());
    EXPECT_LT(at - got.begin(), 600) << "sent before the write's last bytes";
}

} // namespace
