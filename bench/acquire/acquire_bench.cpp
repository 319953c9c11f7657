// Frames and bytes per second from the simulated camera to the client's
// event callback (buffer get and release included) for 1 MiB and 16 MiB
// frames (and 4 MiB), beside memcpy of the same bytes into one buffer and
// into a ring of as many buffers as the capture's; and the latency from a buffer
// interrupt of the board to the callback, as median and 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "camera_channel.h"

#include "qvl.h"
#include "sim/board_dma.h"
#include "sim/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kDogwoodPe4 = 0xC001F008u;
constexpr u32 kRing = 4; // buffers in the capture ring

// A channel opened through the core library whose callback takes and gives
// back each buffer and counts its calls.
class Channel : public bench::CallCounter {
public:
    Channel(u32 width, u32 height, bool takeBuffers) : takeBuffers_(takeBuffers)
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        ok_ = qvl::sim::Boot("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n") && Open() &&
              Configure(width, height) && QVL_Acquire(camera_, QVL_START, reinterpret_cast<void*>(&Callback)) == QVL_OK;
    }
    ~Channel() { bench::CloseAcquisitionChannel(&camera_); }
    bool Ok() const { return ok_; }
    qvl::sim::BoardDma& Dma() { return *qvl::sim::BoardDma::Of(*qvl::sim::Current()->Boards().at(0)); }
    qvl::sim::Family1Board& Board() { return *qvl::sim::Current()->Boards().at(0)->Family1(); }

private:
    bool Open() { return bench::OpenAcquisitionChannel(&camera_, kDogwoodPe4); }
    bool Configure(u32 width, u32 height)
    {
        Dma().CameraOf(0).Configure({width, height, 8, qvl::sim::CameraColour::Mono});
        return bench::SetAll(camera_, {{QVL_CAM_ACTIVE_XLENGTH, width},
                                       {QVL_CAM_ACTIVE_YLENGTH, height},
                                       {QVL_ROI_XLENGTH, width},
                                       {QVL_ROI_YLENGTH, height},
                                       {QVL_ACQ_NUM_IMAGES, kRing},
                                       {QVL_DST_FORMAT, QVL_DST_FORMAT_MONO8}}) &&
               QVL_ParameterSet(camera_, QVL_EVENT_CONTEXT, this) == QVL_OK;
    }
    static void Callback(hQvl camera, u32 events, void* context)
    {
        const Clock::time_point now = Clock::now();
        auto* self = static_cast<Channel*>(context);
        self->Count(camera, (events & QVL_INTRPT_BUFFER_READY) != 0 && self->takeBuffers_, now);
    }

    hQvl camera_ = 0;
    bool ok_ = false;
    bool takeBuffers_;
};

void CameraToCallback(benchmark::State& state)
{
    const u32 side = u32(state.range(0));
    Channel channel(side, side, true);
    if (!channel.Ok()) {
        state.SkipWithError("the channel could not be opened and started");
        return;
    }
    // The board's share: the camera's frame shaped and written into the buffer.
    std::chrono::duration<double, std::micro> board{0};
    for (auto _ : state) {
        uint64_t before = channel.Calls();
        const Clock::time_point start = Clock::now();
        channel.Dma().PushFrame(0);
        board += Clock::now() - start;
        if (!channel.Await(before + 1)) {
            state.SkipWithError("no callback for a frame");
            return;
        }
    }
    state.counters["board_us"] = board.count() / double(std::max<int64_t>(1, state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * side * side);
    state.SetItemsProcessed(state.iterations());
}

// The simulated camera's share of the path: handing one frame over (as the
// lines it keeps, which the board reads straight into the buffer).
void CameraFrameOnly(benchmark::State& state)
{
    const u32 side = u32(state.range(0));
    qvl::sim::Camera camera({side, side, 8, qvl::sim::CameraColour::Mono});
    for (auto _ : state) benchmark::DoNotOptimize(camera.NextLines().lines.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * side * side);
}

void Memcpy(benchmark::State& state) { bench::MemcpySquareFrame(state); }
// The same bytes into the same number of buffers as the capture ring: the
// bytes the acquisition moves, to as much memory as it writes.
void MemcpyRing(benchmark::State& state) { bench::MemcpySquareFrame(state, kRing); }

// The board raises the channel's buffer-complete interrupt with no frame
// behind it; the time until the callback starts is the event path's latency.
void InterruptToCallback(benchmark::State& state)
{
    Channel channel(64, 8, false);
    if (!channel.Ok()) {
        state.SkipWithError("the channel could not be opened and started");
        return;
    }
    std::vector<double> microseconds;
    for (auto _ : state) {
        uint64_t before = channel.Calls();
        Clock::time_point raised = Clock::now();
        channel.Board().RaiseEvents(qvl::sim::BoardDma::kBufferComplete);
        if (!channel.Await(before + 1)) {
            state.SkipWithError("no callback for an interrupt");
            return;
        }
        microseconds.push_back(std::chrono::duration<double, std::micro>(channel.LastCall() - raised).count());
    }
    std::sort(microseconds.begin(), microseconds.end());
    auto at = [&](double q) {
        return microseconds[std::min(microseconds.size() - 1, size_t(q * microseconds.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}

BENCHMARK(CameraToCallback)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CameraFrameOnly)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyRing)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(InterruptToCallback)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    for (const char* size : {"/1024", "/2048", "/4096"}) {
        bench::comparePair(std::string("CameraToCallback") + size, std::string("Memcpy") + size, true);
        bench::comparePair(std::string("CameraToCallback") + size, std::string("MemcpyRing") + size, true);
        bench::comparePair(std::string("CameraFrameOnly") + size, std::string("Memcpy") + size);
    }
    return bench::runWithRatios(argc, argv);
}
