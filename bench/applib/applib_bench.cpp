// Frames per second of a 1920x1080 Bayer camera delivered as RGB24 through
// QVA_StreamRead: the camera pushes a frame, the board writes it into the
// library's capture buffer, the callback takes it with QVA_StreamRead (which
// converts it into the application's buffer) and gives it back. Beside it:
// the camera's own rate, and OpenCV's demosaic of the same frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "bench_ratios.h"

#include "clock_ticker.h"
#include "qva.h"
#include "sim/board_dma.h"
#include "sim/machine.h"

#ifdef APPLIB_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kDogwoodPe4 = 0xC001F008u;
constexpr u32 kBayerGreenRedLine = 0xC0021201u; // first pixel green, on a red line
constexpr u32 kWidth = 1920, kHeight = 1080;
constexpr u32 kRing = 4;

qvl::sim::CameraConfig BayerCamera()
{
    qvl::sim::CameraConfig c;
    c.width = kWidth;
    c.height = kHeight;
    c.bits = 8;
    c.colour = qvl::sim::CameraColour::Bayer;
    return c;
}

// A channel opened through the application library, delivering RGB24 into
// buffers of the application's own; its callback takes each frame with
// QVA_StreamRead and times the call (the conversion).
class RgbChannel {
public:
    RgbChannel()
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        for (u32 b = 0; b < kRing; ++b) {
            buffers_.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(4096, kBytes)), std::free);
            entries_.push_back({buffers_.back().get(), nullptr});
        }
        entries_.push_back({nullptr, nullptr});
        ok_ = qvl::sim::Boot("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n") && Open() && Configure() &&
              QVA_StreamRead(camera_, QVL_START, reinterpret_cast<void*>(&Callback)) == QVL_OK;
    }
    ~RgbChannel()
    {
        QVA_StreamRead(camera_, QVL_ABORT, nullptr);
        QVA_Close(&camera_);
        QVA_Destroy(&camera_);
        qvl::sim::Shutdown();
    }
    bool Ok() const { return ok_; }
    qvl::sim::BoardDma& Dma() { return *qvl::sim::BoardDma::Of(*qvl::sim::Current()->Boards().at(0)); }

    // Waits until count frames were taken in all; false on a stall or a
    // failed QVA_StreamRead.
    bool Await(uint64_t count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return frames_ >= count; }) && !failed_;
    }
    uint64_t Frames()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return frames_;
    }
    double ConvertMicroseconds()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return convert_.count();
    }

