// Sustained throughput of a second-family COM port on the simulated machine
// (real platform clock): from the host to the camera and back, at 115200,
// 921600 and 15625000 baud (250 MHz / 16, divisor 1: the highest rate the
// UART's clock and divisor allow), reads with and without an interval
// time-out. Each case moves half a second of line time (1 MiB at the
// highest rate). The UART runs at the rate its divisor gives (115740 and
// 976562 baud for the first two): "line" is the share of that rate (its
// frame's bits a character) the transfer reached. Every read and write has
// a total time-out, so that a run ends whatever the line lost: "dropped" is
// the bytes a full receive ring lost (the port has no flow control: a host
// that falls behind by more than the ring's 4096 bytes loses some),
// "lost" the bytes that never reached the reader (or the camera), and the
// rate counts the bytes that arrived, up to the last of them. The pty rows
// move 1 MiB through a Linux pseudo-terminal pair in raw mode, the host's
// own reference.
//
// What bounds the port at the highest rate: the UART model moves each
// character in its own time and raises the transmit-empty interrupt when
// the FIFO has run empty, but the transmit service hands the FIFO at most
// 64 characters per interrupt (41 us of line at 15.6 Mbaud), so each
// interrupt's latency (the host timer's wake-up, then the interrupt thread's)
// is line time lost; receiving, the 255-entry FIFO holds 163 us of line.
#include <benchmark/benchmark.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform_clock.h"
#include "serial_ioctl.h"
#include "sim/board_family2.h"
#include "sim/machine.h"

namespace {

constexpr size_t kPtyBytes = 1u << 20;

// Half a second of line time at baud, 1 MiB at most.
size_t BytesAt(DWORD baud) { return std::min<size_t>(1u << 20, baud / 20); }

qvl::sim::UartFamily2* Uart()
{
    auto machine = qvl::sim::Current();
    auto* board = dynamic_cast<qvl::sim::Family2Board*>(machine->Boards()[0]->model.get());
    return board->Uart(0);
}

HANDLE OpenPort(DWORD baud)
{
    std::string error;
    if (!qvl::sim::Boot("[board0]\nfamily = 2\nuarts = 2\n", &error)) return INVALID_HANDLE_VALUE;
    HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return port;
    DCB d;
    GetCommState(port, &d);
    d.BaudRate = baud;
    SetCommState(port, &d);
    Uart()->Peer().SetScript([](uint8_t) { return std::vector<uint8_t>{}; });
    return port;
}

using Clock = std::chrono::steady_clock;

// How long a side waits for bytes that do not come before it counts them lost.
constexpr auto kQuiet = std::chrono::seconds(2);

// The rate and share of the line the UART really runs at (its divisor's
// rate, its frame's bits a character), the bytes that arrived, and those lost.
void Report(benchmark::State& state, size_t bytes, size_t expected, double seconds)
{
    double rate = seconds > 0 ? bytes / seconds : 0;
    double line = Uart()->BaudRate() / double(Uart()->BitsPerCharacter());
    state.counters["bytes_per_s"] = rate;
    state.counters["line"] = line > 0 ? rate / line : 0;
    state.counters["lost"] = static_cast<double>(expected - std::min(bytes, expected));
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Bytes the receive ring dropped since the port opened.
ULONG Dropped(HANDLE port)
{
    ULONG stats[6] = {}; // IOCTL_SERIAL_GET_STATS: the buffer overruns are the fifth
    DWORD n = 0;
    DeviceIoControl(port, 0x1B008C, nullptr, 0, stats, sizeof stats, &n, nullptr);
    return stats[4];
}

void BM_HostToCamera(benchmark::State& state)
{
    const DWORD baud = static_cast<DWORD>(state.range(0));
    const size_t kBytes = BytesAt(baud);
    HANDLE port = OpenPort(baud);
    if (port == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no COM3");
        return;
    }
    // The write ends within twice its line time and a few seconds.
    COMMTIMEOUTS t{0, 0, 0, 0, static_cast<DWORD>(kBytes * 20000ull / baud + 5000)};
    SetCommTimeouts(port, &t);
    std::vector<uint8_t> data(kBytes, 0x5A);
    for (auto _ : state) {
        auto start = Clock::now();
        DWORD n = 0;
        size_t before = Uart()->Peer().Received().size();
        WriteFile(port, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
        // The camera's count, until all arrived or none came for a while.
        size_t arrived = 0;
        auto last = Clock::now();
        while (arrived < kBytes && Clock::now() - last < kQuiet) {
            size_t now = Uart()->Peer().Received().size() - before;
            if (now != arrived) last = Clock::now();
            arrived = now;
            if (arrived < kBytes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Report(state, arrived, kBytes, Seconds(start, last));
    }
    CloseHandle(port);
    qvl::sim::Shutdown();
}

void BM_CameraToHost(benchmark::State& state)
{
    const DWORD baud = static_cast<DWORD>(state.range(0));
    const size_t kBytes = BytesAt(baud);
    HANDLE port = OpenPort(baud);
    if (port == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no COM3");
        return;
    }
    // With an interval time-out a read also ends a second after it began
    // (a read of the whole buffer takes less than half a second of line),
    // so that one waiting for bytes the ring dropped still ends; without,
    // a read takes what is there, or waits 50 ms for one byte.
    bool interval = state.range(1) != 0;
    COMMTIMEOUTS t = interval ? COMMTIMEOUTS{10, 0, 1000, 0, 0} : COMMTIMEOUTS{MAXDWORD, MAXDWORD, 50, 0, 0};
    SetCommTimeouts(port, &t);
    std::vector<uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        auto start = Clock::now();
        Uart()->Peer().Send(std::vector<uint8_t>(kBytes, 0xA5));
        // Until each byte is read or counted dropped, or none came for a
        // while (the ring's count may come after the read that missed them).
        size_t got = 0, dropped = 0, before = Dropped(port);
        auto last = Clock::now();
        while (got + dropped < kBytes && Clock::now() - last < kQuiet) {
            DWORD n = 0;
            if (!ReadFile(port, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) break;
            if (n != 0) last = Clock::now();
            got += n;
            dropped = Dropped(port) - before;
        }
        Report(state, got, kBytes, Seconds(start, last));
        state.counters["dropped"] = static_cast<double>(dropped);
    }
    CloseHandle(port);
    qvl::sim::Shutdown();
}

void BM_PtyReference(benchmark::State& state)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const size_t kBytes = kPtyBytes;
    std::vector<uint8_t> data(kBytes, 0x3C), buffer(64 * 1024);
    for (auto _ : state) {
        auto start = Clock::now();
        std::thread writer([&] {
            size_t done = 0;
            while (done < kBytes) {
                ssize_t n = write(master, data.data() + done, kBytes - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        });
        size_t got = 0;
        while (got < kBytes) {
            ssize_t n = read(slave, buffer.data(), buffer.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        writer.join();
        state.counters["bytes_per_s"] = kBytes / Seconds(start, Clock::now());
    }
    close(slave);
    close(master);
}

} // namespace

BENCHMARK(BM_HostToCamera)
    ->Arg(115200)
    ->Arg(921600)
    ->Arg(15625000)
    ->ArgName("baud")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CameraToHost)
    ->ArgsProduct({{115200, 921600, 15625000}, {0, 1}})
    ->ArgNames({"baud", "interval"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PtyReference)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
