// Purge against reads and writes in progress, received errors with their
// replacement characters and the abort on error, and the communication
// status they leave.
#include "case_names.h"
#include "kvrser_fixture.h"

#include "sim/uart_family2.h"

#include <atomic>
#include <chrono>
#include <future>

using namespace kvrser_test;
using qvl::sim::UartFamily2;

namespace {

// IOCTL_SERIAL_GET_STATS's record.
struct SERIALPERF_STATS_VIEW {
    // Six ULONG counters, 24 bytes in all, which is the length the statistics code writes back to
    // the caller.
    ULONG received, transmitted, framing, serialOverrun, bufferOverrun, parity;
};

// Each test here starts from an open port, because SetUp opens it once the Port fixture has run.
class Purge : public Port {
protected:
    void SetUp() override
    {
        Port::SetUp();
        OpenQuiet();
    }
    // ClearCommError also clears the error bits it returns, so any test that checks those bits
    // must not call this first.
    DWORD InQueue()
    {
        COMSTAT stat{};
        DWORD errors = 0;
        EXPECT_TRUE(ClearCommError(port_, &errors, &stat));
        return stat.cbInQue;
    }
    // A read of 10 bytes without time-outs holding `held` bytes.
    void ReadHolding(Pending& r, DWORD held)
    {
        // With no time-outs, a 10-byte read pends until it is full, so `held` stays below 10 and
        // the read stays open.
        SetTimeouts(0, 0, 0);
        StartRead(r, 10);
        Peer().Send(std::vector<uint8_t>(held, 'r'));
        // cbInQue counts the bytes already taken by the pending read, so the test waits until all
        // `held` bytes show there.
        ASSERT_TRUE(AdvanceUntil(20, [&] { return InQueue() == held; }));
    }
};

TEST_F(Purge, RxAbortEndsTheReadWithTheBytesItHolds)
{
    Pending r;
    ReadHolding(r, 3);
    // The abort ends the read even though it already holds three bytes, and the read fails as
    // aborted.
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT));
    ASSERT_TRUE(AdvanceUntil(20, [&] { return r.Done(); }));
    Result got = Finish(r);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    Pending next; // the queue takes reads again
    // Here the read returns at once, so it completes in a few ticks only if the read queue is
    // taking requests again.
    SetTimeouts(MAXDWORD, 0, 0);
    StartRead(next, 4);
    ASSERT_TRUE(AdvanceUntil(5, [&] { return next.Done(); }));
    EXPECT_TRUE(Finish(next).ok);
}

TEST_F(Purge, RxClearEmptiesTheRingOrTheReadInProgress)
{
    Peer().Send(Bytes("12345"));
    ASSERT_TRUE(AdvanceUntil(20, [&] { return InQueue() == 5; }));
    // The first clear runs with no read pending, so it only empties the five bytes in the ring.
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR));
    EXPECT_EQ(InQueue(), 0u);
    Pending r;
    ReadHolding(r, 2);
    // The second clear drops the two bytes the pending read already holds but leaves the read
    // itself open.
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR));
    EXPECT_EQ(InQueue(), 0u);
    EXPECT_FALSE(r.Done()) << "the read goes on";
    Peer().Send(Bytes("abcdefghij"));
    ASSERT_TRUE(AdvanceUntil(20, [&] { return r.Done(); }));
    EXPECT_EQ(Finish(r).bytes, 10u);
    // The buffer holds only the ten new letters, which shows that the two 'r' bytes held before
    // the clear were dropped.
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "abcdefghij");
}