private:
    // An RGB24 image, rounded up to whole pages (aligned_alloc's size).
    static constexpr size_t kBytes = (size_t(kWidth) * 3 * kHeight + 4095) / 4096 * 4096;

    static eStat Set(hQvl camera, eParam param, u32 value) { return QVA_ParameterSet(camera, param, &value); }

    bool Open()
    {
        QVA_Create(&camera_, nullptr);
        const std::pair<eParam, u32> open[] = {{QVL_BOARD_TYPE, kDogwoodPe4},
                                               {QVL_BOARD_NUMBER, QVL_BOARD_NUMBER_1},
                                               {QVL_CHANNEL, QVL_CHANNEL_A},
                                               {QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY}};
        for (auto [param, value] : open) Set(camera_, param, value);
        qvltest::ClockTicker ticker;
        return QVA_Open(camera_) == QVL_OK;
    }
    bool Configure()
    {
        Dma().CameraOf(0).Configure(BayerCamera());
        const std::pair<eParam, u32> settings[] = {
            {QVL_CAM_SRC_COL, kBayerGreenRedLine},
            {QVL_CAM_SRC_DEPTH, 8},
            {QVL_CAM_ACTIVE_XLENGTH, kWidth},
            {QVL_CAM_ACTIVE_YLENGTH, kHeight},
            {QVL_ROI_XLENGTH, kWidth},
            {QVL_ROI_YLENGTH, kHeight},
            {QVL_DST_FORMAT, QVL_DST_FORMAT_BAYER8},
            {QVL_ACQ_NUM_IMAGES, kRing},
            {QVL_ACQ_CONTINUOUS, QVL_ENABLE},
            {QVL_DST_PTR_TYPE, QVL_DST_PTR_USER_VIRT},
            {QVL_USER_FORMAT, QVL_USER_FORMAT | (QVL_DST_FORMAT_RGB24 & 0xFFu)},
        };
        for (auto [param, value] : settings)
            if (Set(camera_, param, value) != QVL_OK) return false;
        return QVA_ParameterSet(camera_, QVL_DST_PTRS_VIRT, entries_.data()) == QVL_OK &&
               QVA_ParameterSet(camera_, QVL_EVENT_CONTEXT, this) == QVL_OK;
    }
    static void Callback(hQvl camera, u32 events, void* context)
    {
        if ((events & QVL_INTRPT_BUFFER_READY) == 0) return;
        auto* self = static_cast<RgbChannel*>(context);
        tQvlBufferEntry entry{};
        const Clock::time_point start = Clock::now();
        const eStat got = QVA_StreamRead(camera, QVL_BUFFER_GET, &entry);
        const auto took = Clock::now() - start;
        benchmark::DoNotOptimize(entry.pAddress);
        QVA_StreamRead(camera, QVL_BUFFER_RELEASE, nullptr);
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            ++self->frames_;
            self->convert_ += took;
            self->failed_ = self->failed_ || got != QVL_OK || entry.pAddress == nullptr;
        }
        self->changed_.notify_all();
    }

    hQvl camera_ = 0;
    bool ok_ = false;
    std::vector<std::unique_ptr<uint8_t, void (*)(void*)>> buffers_;
    std::vector<tQvlBufferEntry> entries_;
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t frames_ = 0;
    bool failed_ = false;
    std::chrono::duration<double, std::micro> convert_{0};
};

// One frame at a time, camera to the application's RGB24 buffer (wall
// clock: the frame is moved and converted on other threads).
void StreamReadRgb24(benchmark::State& state)
{
    RgbChannel channel;
    if (!channel.Ok()) {
        state.SkipWithError("the channel could not be opened and started");
        return;
    }
    for (auto _ : state) {
        const uint64_t before = channel.Frames();
        channel.Dma().PushFrame(0);
        if (!channel.Await(before + 1)) {
            state.SkipWithError("a frame was not delivered");
            return;
        }
    }
    const double frames = double(std::max<uint64_t>(1, channel.Frames()));
    state.counters["convert_us"] = channel.ConvertMicroseconds() / frames;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    state.SetItemsProcessed(state.iterations());
}

// The camera's own rate: one frame period per iteration (manual time).
void CameraRate(benchmark::State& state)
{
    const double period = 1.0 / BayerCamera().framesPerSecond;
    for (auto _ : state) state.SetIterationTime(period);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

#ifdef APPLIB_BENCH_OPENCV
// OpenCV's bilinear demosaic of the same mosaic (COLOR_BayerGB2BGR is
// OpenCV's name for a mosaic starting green on a red line), one thread.
void OpenCvDemosaic(benchmark::State& state)
{
    cv::setNumThreads(1);
    cv::Mat mosaic(int(kHeight), int(kWidth), CV_8UC1), rgb;
    cv::randu(mosaic, 0, 256);
    bench::timeWarmed(state, [&] {
        cv::cvtColor(mosaic, rgb, cv::COLOR_BayerGB2BGR);
        benchmark::DoNotOptimize(rgb.data);
    });
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(OpenCvDemosaic)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

BENCHMARK(StreamReadRgb24)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CameraRate)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    bench::comparePair("StreamReadRgb24", "CameraRate", true);
    bench::comparePair("StreamReadRgb24", "OpenCvDemosaic", true);
    return bench::runWithRatios(argc, argv);
}
