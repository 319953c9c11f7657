// Frames and bytes per second from a simulated CoaXPress camera to the
// client's buffers (buffer-ready callback, buffer get and release) through
// the core library, for 1 MiB and 4 MiB frames, in copy mode (the board
// writes copy buffers and the library copies each frame into the client's
// buffer) and captured into directly; beside memcpy of the same bytes into
// one buffer and round a ring of the client's size, and, for copy mode, the
// two copies it makes round the rings with nothing else.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "camera_channel.h"

#include "qvl.h"
#include "sim/board_family2.h"
#include "sim/machine.h"

namespace {

constexpr u32 kTeak = 0xC001500Au;

// Channel A of a CoaXPress board opened through the core library, whose
// callback takes and gives back each buffer and counts it.
class Channel : public bench::CallCounter {
public:
    Channel(u32 side, u32 blocking)
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        const std::string machine = "[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\n"
                                    "camera0_timing = manual\ncamera0_width = " +
                                    std::to_string(side) + "\ncamera0_height = " + std::to_string(side) + "\n";
        ok_ = qvl::sim::Boot(machine) && Open() && Configure(side, blocking) &&
              QVL_Acquire(camera_, QVL_START, reinterpret_cast<void*>(&Callback)) == QVL_OK;
    }
    ~Channel() { bench::CloseAcquisitionChannel(&camera_); }
    bool Ok() const { return ok_; }
    qvl::sim::Family2Acquisition& Board()
    {
        auto model = std::dynamic_pointer_cast<qvl::sim::Family2Board>(qvl::sim::Current()->Boards().at(0)->model);
        return model->Acquisition();
    }

private:
    bool Open() { return bench::OpenAcquisitionChannel(&camera_, kTeak); }
    bool Configure(u32 side, u32 blocking)
    {
        return bench::SetAll(camera_, {{QVL_CAM_ACTIVE_XLENGTH, side},
                                       {QVL_CAM_ACTIVE_YLENGTH, side},
                                       {QVL_ROI_XLENGTH, side},
                                       {QVL_ROI_YLENGTH, side},
                                       {QVL_ACQ_NUM_IMAGES, 4},
                                       {QVL_DST_FORMAT, QVL_DST_FORMAT_MONO8},
                                       {QVL_ACQ_BLOCKING, blocking}}) &&
               QVL_ParameterSet(camera_, QVL_EVENT_CONTEXT, this) == QVL_OK;
    }
    static void Callback(hQvl camera, u32 events, void* context)
    {
        if ((events & QVL_INTRPT_BUFFER_READY) != 0) static_cast<Channel*>(context)->Count(camera, true, Clock::now());
    }

    hQvl camera_ = 0;
    bool ok_ = false;
};

// range(0): the frame's side in pixels; range(1): QVL_ACQ_BLOCKING
// (QVL_ENABLE, copy mode; QVL_DISABLE, captured into directly).
void CameraToClient(benchmark::State& state)
{
    const u32 side = u32(state.range(0));
    Channel channel(side, u32(state.range(1)));
    if (!channel.Ok()) {
        state.SkipWithError("the channel could not be opened and started");
        return;
    }
    for (auto _ : state) {
        const uint64_t before = channel.Calls();
        channel.Board().PushFrame(0);
        if (!channel.Await(before + 1)) {
            state.SkipWithError("no buffer for a frame");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * side * side);
    state.SetItemsProcessed(state.iterations());
}

constexpr size_t kRing = 4; // QVL_ACQ_NUM_IMAGES

void Memcpy(benchmark::State& state) { bench::MemcpySquareFrame(state); }
// The same bytes into each buffer of the client's ring in turn: as much
// memory as the acquisition writes.
void MemcpyRing(benchmark::State& state) { bench::MemcpySquareFrame(state, kRing); }

// The copies copy mode makes and nothing else: the frame into each of the
// ring's copy buffers in turn, then that copy buffer into the client's buffer
// of the same place.
void TwoCopiesRing(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(0));
    std::vector<uint8_t> frame(bytes, 0x5A);
    std::vector<std::vector<uint8_t>> copies(kRing, std::vector<uint8_t>(bytes)), client = copies;
    size_t next = 0;
    for (auto _ : state) {
        std::memcpy(copies[next].data(), frame.data(), bytes);
        std::memcpy(client[next].data(), copies[next].data(), bytes);
        next = (next + 1) % kRing;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(CameraToClient)
    ->ArgsProduct({{1024, 2048}, {QVL_ENABLE, QVL_DISABLE}})
    ->ArgNames({"side", "blocking"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(Memcpy)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyRing)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(TwoCopiesRing)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    for (const std::string side : {"1024", "2048"})
        for (const char* blocking : {"1", "2"}) {
            const std::string ours = "CameraToClient/side:" + side + "/blocking:" + blocking;
            for (const char* reference : {"Memcpy/", "MemcpyRing/"}) bench::comparePair(ours, reference + side, true);
            if (blocking[0] == '1') bench::comparePair(ours, "TwoCopiesRing/" + side, true);
        }
    return bench::runWithRatios(argc, argv);
}
