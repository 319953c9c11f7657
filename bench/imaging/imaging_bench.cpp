// Conversion library benchmarks, each side by side with its reference in one
// run: Bayer 8-bit to 24-bit colour by each method against OpenCV's
// cvtColor Bayer conversion, YUV 4:2:2 to 24-bit colour against OpenCV,
// MONO16 to MONO8 and the equal-geometry copy against memcpy of the source
// bytes. Throughput is in megapixels per second; after the run a table gives
// each conversion's time divided by its reference's (below 1: faster).
// An RGGB mosaic (red at the first pixel) is what OpenCV calls BayerBG: its
// names follow the second line's second and third pixels.
// OpenCV runs on one thread, as the library does (it runs on the caller's).
#include "qvb.h"
#include "qvi.h"
#include "bench_ratios.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Size {
    int w, h;
};
const Size kSizes[] = {{1920, 1080}, {4096, 3072}};

std::string sizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// A buffer of the buffer library with its own memory, filled with a pattern.
class Buffer {
public:
    Buffer(u32 format, u32 width, u32 height, u32 stride)
    {
        QVB_BufferCreate(&h_, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, nullptr);
        for (auto [id, v] : {std::pair<etQvbParam, u32>{QVB_BUF_FORMAT, format},
                             {QVB_BUF_WIDTH, width},
                             {QVB_BUF_HEIGHT, height},
                             {QVB_BUF_STRIDE, stride}})
            QVB_BufferParameterSet(h_, id, &v);
        QVB_BufferInit(h_);
        QVB_BufferParameterGet(h_, QVB_BUF_ADDRESS, &data_);
        bytes_ = size_t(stride) * height;
        auto* p = static_cast<uint8_t*>(data_);
        for (size_t i = 0; i < bytes_; ++i) p[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    }
    ~Buffer() { QVB_BufferDestroy(&h_); }
    hQvbBuf handle() const { return h_; }
    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }
    void bayer(u32 method, u32 pattern)
    {
        QVB_BufferParameterSet(h_, QVB_BUF_BAYER_METHOD, &method);
        QVB_BufferParameterSet(h_, QVB_BUF_BAYER_COLOUR, &pattern);
    }

private:
    hQvbBuf h_ = nullptr;
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

void setRate(benchmark::State& state, Size s)
{
    state.counters["MP/s"] = benchmark::Counter(double(s.w) * s.h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void convertLoop(benchmark::State& state, Size s, Buffer& src, Buffer& dst)
{
    if (QVI_Convert(src.handle(), dst.handle()) != QVL_OK) state.SkipWithError("conversion failed");
    for (auto _ : state) {
        QVI_Convert(src.handle(), dst.handle());
        benchmark::ClobberMemory();
    }
    setRate(state, s);
}

void bayerToRgb24(benchmark::State& state, Size s, u32 method)
{
    Buffer src(QVL_DST_FORMAT_BAYER8, s.w, s.h, s.w);
    src.bayer(method, QVB_BAYER_RGGB);
    Buffer dst(QVL_DST_FORMAT_RGB24, s.w, s.h, 3 * s.w);
    convertLoop(state, s, src, dst);
}

void openCv(benchmark::State& state, Size s, int srcType, int dstType, int code)
{
    cv::setNumThreads(1);
    cv::Mat src(s.h, s.w, srcType), dst(s.h, s.w, dstType);
    cv::randu(src, 0, 255);
    bench::timeWarmed(state, [&] {
        cv::cvtColor(src, dst, code);
        benchmark::ClobberMemory();
    });
    setRate(state, s);
}

// Bayer duplication has no OpenCV twin: a plain nearest-neighbour loop that
// writes each 2x2 cell's red, green (of the red line) and blue to its four
// pixels.
void nearestNeighbour(benchmark::State& state, Size s)
{
    const size_t w = size_t(s.w), h = size_t(s.h);
    std::vector<uint8_t> src(w * h), dst(w * h * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + (i >> 11));
    bench::timeWarmed(state, [&] {
        for (size_t y = 0; y + 1 < h; y += 2) {
            const uint8_t* red = src.data() + y * w;
            const uint8_t* blue = red + w;
            uint8_t* out0 = dst.data() + y * w * 3;
            uint8_t* out1 = out0 + w * 3;
            for (size_t x = 0; x + 1 < w; x += 2) {
                const uint8_t rgb[6] = {red[x], red[x + 1], blue[x + 1], red[x], red[x + 1], blue[x + 1]};
                std::memcpy(out0 + 3 * x, rgb, 6);
                std::memcpy(out1 + 3 * x, rgb, 6);
            }
        }
        benchmark::ClobberMemory();
    });
    setRate(state, s);
}

void yuvToRgb24(benchmark::State& state, Size s)
{
    Buffer src(QVL_DST_FORMAT_YUV422, s.w, s.h, 2 * s.w);
    Buffer dst(QVL_DST_FORMAT_RGB24, s.w, s.h, 3 * s.w);
    convertLoop(state, s, src, dst);
}

void mono16ToMono8(benchmark::State& state, Size s)
{
    Buffer src(QVL_DST_FORMAT_MONO16, s.w, s.h, 2 * s.w);
    Buffer dst(QVL_DST_FORMAT_MONO8, s.w, s.h, s.w);
    convertLoop(state, s, src, dst);
}

void mono8Copy(benchmark::State& state, Size s)
{
    Buffer src(QVL_DST_FORMAT_MONO8, s.w, s.h, s.w);
    Buffer dst(QVL_DST_FORMAT_MONO8, s.w, s.h, s.w);
    convertLoop(state, s, src, dst);
}

void memcpyOf(benchmark::State& state, Size s, size_t bytesPerPixel)
{
    const size_t n = size_t(s.w) * s.h * bytesPerPixel;
    std::unique_ptr<uint8_t[]> a(new uint8_t[n]), b(new uint8_t[n]);
    std::memset(a.get(), 7, n);
    std::memset(b.get(), 0, n);
    for (auto _ : state) {
        std::memcpy(b.get(), a.get(), n);
        benchmark::ClobberMemory();
    }
    setRate(state, s);
}

template <class... Args> void add(const std::string& name, Args&&... args)
{
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)->Repetitions(5)->ReportAggregatesOnly(true);
}

void registerAll()
{
    const std::pair<const char*, u32> methods[] = {
        {"Dup", QVB_BAYER_DUPLICATE}, {"Avg", QVB_BAYER_AVERAGE}, {"Median", QVB_BAYER_MEDIAN}};
    for (Size s : kSizes) {
        const std::string sz = "/" + sizeName(s);
        const std::string cvBayer = "OpenCV_cvtColor_BayerToBGR" + sz;
        add(cvBayer, openCv, s, CV_8UC1, CV_8UC3, cv::COLOR_BayerBG2BGR);
        const std::string nearest = "NearestNeighbour_BayerDup" + sz;
        add(nearest, nearestNeighbour, s);
        for (auto [name, method] : methods) {
            const std::string ours = std::string("QVI_Bayer8ToRGB24_") + name + sz;
            add(ours, bayerToRgb24, s, method);
            bench::comparePair(ours, method == QVB_BAYER_DUPLICATE ? nearest : cvBayer);
        }
        const std::string cvYuv = "OpenCV_cvtColor_YUY2ToBGR" + sz;
        add(cvYuv, openCv, s, CV_8UC2, CV_8UC3, cv::COLOR_YUV2BGR_YUY2);
        add("QVI_YUV422ToRGB24" + sz, yuvToRgb24, s);
        bench::comparePair("QVI_YUV422ToRGB24" + sz, cvYuv);

        add("memcpy_2_bytes_per_pixel" + sz, memcpyOf, s, 2);
        add("QVI_Mono16ToMono8" + sz, mono16ToMono8, s);
        bench::comparePair("QVI_Mono16ToMono8" + sz, "memcpy_2_bytes_per_pixel" + sz);
        add("memcpy_1_byte_per_pixel" + sz, memcpyOf, s, 1);
        add("QVI_Mono8CopyEqualGeometry" + sz, mono8Copy, s);
        bench::comparePair("QVI_Mono8CopyEqualGeometry" + sz, "memcpy_1_byte_per_pixel" + sz);
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    return bench::runWithRatios(argc, argv);
}
