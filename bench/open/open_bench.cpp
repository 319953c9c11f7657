// Start-up as an application meets it: the simulated machine boots, a
// channel opens through the core library (images and the serial link, as
// grab opens it) and the first frame of a free-running 640 x 480 camera
// reaches the client's callback. A first-family Camera Link board and a
// CoaXPress board, each on a fresh machine every iteration. Wall clock: the
// open waits for the board, and the frame is moved on other threads. Beside
// the whole, the share of each phase (`boot_ms`, `open_ms`, `frame_ms`) and
// the process's CPU time for the three (`cpu_ms`). There is no reference:
// what bounds the open is the waits the boards need (the first family's
// FPGA reload, 1000 ms; the CoaXPress links' settling after discovery,
// 400 ms) and the simulated board's register traffic.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "camera_channel.h"

#include "qvl.h"
#include "sim/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kCameraLink = "[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n"
                                "camera0_width = 640\ncamera0_height = 480\ncamera0_bits = 8\n"
                                "camera0_colour = mono\ncamera0_timing = free\ncamera0_fps = 1000\n";
const char* const kCoaXPress = "[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\n"
                               "camera0_interface = coaxpress\ncamera0_links = 0\ncamera0_rate = cxp3\n"
                               "camera0_width = 640\ncamera0_height = 480\ncamera0_bits = 8\n"
                               "camera0_colour = mono\ncamera0_timing = free\ncamera0_fps = 1000\n";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Opens channel A of the first board found, as grab does (any board type,
// images and the serial link).
bool Open(hQvl* camera)
{
    if (QVL_Create(camera, nullptr) != QVL_OK) return false;
    return bench::SetAll(*camera, {{QVL_BOARD_TYPE, QVL_BOARD_TYPE_ANY},
                                   {QVL_BOARD_NUMBER, QVL_BOARD_NUMBER_1},
                                   {QVL_CHANNEL, QVL_CHANNEL_A},
                                   {QVL_BOARD_MODE, QVL_MODE_NORMAL}}) &&
           QVL_Open(*camera) == QVL_OK;
}

class FirstFrame : public bench::CallCounter {
public:
    static void Callback(hQvl camera, u32 events, void* context)
    {
        if ((events & QVL_INTRPT_BUFFER_READY) != 0)
            static_cast<FirstFrame*>(context)->Count(camera, true, Clock::now());
    }
};

struct Phases {
    double boot = 0, open = 0, frame = 0, cpu = 0;
};

// One start-up on a fresh machine; false when a step fails.
bool StartUp(const char* machine, Phases* phases)
{
    hQvl camera = 0;
    FirstFrame counter;
    const double cpu0 = ProcessCpuMs();
    const Clock::time_point t0 = Clock::now();
    bool ok = qvl::sim::Boot(machine);
    const Clock::time_point t1 = Clock::now();
    ok = ok && Open(&camera);
    const Clock::time_point t2 = Clock::now();
    ok = ok &&
         bench::SetAll(camera, {{QVL_ROI_XLENGTH, 640},
                                {QVL_ROI_YLENGTH, 480},
                                {QVL_ACQ_NUM_IMAGES, 4},
                                {QVL_DST_FORMAT, QVL_DST_FORMAT_MONO8}}) &&
         QVL_ParameterSet(camera, QVL_EVENT_CONTEXT, &counter) == QVL_OK &&
         QVL_Acquire(camera, QVL_START, reinterpret_cast<void*>(&FirstFrame::Callback)) == QVL_OK && counter.Await(1);
    const Clock::time_point t3 = ok ? counter.LastCall() : Clock::now();
    const double cpu1 = ProcessCpuMs();
    bench::CloseAcquisitionChannel(&camera);
    *phases = {Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2), cpu1 - cpu0};
    return ok;
}

void Run(benchmark::State& state, const char* machine)
{
    setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
    Phases sum;
    for (auto _ : state) {
        Phases p;
        if (!StartUp(machine, &p)) {
            state.SkipWithError("the channel could not be opened or gave no frame");
            return;
        }
        state.SetIterationTime((p.boot + p.open + p.frame) / 1e3);
        sum.boot += p.boot, sum.open += p.open, sum.frame += p.frame, sum.cpu += p.cpu;
    }
    const double n = double(state.iterations());
    state.counters["boot_ms"] = sum.boot / n;
    state.counters["open_ms"] = sum.open / n;
    state.counters["frame_ms"] = sum.frame / n;
    state.counters["cpu_ms"] = sum.cpu / n;
}

void BM_StartCameraLink(benchmark::State& state) { Run(state, kCameraLink); }
void BM_StartCoaXPress(benchmark::State& state) { Run(state, kCoaXPress); }

BENCHMARK(BM_StartCameraLink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartCoaXPress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