TEST_F(Purge, TxAbortEndsTheWriteWithTheBytesSent)
{
    // At 9600 baud the 2000 bytes take about two seconds to send, so the write is still running
    // when the purge comes.
    SetBaud(9600);
    Pending w;
    StartWrite(w, std::vector<uint8_t>(2000, 'w'));
    ASSERT_TRUE(DriverHandedTheLine());
    ASSERT_TRUE(PeerReceives(20)) << "the write is under way";
    // TXCLEAR goes with TXABORT, so both the aborted write and whatever the driver had queued
    // behind it are dropped.
    ASSERT_TRUE(PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR));
    ASSERT_TRUE(AdvanceUntil(20, [&] { return w.Done(); }));
    Result got = Finish(w);
    EXPECT_FALSE(got.ok) << "not success with the full length";
    EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // Bytes already on the line may still land after the abort, so the clock runs on before the
    // peer's total is counted.
    Advance(50);
    size_t sent = Peer().Received().size();
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 2000u) << "the rest was dropped";
    Pending next;
    // This write completing shows that the write queue took requests again after the purge.
    StartWrite(next, Bytes("ok"));
    ASSERT_TRUE(AdvanceUntil(300, [&] { return next.Done(); }));
    EXPECT_TRUE(Finish(next).ok);
}

TEST_F(Purge, QueuedReadsGoWithTheAbortToo)
{
    SetTimeouts(0, 0, 0);
    Pending first, second;
    StartRead(first, 10);
    StartRead(second, 10);
    // The second read waits in the queue behind the first, and one abort has to end both of them.
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT));
    ASSERT_TRUE(AdvanceUntil(20, [&] { return first.Done() && second.Done(); }));
    EXPECT_EQ(Finish(first).error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(Finish(second).error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

// Received entries with errors: what the reader gets, the counts, the status.
struct ErrorCase {
    const char* name;
    // The character sits in the low byte and the UartFamily2 flag bits sit above it.
    uint16_t entry;
    bool replace;       // error and break replacement on
    const char* stored; // what reaches the ring
    DWORD errors;       // ClearCommError's bits
    ULONG parity, framing;
};

// The break cases show that a break entry is stored and counted as a break only, even when kParity
// is also set. The "both errors" case stores one replacement character for each error bit.
const ErrorCase kErrors[] = {
    {"parity, replaced", 'a' | UartFamily2::kParity, true, "?", CE_RXPARITY, 1, 0},
    {"framing, dropped", 'a' | UartFamily2::kFraming, false, "", CE_FRAME, 0, 1},
    {"both errors, replaced twice", 'a' | UartFamily2::kParity | UartFamily2::kFraming, true, "??",
     CE_RXPARITY | CE_FRAME, 1, 1},
    {"break, replaced", UartFamily2::kBreak, true, "#", CE_BREAK, 0, 0},
    {"break, dropped", UartFamily2::kBreak | UartFamily2::kParity, false, "", CE_BREAK, 0, 0},
};

class ReceivedErrors : public Purge, public ::testing::WithParamInterface<ErrorCase> { };

TEST_P(ReceivedErrors, AreCountedReplacedAndReported)
{
    const ErrorCase& c = GetParam();
    SERIAL_CHARS chars{};
    chars.ErrorChar = '?';
    chars.BreakChar = '#';
    ASSERT_TRUE(Control(IOCTL_SERIAL_SET_CHARS, &chars, sizeof chars, nullptr, 0));
    SERIAL_HANDFLOW flow{};
    // With replacement off, a bad entry is dropped from the ring, so the expected string shrinks
    // to "xy".
    flow.FlowReplace = c.replace ? SERIAL_ERROR_CHAR | SERIAL_BREAK_CHAR : 0;
    ASSERT_TRUE(Control(IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof flow, nullptr, 0));
    Uart().InjectReceive({'x', c.entry, 'y'});
    std::string expected = std::string("x") + c.stored + "y";
    // Reading the port's status would clear the errors: wait on the UART.
    ASSERT_TRUE(DriverTookAll());
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    // This first status call returns the error bits that the bad entry latched.
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(stat.cbInQue, expected.size());
    // A second call straight after the first must return no bits, because the first call cleared
    // them.
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, 0u) << "read once, then cleared";
    SERIALPERF_STATS_VIEW stats{};
    // This code fills the SERIALPERF_STATS_VIEW record declared above, and only the parity and
    // framing counters are checked.
    ASSERT_TRUE(Control(0x1B008C, nullptr, 0, &stats, sizeof stats));
    EXPECT_EQ(stats.parity, c.parity);
    EXPECT_EQ(stats.framing, c.framing);
    // The read returns at once, and 8 bytes is more than the longest expected string of 4, so it
    // returns the whole ring.
    SetTimeouts(MAXDWORD, 0, 0);
    Pending r;
    StartRead(r, 8);
    ASSERT_TRUE(AdvanceUntil(5, [&] { return r.Done(); }));
    Result got = Finish(r);
    EXPECT_EQ(std::string(r.data.begin(), r.data.begin() + got.bytes), expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, ReceivedErrors, ::testing::ValuesIn(kErrors), casenames::ByName());

TEST_F(Purge, AnErrorAbortsTheReadWithWhatItReceived)
{
    SERIAL_HANDFLOW flow{};
    // With SERIAL_ERROR_ABORT set, a received error ends the pending read instead of being stored
    // quietly.
    flow.ControlHandShake = SERIAL_ERROR_ABORT;
    ASSERT_TRUE(Control(IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof flow, nullptr, 0));
    SetTimeouts(0, 0, 0);
    Pending r;
    StartRead(r, 10);
    // The parity error sits on the third entry, after "ok", while the 10-byte read is still short
    // of full.
    Uart().InjectReceive({'o', 'k', 'z' | UartFamily2::kParity, 'n'});
    ASSERT_TRUE(AdvanceUntil(20, [&] { return r.Done(); }));
    Result got = Finish(r);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
    DWORD errors = 0;
    // A null COMSTAT is accepted, and the error bit is still reported after the abort.
    ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
    EXPECT_EQ(errors, static_cast<DWORD>(CE_RXPARITY));
}

TEST_F(Purge, AFullRingDropsAndReportsTheOverrunOnce)
{
    // The extra 10 bytes go past the 4096-byte ring, so exactly those bytes are dropped.
    Peer().Send(std::vector<uint8_t>(4096 + 10, 'o'));
    ASSERT_TRUE(DriverTookAll());
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, static_cast<DWORD>(CE_RXOVER));
    // The ring stops at its capacity of 4096 bytes rather than wrapping over old data.
    EXPECT_EQ(stat.cbInQue, 4096u);
    // The overrun is reported once and then cleared, just like the received errors above.
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, 0u);
}

} // namespace

