// Sustained throughput of a second-family COM port on the simulated machine
// (real platform clock): 1 MiB from the host to the camera and 1 MiB back,
// at 15625000 baud (250 MHz / 16, divisor 1), reads with and without an
// interval time-out. "line" is the share of the line rate (8N1: 10 bits a
// character) the transfer reached. The pty rows move the same MiB through a
// Linux pseudo-terminal pair in raw mode, the host's own reference.
//
// What bounds the port: the UART model carries characters in 1 ms ticks of
// the platform clock; the transmit service hands at most 64 characters to
// the FIFO per transmit-empty interrupt (one a tick), and the receive FIFO
// holds 255 entries a tick.
#include <benchmark/benchmark.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform_clock.h"
#include "serial_ioctl.h"
#include "sim/board_family2.h"
#include "sim/machine.h"

namespace {

constexpr size_t kBytes = 1u << 20;
constexpr DWORD kBaud = 15625000;
constexpr double kLineBytesPerSecond = kBaud / 10.0;

qvl::sim::UartFamily2* Uart()
{
    auto machine = qvl::sim::Current();
    auto* board = dynamic_cast<qvl::sim::Family2Board*>(machine->Boards()[0]->model.get());
    return board->Uart(0);
}

HANDLE OpenPort()
{
    std::string error;
    if (!qvl::sim::Boot("[board0]\nfamily = 2\nuarts = 2\n", &error)) return INVALID_HANDLE_VALUE;
    HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return port;
    DCB d;
    GetCommState(port, &d);
    d.BaudRate = kBaud;
    SetCommState(port, &d);
    Uart()->Peer().SetScript([](uint8_t) { return std::vector<uint8_t>{}; });
    return port;
}

void Report(benchmark::State& state, double seconds)
{
    double rate = kBytes / seconds;
    state.counters["bytes_per_s"] = rate;
    state.counters["line"] = rate / kLineBytesPerSecond;
}

void BM_HostToCamera(benchmark::State& state)
{
    HANDLE port = OpenPort();
    if (port == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no COM3");
        return;
    }
    std::vector<uint8_t> data(kBytes, 0x5A);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        DWORD n = 0;
        size_t before = Uart()->Peer().Received().size();
        WriteFile(port, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
        while (Uart()->Peer().Received().size() < before + kBytes)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    CloseHandle(port);
    qvl::sim::Shutdown();
}

void BM_CameraToHost(benchmark::State& state)
{
    HANDLE port = OpenPort();
    if (port == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no COM3");
        return;
    }
    bool interval = state.range(0) != 0;
    COMMTIMEOUTS t = interval ? COMMTIMEOUTS{10, 0, 0, 0, 0} : COMMTIMEOUTS{MAXDWORD, MAXDWORD, 50, 0, 0};
    SetCommTimeouts(port, &t);
    std::vector<uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Uart()->Peer().Send(std::vector<uint8_t>(kBytes, 0xA5));
        size_t got = 0;
        while (got < kBytes) {
            DWORD n = 0;
            if (!ReadFile(port, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) break;
            got += n;
        }
        Report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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
    std::vector<uint8_t> data(kBytes, 0x3C), buffer(64 * 1024);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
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
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["bytes_per_s"] = kBytes / seconds;
    }
    close(slave);
    close(master);
}

} // namespace

BENCHMARK(BM_HostToCamera)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraToHost)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("interval")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PtyReference)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
