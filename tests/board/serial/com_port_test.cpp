// A board's COM port as an application reaches it: CreateFileA and the COMM
// calls on the first family's serial driver, with the camera's peer on the
// far side of the board UART, on the manual platform clock.
#include "serial_fixture.h"

#include <cstring>

#include "registry_store.h"
#include "sim_boot.h"

using namespace serial_test;

namespace {

// Real-time ceiling on AdvanceUntil, independent of how far the platform clock has moved, so a
// driver that never completes fails the test after 5 s instead of hanging it.
constexpr auto kBound = std::chrono::seconds(5);

// Each test boots a fresh machine, opens COM3 exclusively for overlapped use and tears it all down
// afterwards, so no port state carries from one test to the next.
class ComPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qvltest::Booted(Machine(true)));
        // Time-outs in these tests pass as AdvanceUntil steps the manual clock, which is what lets
        // each timeout case name an exact millisecond.
        QvlClockUseManual(1000);
        // Share mode 0 makes this handle exclusive; APortIsExclusiveAndNamedFromTheRegistry relies
        // on it still being open when it tries COM3 again.
        port_ = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
        // A manual-reset event, initially unsignalled, serves as hEvent of every OVERLAPPED the
        // tests build.
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp may return before the port is opened, leaving port_ at
        // INVALID_HANDLE_VALUE, which must not be closed.
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
        CloseHandle(event_);
        QvlClockUseReal();
        qvl::sim::Shutdown();
    }
    // Moves the platform clock on 1 ms at a time until done() holds (false
    // after ms milliseconds of the clock or kBound of real time).
    template <typename Done> bool AdvanceUntil(DWORD ms, Done done)
    {
        auto bound = std::chrono::steady_clock::now() + kBound;
        // t counts the clock milliseconds moved so far; done() is checked before each step, so a
        // condition already true costs no clock time.
        for (DWORD t = 0; !done(); ++t) {
            // At either limit done() is asked once more, so a completion caused by the final step
            // still counts; with ms = 20 the clock moves at most 20 ms.
            if (t >= ms || std::chrono::steady_clock::now() > bound) return done();
            QvlClockAdvance(1);
            // The short real sleep after each tick lets the simulated driver and UART threads act
            // on the new time before done() is checked again.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return true;
    }
    DWORD InQueue()
    {
        COMSTAT stat{};
        DWORD errors = 0;
        EXPECT_TRUE(ClearCommError(port_, &errors, &stat));
        // ClearCommError fills COMSTAT; cbInQue is the number of received bytes waiting in the
        // driver's queue, which the tests poll to see that an answer has fully arrived.
        return stat.cbInQue;
    }
    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant)
    {
        // COMMTIMEOUTS field order: read interval, read total multiplier, read total constant,
        // then the two write totals, left 0 here.
        COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(port_, &t));
    }

    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

TEST_F(ComPort, TheStateRoundTripsAndProgramsTheUart)
{
    DCB d;
    ASSERT_TRUE(GetCommState(port_, &d));
    d.BaudRate = 19200;
    d.ByteSize = 7;
    d.Parity = EVENPARITY;
    d.StopBits = TWOSTOPBITS;
    d.fOutX = d.fInX = 1;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.XonLim = d.XoffLim = 100;
    d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(SetCommState(port_, &d));
    DCB back;
    // Filling with 0xFF makes any field GetCommState leaves unwritten stand out, DCBlength
    // included.
    std::memset(&back, 0xFF, sizeof back);
    ASSERT_TRUE(GetCommState(port_, &back));
    // 28 is sizeof(DCB) on Windows; the driver must fill in the length itself.
    EXPECT_EQ(back.DCBlength, 28u);
    EXPECT_EQ(back.BaudRate, 19200u);
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, EVENPARITY);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    // The AND of the two bits is 1 only when both XON/XOFF directions came back on.
    EXPECT_EQ(back.fOutX & back.fInX, 1u);
    EXPECT_EQ(back.XonLim, 100);
    EXPECT_EQ(back.fRtsControl, RTS_CONTROL_HANDSHAKE);
    const qvl::sim::Uart16c752& uart = Parts().Uart(0);
    EXPECT_EQ(uart.dll | uart.dlm << 8, 48); // 14.7456 MHz / 16 / 19200
    EXPECT_EQ(uart.lcr & 0x1F, 0x1E);        // 7 bits, two stop bits, even parity

    struct Bad {
        const char* what;
        void (*spoil)(DCB&);
    };
    const Bad bad[] = {{"rate 0", [](DCB& x) { x.BaudRate = 0; }},
                       {"rate above the UART's", [](DCB& x) { x.BaudRate = 2000000; }},
                       {"9 bits", [](DCB& x) { x.ByteSize = 9; }},
                       {"parity 5", [](DCB& x) { x.Parity = 5; }},
                       {"stop bits 3", [](DCB& x) { x.StopBits = 3; }}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // Each bad case starts from the state just read back, so exactly one field is invalid and
        // the refusal can only be due to that field.
        DCB spoilt = back;
        b.spoil(spoilt);
        EXPECT_FALSE(SetCommState(port_, &spoilt));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(SetCommState(port_, nullptr));
}

