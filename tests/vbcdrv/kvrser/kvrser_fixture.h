// Helpers of the serial driver's tests: a second-family Camera Link board
// booted on the manual platform clock, its COM ports opened overlapped, the
// UART model and the camera's peer on its far side, and waits that move
// the clock on while bounded in real time; or the same port with the
// driver's deferred work run by the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kmdf/test.h"
#include "outside/busdrv/busdrv.h"
#include "platform_clock.h"
#include "serial_ioctl.h"
#include "sim/board_family2.h"
#include "sim/machine.h"
#include "sim_boot.h"

namespace kvrser_test {

constexpr auto kRealBound = std::chrono::seconds(10);

inline std::string Machine(const std::string& extra = "") { return "[board0]\nfamily = 2\nuarts = 2\n" + extra; }

inline qvl::sim::Family2Board* Board(unsigned index = 0)
{
    auto machine = qvl::sim::Current();
    if (!machine || machine->Boards().size() <= index) return nullptr;
    return dynamic_cast<qvl::sim::Family2Board*>(machine->Boards()[index]->model.get());
}

// Moves the platform clock on by ms, 1 ms at a time.
inline void Advance(DWORD ms)
{
    for (DWORD t = 0; t < ms; ++t) {
        QvlClockAdvance(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Moves the clock on 1 ms at a time until done() holds, at most ms; then
// waits (in real time, bounded) for the machine's threads to finish what
// the clock made due.
template <typename Done> bool AdvanceUntil(DWORD ms, Done done)
{
    for (DWORD t = 0; t < ms && !done(); ++t) {
        QvlClockAdvance(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto bound = std::chrono::steady_clock::now() + kRealBound;
    while (!done() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return done();
}

// After ms of the clock and a moment of real time, done() still fails.
template <typename Done> bool StillPending(DWORD ms, Done done)
{
    Advance(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return !done();
}

// One overlapped request and its buffer. A test that ends early (a failed
// assertion) leaves no request behind to complete into a dead record: the
// end cancels it and waits for it, and the test fails alone.
struct Pending {
    OVERLAPPED ov{};
    std::vector<uint8_t> data;
    BOOL started = FALSE;
    DWORD error = 0;
    HANDLE port = INVALID_HANDLE_VALUE; // while the request may be pending
    Pending() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Pending()
    {
        if (port != INVALID_HANDLE_VALUE && !Done()) {
            CancelIo(port);
            WaitForSingleObject(ov.hEvent, 10000);
        }
        CloseHandle(ov.hEvent);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    bool Done() const { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
};

class Port : public ::testing::Test {
protected:
    void SetUp() override { Boot(Machine()); }
    void TearDown() override
    {
        Close();
        qvl::sim::Shutdown();
        QvlClockUseReal();
    }
    // A machine whose first board is a second-family board with UARTs
    // (or any machine, with firstIsUartBoard false).
    void Boot(const std::string& text, bool firstIsUartBoard = true)
    {
        qvl::sim::Shutdown();
        QvlClockUseManual(1000);
        ASSERT_TRUE(qvltest::Booted(text));
        if (firstIsUartBoard) {
            ASSERT_NE(Board(), nullptr);
        }
    }
    HANDLE Open(const char* name = "\\\\.\\COM3")
    {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    }
    void OpenPort(const char* name = "\\\\.\\COM3")
    {
        port_ = Open(name);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void Close()
    {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }
    // COM3 open at baud, its camera silent.
    void OpenQuiet(DWORD baud = 115200)
    {
        OpenPort();
        SilencePeer();
        SetBaud(baud);
    }
    qvl::sim::UartFamily2& Uart(unsigned i = 0) { return *Board()->Uart(i); }
    qvl::sim::SerialPeer& Peer(unsigned i = 0) { return Uart(i).Peer(); }
    // The camera says nothing back.
    void SilencePeer(unsigned i = 0)
    {
        Peer(i).SetScript([](uint8_t) { return std::vector<uint8_t>{}; });
    }

    // A synchronous control request on the overlapped handle.
    BOOL Control(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned = nullptr,
                 DWORD* error = nullptr)
    {
        Pending p;
        DWORD n = 0;
        BOOL ok = DeviceIoControl(port_, code, const_cast<void*>(in), inLength, out, outLength, &n, &p.ov);
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(port_, &p.ov, &n, TRUE);
        if (returned != nullptr) *returned = n;
        if (error != nullptr) *error = ok ? 0 : GetLastError();
        return ok;
    }
    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant, DWORD writeMultiplier = 0,
                     DWORD writeConstant = 0)
    {
        COMMTIMEOUTS t{interval, multiplier, constant, writeMultiplier, writeConstant};
        ASSERT_TRUE(Control(IOCTL_SERIAL_SET_TIMEOUTS, &t, sizeof t, nullptr, 0));
    }
    void SetBaud(DWORD baud)
    {
        DCB d;
        ASSERT_TRUE(GetCommState(port_, &d));
        d.BaudRate = baud;
        ASSERT_TRUE(SetCommState(port_, &d));
    }
    void StartRead(Pending& p, DWORD length)
    {
        p.data.assign(length, 0);
        DWORD n = 0;
        p.started = ReadFile(port_, p.data.data(), length, &n, &p.ov);
        p.error = p.started ? 0 : GetLastError();
        p.port = port_;
    }
    void StartWrite(Pending& p, const std::vector<uint8_t>& bytes)
    {
        p.data = bytes;
        DWORD n = 0;
        p.started = WriteFile(port_, p.data.data(), static_cast<DWORD>(p.data.size()), &n, &p.ov);
        p.error = p.started ? 0 : GetLastError();
        p.port = port_;
    }
    // The outcome of a finished request: ok, bytes, error.
    struct Result {
        BOOL ok;
        DWORD bytes;
        DWORD error;
    };
    Result Finish(Pending& p)
    {
        DWORD n = 0;
        BOOL ok = GetOverlappedResult(port_, &p.ov, &n, TRUE);
        return {ok, n, ok ? 0 : GetLastError()};
    }
    // Waits in real time, the clock standing, until the driver has put
    // characters into the UART's transmit FIFO (its free places, bits 0-7 of
    // the FIFO status, fall below the FIFO's depth). None can leave before
    // the clock moves, so a test that moves it only afterwards never times
    // a write out before the driver, however busy the host, has begun it.
    bool DriverHandedTheLine()
    {
        return AdvanceUntil(0, [&] { return (Uart().Read(0x14) & 0xFF) < qvl::sim::UartFamily2::kFifoDepth; });
    }
    // Moves the clock on until every character sent towards the host has
    // crossed and the driver has read it from the UART.
    bool DriverTookAll(DWORD ms = 2000)
    {
        return AdvanceUntil(ms, [&] { return Uart().ReceiveDrained(); });
    }
    // Bytes that reach the far side of the line.
    bool PeerReceives(size_t count, DWORD ms = 2000)
    {
        return AdvanceUntil(ms, [&] { return Peer().Received().size() >= count; });
    }

    HANDLE port_ = INVALID_HANDLE_VALUE;
};

// The port of a machine whose devices have no DPC or work thread: the test
// runs the driver's deferred work (its DPCs, its timers' callbacks, a
// queue's callback after a purge) one job at a time.
class SteppedPort : public Port {
protected:
    void SetUp() override
    {
        qvl::kmdf::test::SetSteppedMode(true);
        Port::SetUp();
        qvl::kmdf::test::SetSteppedMode(false); // the devices made meanwhile stay stepped
        device_ = qvl::busdrv::ChildDevice(0, 1);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override
    {
        qvl::kmdf::test::SetSteppedMode(false);
        Port::TearDown();
    }
    // Runs every DPC and timer callback due now; the number run.
    int RunDpcs()
    {
        int ran = 0;
        while (qvl::kmdf::test::Step(device_, qvl::kmdf::test::Thread::Dpc)) ++ran;
        return ran;
    }
    // Runs every waiting job of both threads.
    void RunDeferred() { qvl::kmdf::test::RunUntilIdle(device_); }

    WDFDEVICE device_ = nullptr;
};

// A thread of a test that a failed assertion does not leave running (a
// running std::thread's end would stop the whole program): its end aborts
// the port's transfers, moves the clock on until the thread is done, and
// joins it.
class TestThread {
public:
    template <typename Body>
    TestThread(HANDLE port, Body body)
        : port_(port), thread_([this, body] {
              body();
              done_ = true;
          })
    { }
    ~TestThread()
    {
        if (!thread_.joinable()) return;
        PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT);
        AdvanceUntil(1000, [&] { return done_.load(); });
        thread_.join();
    }
    void Join() { thread_.join(); }

private:
    HANDLE port_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

} // namespace kvrser_test
