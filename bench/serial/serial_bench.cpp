// Bytes per second through the camera serial link, an echo command and its
// answer at a time, over the board UART (a board without COM ports, opened
// generically) and over the host COM port (the board's own type, its ports
// in the registry), at 115200 baud and at the UART's highest rate (divisor
// 1, 921600 baud). Time is the platform clock's; "line_bytes_per_s" is what
// the baud rate allows (10 bits a byte) and "of_line" the share reached.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "qvl.h"
#include "sim/machine.h"
#include "win32.h"

namespace {

constexpr u32 kDogwoodPe4 = 0xC001F008u;
constexpr u32 kPayload = 200;

class Link {
public:
    Link(bool comPort, u32 baud)
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        std::string machine = "[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_width = 64\n";
        if (comPort) machine += "com_ports = COM3, COM4\n";
        ok_ = qvl::sim::Boot(machine) && QVL_Create(&camera_, nullptr) == QVL_OK;
        const std::pair<eParam, u32> open[] = {{QVL_BOARD_TYPE, comPort ? kDogwoodPe4 : QVL_BOARD_TYPE_ANY},
                                               {QVL_BOARD_NUMBER, QVL_BOARD_NUMBER_1},
                                               {QVL_CHANNEL, QVL_CHANNEL_A},
                                               {QVL_BOARD_MODE, QVL_MODE_NORMAL}};
        for (auto [param, value] : open) ok_ = ok_ && QVL_ParameterSet(camera_, param, &value) == QVL_OK;
        ok_ = ok_ && QVL_Open(camera_) == QVL_OK &&
              QVL_ParameterSet(camera_, QVL_COMMS_SPEED | QVL_PARAM_APPLY, &baud) == QVL_OK;
    }
    ~Link()
    {
        QVL_Close(&camera_);
        QVL_Destroy(&camera_);
        qvl::sim::Shutdown();
    }
    bool Ok() const { return ok_; }
    // One echo of kPayload bytes: the bytes that crossed the line, 0 on a failure.
    u32 Echo()
    {
        std::string command = "E " + std::string(kPayload, 'q') + "\r";
        u32 n = static_cast<u32>(command.size());
        if (QVL_CommsTransmit(camera_, reinterpret_cast<u8*>(command.data()), &n, 5000) != QVL_OK) return 0;
        std::string answer(kPayload + 1, '\0');
        u32 m = kPayload + 1;
        if (QVL_CommsReceive(camera_, reinterpret_cast<u8*>(answer.data()), &m, 5000) != QVL_OK || m != kPayload + 1)
            return 0;
        return n + m;
    }

private:
    hQvl camera_ = 0;
    bool ok_ = false;
};

void SerialEcho(benchmark::State& state)
{
    const bool comPort = state.range(0) != 0;
    const u32 baud = static_cast<u32>(state.range(1));
    Link link(comPort, baud);
    if (!link.Ok()) {
        state.SkipWithError("the link did not open");
        return;
    }
    uint64_t bytes = 0;
    const DWORD start = timeGetTime();
    for (auto _ : state) {
        u32 moved = link.Echo();
        if (moved == 0) {
            state.SkipWithError("an echo failed");
            return;
        }
        bytes += moved;
    }
    const double seconds = std::max<DWORD>(timeGetTime() - start, 1) / 1000.0;
    const double line = baud / 10.0;
    state.counters["bytes_per_s"] = bytes / seconds;
    state.counters["line_bytes_per_s"] = line;
    state.counters["of_line"] = bytes / seconds / line;
}

// Arguments: COM port (1) or board UART (0), baud rate.
BENCHMARK(SerialEcho)
    ->Args({0, 115200})
    ->Args({0, 921600})
    ->Args({1, 115200})
    ->Args({1, 921600})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