// What a read returns, by the port's time-outs, when three bytes arrive and
// then nothing.
struct TimeoutCase {
    const char* name;
    COMMTIMEOUTS timeouts;
    DWORD ask;
    bool pendsFirst; // nothing there yet: the read waits
    DWORD endsBy;    // clock milliseconds after the bytes by which it has ended
    // Bytes the completed read reports; also the length of the prefix of "xyz" expected in the
    // buffer.
    DWORD returned;
};

TEST_F(ComPort, ReadsFollowTheirTimeouts)
{
    // With interval 20 and no totals only the gap after the last byte ends the read, so all three
    // bytes return; MAXDWORD in interval and multiplier with a nonzero constant ends the read as
    // soon as one byte is there, leaving y and z queued.
    const TimeoutCase cases[] = {
        {"interval MAXDWORD, no totals: at once", {MAXDWORD, 0, 0, 0, 0}, 10, false, 0, 0},
        {"a total constant: what arrived in time", {MAXDWORD, 0, 200, 0, 0}, 10, true, 200, 3},
        {"no time-outs: all bytes asked for", {0, 0, 0, 0, 0}, 3, true, 50, 3},
        {"the first byte ends it", {MAXDWORD, MAXDWORD, 500, 0, 0}, 10, true, 50, 1},
        {"an interval after the last byte", {20, 0, 0, 0, 0}, 10, true, 80, 3},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Purging empties the receive queue and aborts any read still pending, so bytes left by
        // the previous case, such as y and z after the first-byte case, cannot satisfy the next
        // read.
        ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR | PURGE_RXABORT));
        COMMTIMEOUTS t = c.timeouts;
        ASSERT_TRUE(SetCommTimeouts(port_, &t));
        char in[16] = {};
        OVERLAPPED ov{};
        ov.hEvent = event_;
        DWORD got = 0;
        // With an OVERLAPPED a read that cannot finish at once returns FALSE with
        // ERROR_IO_PENDING; only the first case finishes synchronously, with 0 bytes since the
        // queue was just purged.
        BOOL now = ReadFile(port_, in, c.ask, &got, &ov);
        if (!c.pendsFirst) {
            ASSERT_TRUE(now);
            EXPECT_EQ(got, c.returned);
            continue;
        }
        ASSERT_FALSE(now);
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        Peer(0).Send({'x', 'y', 'z'});
        // The clock may run 20 ms past endsBy before the case counts as failed.
        EXPECT_TRUE(AdvanceUntil(c.endsBy + 20, [&] { return HasOverlappedIoCompleted(&ov) != 0; }));
        ASSERT_TRUE(GetOverlappedResult(port_, &ov, &got, TRUE));
        EXPECT_EQ(got, c.returned);
        EXPECT_EQ(std::string(in, got), std::string("xyz").substr(0, c.returned));
        AdvanceUntil(20, [] { return false; }); // the rest of the bytes arrive, to be purged
    }
}

