// 1920x1080 conversions of the toolkit, side by side with OpenCV's cvtColor
// where it offers the same conversion (single-threaded, as the toolkit is).
#include "imk.h"
#include "toolkit_images.h"

#include <benchmark/benchmark.h>

#include <vector>

#if IMK_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A whole-frame source image of random pixels.
uint32_t frame(uint16_t format) {
    IMK_InitLibrary();
    IMK_ErrHandlerInstall(benchSilentHandler);
    return benchRandomFrame(format, kWidth, kHeight, 4);
}

void runToolkit(benchmark::State& state, uint16_t source, uint16_t destination, uint32_t flags) {
    uint32_t s = frame(source);
    uint32_t d = IMK_image_create();
    for (auto _ : state) {
        if (IMK_image_convert(s, d, destination, flags, IMK_STRIP_PROCESS) != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(IMK_image_get_ptr(d, IMK_PTR_DATA));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMK_image_destroy(IMK_ALL_IMAGES);
}

void BM_Toolkit_RGB24_to_Y8(benchmark::State& state) { runToolkit(state, IMK_RGB24, IMK_Y8, 0); }
void BM_Toolkit_YUV422_to_RGB24(benchmark::State& state) { runToolkit(state, IMK_YUV422, IMK_RGB24, 0); }
void BM_Toolkit_YUV422_to_RGB24_LUT(benchmark::State& state) {
    runToolkit(state, IMK_YUV422, IMK_RGB24, IMK_FLAG_LUT);
}

// Dithering is reached only directly (the dispatcher refuses the dither bit).
void BM_Toolkit_RGB24_to_paletted_dither(benchmark::State& state) {
    uint32_t s = frame(IMK_RGB24);
    uint32_t d = IMK_image_create();
    for (auto _ : state) {
        if (IMK_convert_to_RGB8_dither(s, d, IMK_STRIP_PROCESS) != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(IMK_image_get_ptr(d, IMK_PTR_DATA));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMK_image_destroy(IMK_ALL_IMAGES);
}

BENCHMARK(BM_Toolkit_RGB24_to_Y8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Toolkit_YUV422_to_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Toolkit_YUV422_to_RGB24_LUT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Toolkit_RGB24_to_paletted_dither)->Unit(benchmark::kMillisecond);

#if IMK_BENCH_OPENCV
void runOpenCv(benchmark::State& state, int sourceType, int code) {
    cv::setNumThreads(1);
    cv::Mat src(int(kHeight), int(kWidth), sourceType);
    cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat dst;
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_OpenCV_RGB24_to_Y8(benchmark::State& state) { runOpenCv(state, CV_8UC3, cv::COLOR_RGB2GRAY); }
void BM_OpenCV_YUV422_to_RGB24(benchmark::State& state) { runOpenCv(state, CV_8UC2, cv::COLOR_YUV2RGB_YUY2); }

BENCHMARK(BM_OpenCV_RGB24_to_Y8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_YUV422_to_RGB24)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
