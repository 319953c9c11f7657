// Post-processing routines on whole frames of 2, 5 and 12 megapixels, 8 and
// 16 bits, side by side with their references in one run: mirroring
// against cv::flip, shifting against convertTo, colour planes against
// cv::split, Bayer to planes against cvtColor's bilinear Bayer conversion,
// and tap reordering (which has no library equivalent) against memcpy of the
// same bytes, as every routine is. Each reports its time per pixel and per
// frame; after the run a table gives each routine's time divided by its
// reference's (below 1: faster). OpenCV runs on one thread, as the routines do.
// A 5 megapixel frame at 100 frames per second leaves 10 ms per frame.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "base/value_words.h"
#include "postproc/postproc.h"

namespace {

struct Size {
    u32 w, h;
};
const Size kSizes[] = {{1920, 1080}, {2592, 1944}, {4000, 3000}}; // 2, 5 and 12 megapixels

// A frame of w x h pixels of bits each (8, 16 or 24), filled with a pattern,
// with its buffer record and a scratch image as large.
struct Frame {
    Size size;
    u32 bits;
    QvkBuffInfo record{};
    std::vector<uint8_t> bytes, scratch;

    Frame(Size s, u32 b) : size(s), bits(b), bytes(size_t(s.w) * s.h * b / 8), scratch(bytes.size())
    {
        record.dwBufferXLength = s.w * b / 8;
        record.dwBufferYLength = s.h;
        record.dwBitsPerPixel = b;
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    }
    void* Data() { return bytes.data(); }
    int CvType() const { return bits == 8 ? CV_8UC1 : bits == 16 ? CV_16UC1 : CV_8UC3; }
    cv::Mat Mat() { return cv::Mat(static_cast<int>(size.h), static_cast<int>(size.w), CvType(), Data()); }
};

void Report(benchmark::State& state, const Frame& f)
{
    const double pixels = double(f.size.w) * f.size.h;
    // Times per pixel and per frame, shown with their unit (ns, ms).
    const auto perIteration = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["per_pixel"] = benchmark::Counter(pixels, perIteration);
    state.counters["per_frame"] = benchmark::Counter(1, perIteration);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

Size SizeOf(const benchmark::State& state) { return kSizes[state.range(0)]; }
u32 BitsOf(const benchmark::State& state) { return static_cast<u32>(state.range(1)); }

// ---- references ----------------------------------------------------------

void BM_Memcpy(benchmark::State& state)
{
    Frame f(SizeOf(state), BitsOf(state));
    for (auto _ : state) {
        std::memcpy(f.scratch.data(), f.Data(), f.bytes.size());
        benchmark::DoNotOptimize(f.scratch.data());
    }
    Report(state, f);
}

void BM_CvFlip(benchmark::State& state)
{
    Frame f(SizeOf(state), BitsOf(state));
    cv::Mat src = f.Mat(), dst(src.size(), src.type());
    bench::timeWarmed(state, [&] { cv::flip(src, dst, 1); });
    Report(state, f);
}

void BM_CvConvertTo(benchmark::State& state)
{
    Frame f(SizeOf(state), BitsOf(state));
    cv::Mat src = f.Mat(), dst(src.size(), src.type());
    bench::timeWarmed(state, [&] { src.convertTo(dst, src.type(), 1.0 / 16); });
    Report(state, f);
}

void BM_CvSplit(benchmark::State& state)
{
    Frame f(SizeOf(state), 24);
    cv::Mat src = f.Mat();
    std::vector<cv::Mat> planes(3, cv::Mat(src.size(), CV_8UC1));
    bench::timeWarmed(state, [&] { cv::split(src, planes); });
    Report(state, f);
}

// OpenCV's BayerBG is the mosaic whose first pixel is red.
void BM_CvBayer(benchmark::State& state)
{
    const u32 bits = BitsOf(state);
    Frame f(SizeOf(state), bits);
    cv::Mat src = f.Mat(), dst;
    if (bits == 16) src &= cv::Scalar(0x0FFF);
    bench::timeWarmed(state, [&] { cv::cvtColor(src, dst, cv::COLOR_BayerBG2BGR); });
    Report(state, f);
}

// ---- ours ------------------------------------------------------------------

void BM_Flip(benchmark::State& state)
{
    Frame f(SizeOf(state), BitsOf(state));
    for (auto _ : state) QVK_HFlipBuffer(&f.record, f.Data(), 0, f.size.w, 0, f.size.h, nullptr);
    Report(state, f);
}

void BM_Shift(benchmark::State& state)
{
    Frame f(SizeOf(state), BitsOf(state));
    for (auto _ : state) QVK_ShiftBuffer(&f.record, f.Data(), 0, f.size.w, 0, f.size.h, -4, nullptr);
    Report(state, f);
}

void BM_Planes(benchmark::State& state)
{
    Frame f(SizeOf(state), 24);
    for (auto _ : state)
        QVK_RGB24_To_RRGGBB8_Buffer(&f.record, f.Data(), 0, f.size.w, 0, f.size.h, f.scratch.data(), nullptr);
    Report(state, f);
}

void BM_TwoTaps(benchmark::State& state)
{
    Frame f(SizeOf(state), BitsOf(state));
    std::vector<uint8_t> line(f.record.dwBufferXLength);
    for (auto _ : state)
        QVK_2HLin_To_2HOff_Buffer(&f.record, f.Data(), 0, f.size.w, 0, f.size.h, line.data(), QVD_HTAP_REORDER,
                                  QVL_CAM_HTAP_CONVERGE, 0, nullptr);
    Report(state, f);
}

void BM_FourTaps(benchmark::State& state)
{
    Frame f(SizeOf(state), BitsOf(state));
    std::vector<uint8_t> line(f.record.dwBufferXLength);
    for (auto _ : state)
        QVK_4HLin_To_4HOff_Buffer(&f.record, f.Data(), 0, f.size.w, 0, f.size.h, line.data(), QVD_HTAP_REORDER, 0,
                                  nullptr);
    Report(state, f);
}

// The mosaic of w x h samples in a buffer of 24-bit lines, demosaiced into
// planes: the routine the post-processing runs on a Bayer camera's frame.
void BM_BayerPlanes(benchmark::State& state)
{
    const u32 bits = BitsOf(state);
    Frame mosaic(SizeOf(state), bits);
    Frame f(SizeOf(state), 24);
    std::memcpy(f.Data(), mosaic.Data(), mosaic.bytes.size());
    if (bits == 16) {
        auto* words = reinterpret_cast<u16*>(f.Data());
        for (size_t i = 0; i < mosaic.bytes.size() / 2; ++i) words[i] &= 0x0FFF;
    }
    for (auto _ : state)
        QVK_Bay24_To_RRGGBB8_Buffer(&f.record, f.Data(), 0, f.size.w, 0, f.size.h, f.scratch.data(), QVD_COL_BAYER_RGGB,
                                    bits == 8 ? 8 : 12, nullptr);
    Report(state, mosaic);
}

// size index x bits
void Shapes(benchmark::internal::Benchmark* b)
{
    for (int s = 0; s < 3; ++s)
        for (int bits : {8, 16}) b->Args({s, bits});
}
void Shapes8(benchmark::internal::Benchmark* b)
{
    for (int s = 0; s < 3; ++s) b->Args({s, 8});
}

BENCHMARK(BM_Memcpy)->Apply(Shapes);
BENCHMARK(BM_Flip)->Apply(Shapes);
BENCHMARK(BM_CvFlip)->Apply(Shapes);
BENCHMARK(BM_Shift)->Apply(Shapes);
BENCHMARK(BM_CvConvertTo)->Apply(Shapes);
BENCHMARK(BM_TwoTaps)->Apply(Shapes);
BENCHMARK(BM_FourTaps)->Apply(Shapes);
BENCHMARK(BM_Planes)->Apply(Shapes8);
BENCHMARK(BM_CvSplit)->Apply(Shapes8);
BENCHMARK(BM_BayerPlanes)->Apply(Shapes);
BENCHMARK(BM_CvBayer)->Apply(Shapes);

void PairUp()
{
    for (int s = 0; s < 3; ++s)
        for (int bits : {8, 16}) {
            const std::string args = "/" + std::to_string(s) + "/" + std::to_string(bits);
            bench::comparePair("BM_Flip" + args, "BM_CvFlip" + args);
            bench::comparePair("BM_Shift" + args, "BM_CvConvertTo" + args);
            bench::comparePair("BM_TwoTaps" + args, "BM_Memcpy" + args);
            bench::comparePair("BM_FourTaps" + args, "BM_Memcpy" + args);
            bench::comparePair("BM_BayerPlanes" + args, "BM_CvBayer" + args);
            if (bits == 8) bench::comparePair("BM_Planes" + args, "BM_CvSplit" + args);
        }
}

} // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    PairUp();
    return bench::runWithRatios(argc, argv);
}