TEST_F(ComPort, AWriteReachesTheCameraAndItsAnswerIsQueued)
{
    SetTimeouts(MAXDWORD, 0, 0);
    const char command[] = "E ping\r";
    DWORD written = 0;
    OVERLAPPED ov{};
    ov.hEvent = event_;
    // The write may complete at once or pend; either way its result is collected only after the
    // answer is queued.
    BOOL done = WriteFile(port_, command, 7, &written, &ov);
    if (!done) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    // The camera answers an E command with its argument, so "E ping\r" yields the 5 bytes
    // "ping\r"; waiting for exactly 5 queued bytes means the whole answer is in.
    ASSERT_TRUE(AdvanceUntil(100, [&] { return InQueue() == 5; }));
    ASSERT_TRUE(GetOverlappedResult(port_, &ov, &written, TRUE));
    EXPECT_EQ(written, 7u);
    char in[8] = {};
    DWORD got = 0;
    // With interval MAXDWORD and zero totals this synchronous read returns at once with what is
    // queued, here 5 of the 8 bytes asked.
    ASSERT_TRUE(ReadFile(port_, in, sizeof in, &got, nullptr));
    EXPECT_EQ(std::string(in, got), "ping\r");
    // This test never sets the state, so the camera saw the rate the port opened with.
    EXPECT_EQ(Peer(0).LastBaudRate(), 9600u);
    ASSERT_TRUE(FlushFileBuffers(port_)); // the transmitter is idle
}

TEST_F(ComPort, TheCamerasSignalDetectLineIsSeenAndWaitedFor)
{
    // Starting from 0xFF proves the call wrote the status it returns.
    DWORD status = 0xFF;
    ASSERT_TRUE(GetCommModemStatus(port_, &status));
    EXPECT_EQ(status & MS_RLSD_ON, 0u);
    // Only EV_RLSD is watched, so no other line change can complete the wait.
    ASSERT_TRUE(SetCommMask(port_, EV_RLSD));
    DWORD events = 0;
    OVERLAPPED ov{};
    ov.hEvent = event_;
    // No event has happened yet, so the overlapped wait must pend.
    ASSERT_FALSE(WaitCommEvent(port_, &events, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Raising signal detect on the simulated line is what completes the pending wait.
    Parts().Line(0)->SetRlsd(true);
    ASSERT_TRUE(AdvanceUntil(20, [&] { return HasOverlappedIoCompleted(&ov) != 0; }));
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(port_, &ov, &n, TRUE));
    EXPECT_EQ(events, EV_RLSD);
    ASSERT_TRUE(GetCommModemStatus(port_, &status));
    EXPECT_EQ(status & MS_RLSD_ON, MS_RLSD_ON);

    // A new mask ends a waiting call with no event.
    ASSERT_FALSE(WaitCommEvent(port_, &events, &ov));
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    ASSERT_TRUE(GetOverlappedResult(port_, &ov, &n, TRUE));
    EXPECT_EQ(events, 0u);
}

TEST_F(ComPort, APortIsExclusiveAndNamedFromTheRegistry)
{
    // Plain "COM3" names the same port as port_; with share mode 0 the second open fails with
    // ERROR_ACCESS_DENIED.
    HANDLE second = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE other = CreateFileA("\\\\.\\COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
    // The registry lists two ports (Count below), so a third name does not open.
    EXPECT_EQ(CreateFileA("COM5", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qvlSer\\Enum", 0, KEY_READ, &key),
              (LSTATUS)ERROR_SUCCESS);
    DWORD count = 0, bytes = sizeof count;
    EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &bytes),
              (LSTATUS)ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    RegCloseKey(key);
}

TEST_F(ComPort, UnknownRequestsAndShortRecordsAreRefused)
{
    DWORD n = 0;
    char small[2] = {};
    // Function 200 of this device type is not a request the driver serves.
    EXPECT_FALSE(DeviceIoControl(port_, CTL_CODE(0x1B, 200, METHOD_BUFFERED, 0), nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(DeviceIoControl(port_, CTL_CODE(0x1B, 7, METHOD_BUFFERED, 0), small, sizeof small, nullptr, 0, &n,
                                 nullptr)); // set timeouts with 2 bytes
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeviceIoControl(port_, CTL_CODE(0x1B, 8, METHOD_BUFFERED, 0), nullptr, 0, small, sizeof small, &n,
                                 nullptr)); // get timeouts into 2 bytes
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // 42 is not an EscapeCommFunction code.
    EXPECT_FALSE(EscapeCommFunction(port_, 42));
    EXPECT_TRUE(EscapeCommFunction(port_, CLRDTR));
    // Bit 0 of the UART's modem control register is DTR, so CLRDTR must leave it 0.
    EXPECT_EQ(Parts().Uart(0).mcr & 1, 0);
    // 0x100 is none of the PURGE_ flags and is refused.
    EXPECT_FALSE(PurgeComm(port_, 0x100));
}

} // namespace
