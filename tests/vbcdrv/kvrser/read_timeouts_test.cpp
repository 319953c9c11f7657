// Reads under each class of read time-out, with bytes arriving early, late
// or never, on the manual platform clock; and the write total time-out.
#include "case_names.h"
#include "kvrser_fixture.h"

#include <cctype>

using namespace kvrser_test;

namespace {

constexpr DWORD kNever = MAXDWORD;

struct ReadCase {
    const char* name;
    DWORD interval, multiplier, constant;
    DWORD length;
    DWORD arriveAt;          // clock ms after the read starts (kNever: nothing arrives)
    DWORD arriving;          // bytes sent by the camera then
    DWORD notBefore, doneBy; // when the read completes (ms after its start)
    DWORD bytes;             // what it returns, with success
};

// At 115200 baud a byte crosses the line in under 0.1 ms, within the
// millisecond the clock moves. A completion is due no earlier than
// notBefore and made by doneBy.
const ReadCase kCases[] = {
    {"immediate, nothing there", MAXDWORD, 0, 0, 10, kNever, 0, 0, 0, 0},
    {"immediate, three there", MAXDWORD, 0, 0, 10, 0, 3, 0, 0, 3},
    {"semi-immediate, never", MAXDWORD, MAXDWORD, 100, 10, kNever, 0, 100, 101, 0},
    {"semi-immediate, a late byte", MAXDWORD, MAXDWORD, 100, 10, 30, 1, 30, 33, 1},
    {"semi-immediate, too late", MAXDWORD, MAXDWORD, 100, 10, 150, 1, 100, 101, 0},
    {"total, never", 0, 0, 1000, 10, kNever, 0, 1000, 1001, 0},
    {"total, 3 of 10 early", 0, 0, 1000, 10, 5, 3, 1000, 1001, 3},
    {"total, all 10 early", 0, 0, 1000, 10, 5, 10, 5, 8, 10},
    {"total from the multiplier", 0, 10, 0, 5, kNever, 0, 50, 51, 0},
    {"no time-outs, 4 of 5 asked 4", 0, 0, 0, 4, 20, 5, 20, 23, 4},
    {"interval 50 after the tenth byte", 50, 0, 0, 100, 10, 10, 60, 64, 10},
    {"interval and total, never", 50, 0, 200, 100, kNever, 0, 200, 201, 0},
};

class ReadTimeouts : public Port, public ::testing::WithParamInterface<ReadCase> {
protected:
    // Moves the clock on until the camera's bytes have crossed the line and
    // the driver has taken them from the UART's FIFO.
    void ArriveNow()
    {
        ASSERT_TRUE(AdvanceUntil(20, [&] { return !Peer().HasOutput(); }));
        ASSERT_TRUE(AdvanceUntil(0, [&] { return (Uart().Read(0x14) >> 16 & 0xFF) == 0; }));
    }
};

TEST_P(ReadTimeouts, CompletesAsTheTimeoutsSay)
{
    const ReadCase& c = GetParam();
    OpenPort();
    SilencePeer();
    SetBaud(115200);
    SetTimeouts(c.interval, c.multiplier, c.constant);
    if (c.arriveAt == 0) {
        Peer().Send(std::vector<uint8_t>(c.arriving, 'a'));
        ASSERT_TRUE(AdvanceUntil(20, [&] {
            COMSTAT stat{};
            DWORD errors = 0;
            return ClearCommError(port_, &errors, &stat) && stat.cbInQue == c.arriving;
        }));
    }
    ULONGLONG start = QvlClockNowMs();
    Pending r;
    StartRead(r, c.length);
    // The clock goes no further than the completion is due by; the
    // completion may then still take real time to arrive.
    for (DWORD t = 0; t < c.doneBy && !r.Done(); ++t) {
        if (t == c.arriveAt && c.arriveAt != 0) {
            std::vector<uint8_t> bytes;
            for (DWORD i = 0; i < c.arriving; ++i) bytes.push_back(static_cast<uint8_t>('0' + i % 10));
            Peer().Send(bytes);
            ArriveNow();
            continue;
        }
        QvlClockAdvance(1);
        // Long pauses only where something is due: around the arrival and
        // from shortly before the expected completion.
        bool due = t + 3 >= c.notBefore || (t >= c.arriveAt && t < c.arriveAt + 3);
        for (int spin = 0; spin < (due ? 50 : 2) && !r.Done(); ++spin)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ASSERT_TRUE(AdvanceUntil(0, [&] { return r.Done(); })) << "never completed";
    DWORD took = static_cast<DWORD>(QvlClockNowMs() - start);
    Result got = Finish(r);
    EXPECT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_GE(took, c.notBefore);
    EXPECT_LE(took, c.doneBy);
}

INSTANTIATE_TEST_SUITE_P(Classes, ReadTimeouts, ::testing::ValuesIn(kCases), casenames::ByName());

TEST_F(Port, AFifthByteWaitsForTheNextRead)
{
    OpenPort();
    SilencePeer();
    SetBaud(115200);
    SetTimeouts(0, 0, 0);
    Pending r;
    StartRead(r, 4);
    Peer().Send(Bytes("abcde"));
    ASSERT_TRUE(AdvanceUntil(50, [&] { return r.Done(); }));
    Result got = Finish(r);
    EXPECT_EQ(got.bytes, 4u);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "abcd");
    SetTimeouts(MAXDWORD, 0, 0);
    Pending next;
    Advance(5);
    StartRead(next, 4);
    ASSERT_TRUE(AdvanceUntil(5, [&] { return next.Done(); }));
    got = Finish(next);
    EXPECT_EQ(got.bytes, 1u);
    EXPECT_EQ(next.data[0], 'e');
}

TEST_F(Port, AWriteTheLineCannotDrainEndsAtItsTotalTimeout)
{
    OpenPort();
    SilencePeer();
    SetTimeouts(MAXDWORD, 0, 0, 0, 100); // at 9600 baud 4000 bytes take 4 s
    Pending w;
    StartWrite(w, std::vector<uint8_t>(4000, 'x'));
    // A busy host may be late handing the line its first bytes: the clock
    // moves only once the driver has, and goes past the time-out only after
    // one has left.
    ASSERT_TRUE(DriverHandedTheLine());
    ASSERT_TRUE(AdvanceUntil(50, [&] { return !Peer().Received().empty(); }));
    ASSERT_TRUE(AdvanceUntil(300, [&] { return w.Done(); }));
    Result got = Finish(w);
    EXPECT_TRUE(got.ok) << "a write time-out is not an error";
    EXPECT_GT(got.bytes, 0u);
    EXPECT_LT(got.bytes, 4000u) << "the bytes actually sent";
}

TEST_F(Port, HugeTotalTimeoutsSaturateInsteadOfWrapping)
{
    OpenPort();
    SilencePeer();
    SetTimeouts(0, 0xFFFFFFFEu, 0);
    Pending r;
    StartRead(r, 1u << 20);
    EXPECT_TRUE(StillPending(200, [&] { return r.Done(); })) << "a wrapped total would end it at once";
    ASSERT_TRUE(CancelIo(port_));
    Result got = Finish(r);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

} // namespace

namespace {

using SteppedReads = SteppedPort;

// The interval runs from the last character, not from when the DPC that
// starts its timer runs: a DPC half an interval late still ends the read
// one interval after the character.
TEST_F(SteppedReads, TheIntervalRunsFromTheLastCharacterHoweverLateItsDpc)
{
    constexpr DWORD kInterval = 50;
    OpenQuiet();
    SetTimeouts(kInterval, 0, 0);
    Pending r;
    StartRead(r, 10);
    Peer().Send(Bytes("a"));
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(AdvanceUntil(20, [&] { return ClearCommError(port_, &errors, &stat) && stat.cbInQue == 1; }));
    const ULONGLONG arrived = QvlClockNowMs();
    Advance(kInterval / 2);
    ASSERT_EQ(RunDpcs(), 1) << "the DPC that starts the interval timer, half an interval late";
    Advance(kInterval / 2 - 3);
    RunDpcs();
    EXPECT_FALSE(r.Done()) << "ended before its interval";
    for (int ms = 0; ms < 6 && !r.Done(); ++ms) {
        QvlClockAdvance(1);
        RunDpcs();
    }
    ASSERT_TRUE(AdvanceUntil(0, [&] { return r.Done(); })) << "not ended one interval after the character";
    EXPECT_LE(QvlClockNowMs() - arrived, kInterval + 3);
    Result got = Finish(r);
    EXPECT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bytes, 1u);
    EXPECT_EQ(r.data[0], 'a');
}

} // namespace