namespace {

TEST_F(Purge, FlushWaitsForTheWritesAndRefusesASecond)
{
    // Two hundred bytes at 9600 baud keep the flush waiting for about 200 ms of clock.
    SetBaud(9600);
    Pending w;
    StartWrite(w, std::vector<uint8_t>(200, 'f'));
    // The value -1 means the flush has not returned yet, and the thread sets it to 1 or 0 when it
    // does.
    std::atomic<int> flushed{-1};
    TestThread flusher(port_, [&] { flushed = FlushFileBuffers(port_) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the flush is on its way
    Advance(20);
    EXPECT_EQ(flushed.load(), -1) << "the write is still going";
    // While the first flush waits, a second one fails at once with ERROR_INVALID_FUNCTION and does
    // not queue.
    EXPECT_FALSE(FlushFileBuffers(port_)) << "one flush at a time";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    ASSERT_TRUE(AdvanceUntil(1000, [&] { return flushed.load() != -1; }));
    flusher.Join();
    EXPECT_EQ(flushed.load(), 1);
    EXPECT_TRUE(w.Done());
    EXPECT_TRUE(Finish(w).ok);
}

} // namespace

namespace {

// The flush ends with the write queue taking requests again: a write sent
// the moment the flush returns is taken, every time.
TEST_F(Purge, AWriteSentAsTheFlushReturnsIsTaken)
{
    // The write and the flush race each other, so 20 rounds give the window many chances to show.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Pending first, next;
        StartWrite(first, Bytes("abcd"));
        std::atomic<int> taken{-1};
        TestThread flusher(port_, [&] {
            BOOL flushed = FlushFileBuffers(port_);
            StartWrite(next, Bytes("efgh"));
            // ERROR_IO_PENDING counts as taken, because an overlapped write that is queued has
            // been accepted.
            taken = flushed && (next.started || next.error == ERROR_IO_PENDING) ? 1 : 0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the flush waits for the first write
        ASSERT_TRUE(AdvanceUntil(1000, [&] { return taken.load() != -1; }));
        flusher.Join();
        EXPECT_EQ(taken.load(), 1) << "error " << next.error;
        ASSERT_TRUE(AdvanceUntil(1000, [&] { return next.Done(); }));
        EXPECT_TRUE(Finish(first).ok);
        EXPECT_TRUE(Finish(next).ok);
    }
}

} // namespace

namespace {

// A purge that aborts the reads and clears the receive buffer clears it
// once the aborted read has ended: the read ends cancelled, and the bytes
// that wait behind it (in the ring, its completion not yet run) are gone.
struct AbortAndClearCase {
    const char* name;
    DWORD length;  // of the read
    DWORD sent;    // bytes the camera sends while it is pending
    DWORD waiting; // bytes the port then holds (the read's, or the ring's behind a read that ended)
    DWORD mask;
};

// In the last two cases the 3-byte read is already full and its completion DPC has not run, so 2
// of the 5 bytes wait in the ring behind it.
const AbortAndClearCase kAbortsAndClears[] = {
    {"a read holding bytes", 10, 3, 3, PURGE_RXABORT | PURGE_RXCLEAR},
    {"bytes behind a read whose completion waits", 3, 5, 2, PURGE_RXABORT | PURGE_RXCLEAR},
    {"with the transmit side too", 3, 5, 2, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR},
};

// SteppedPort runs the driver's deferred work only when the test asks, and this test uses that to
// hold completions back.
class AbortAndClear : public SteppedPort, public ::testing::WithParamInterface<AbortAndClearCase> {
protected:
    DWORD InQueue()
    {
        COMSTAT stat{};
        DWORD errors = 0;
        EXPECT_TRUE(ClearCommError(port_, &errors, &stat));
        return stat.cbInQue;
    }
};

TEST_P(AbortAndClear, EndsTheReadAndEmptiesThePort)
{
    const AbortAndClearCase& c = GetParam();
    OpenQuiet();
    SetTimeouts(0, 0, 0);
    Pending r;
    StartRead(r, c.length);
    Peer().Send(std::vector<uint8_t>(c.sent, 'r'));
    // The driver's intake is not a DPC, so the bytes reach the port while the completion is still
    // held.
    ASSERT_TRUE(AdvanceUntil(20, [&] { return InQueue() == c.waiting; }));
    ASSERT_FALSE(r.Done()) << "its completion is a DPC the test has not run";
    // The purge returns once the queues it stopped take requests again,
    // which the device's deferred work does: it is run here by hand.
    auto purge = std::async(std::launch::async, [&] { return PurgeComm(port_, c.mask); });
    // The purge blocks until the deferred work runs, so it must still be waiting after 50 ms of
    // real time.
    EXPECT_NE(purge.wait_for(std::chrono::milliseconds(50)), std::future_status::ready)
        << "the purge returned before the queues it stopped took requests again";
    // The 10-second bound stops the loop from spinning forever if the purge never returns.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (purge.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        RunDeferred();
        if (std::chrono::steady_clock::now() > bound) {
            ADD_FAILURE() << "the purge did not return";
            break;
        }
    }
    ASSERT_TRUE(purge.get());
    // The completion ran during the loop, so the read is checked without moving the clock on.
    ASSERT_TRUE(AdvanceUntil(0, [&] { return r.Done(); }));
    Result got = Finish(r);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // Zero bytes left shows that the clear ran after the aborted read ended, which also drops the
    // bytes that were waiting behind it.
    EXPECT_EQ(InQueue(), 0u) << "the receive buffer was not cleared";
}

INSTANTIATE_TEST_SUITE_P(Purges, AbortAndClear, ::testing::ValuesIn(kAbortsAndClears), casenames::ByName());

} // namespace
