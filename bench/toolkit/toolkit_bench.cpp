// Conversions of the toolkit at 1920x1080 and 4096x3072, side by side with
// OpenCV's cvtColor where it offers the same conversion (single-threaded, as
// the toolkit is). OpenCV's YUY2 conversion is the reference of both the
// direct YUV 4:2:2 conversion and the one through the toolkit's table.
#include "imk.h"
#include "toolkit_images.h"
#include "bench_ratios.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#if IMK_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const std::vector<std::vector<int64_t>> kSizes = {{1920, 1080}, {4096, 3072}};

uint32_t widthOf(const benchmark::State& state) { return uint32_t(state.range(0)); }
uint32_t heightOf(const benchmark::State& state) { return uint32_t(state.range(1)); }

// A whole-frame source image of random pixels.
uint32_t frame(uint16_t format, const benchmark::State& state)
{
    IMK_InitLibrary();
    IMK_ErrHandlerInstall(benchSilentHandler);
    return benchRandomFrame(format, widthOf(state), heightOf(state), 4);
}

void setPixels(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * widthOf(state) * heightOf(state));
}

void runToolkit(benchmark::State& state, uint16_t source, uint16_t destination, uint32_t flags)
{
    uint32_t s = frame(source, state);
    uint32_t d = IMK_image_create();
    bench::timeWarmed(state, [&] {
        if (IMK_image_convert(s, d, destination, flags, IMK_STRIP_PROCESS) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(IMK_image_get_ptr(d, IMK_PTR_DATA));
    });
    setPixels(state);
    IMK_image_destroy(IMK_ALL_IMAGES);
}

void BM_Toolkit_RGB24_to_Y8(benchmark::State& state) { runToolkit(state, IMK_RGB24, IMK_Y8, 0); }
void BM_Toolkit_YUV422_to_RGB24(benchmark::State& state) { runToolkit(state, IMK_YUV422, IMK_RGB24, 0); }
void BM_Toolkit_YUV422_to_RGB24_LUT(benchmark::State& state) { runToolkit(state, IMK_YUV422, IMK_RGB24, IMK_FLAG_LUT); }

// Dithering is reached only directly (the dispatcher refuses the dither bit).
void BM_Toolkit_RGB24_to_paletted_dither(benchmark::State& state)
{
    uint32_t s = frame(IMK_RGB24, state);
    uint32_t d = IMK_image_create();
    bench::timeWarmed(state, [&] {
        if (IMK_convert_to_RGB8_dither(s, d, IMK_STRIP_PROCESS) != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(IMK_image_get_ptr(d, IMK_PTR_DATA));
    });
    setPixels(state);
    IMK_image_destroy(IMK_ALL_IMAGES);
}

#if IMK_BENCH_OPENCV
void runOpenCv(benchmark::State& state, int sourceType, int code)
{
    cv::setNumThreads(1);
    cv::Mat src(int(heightOf(state)), int(widthOf(state)), sourceType);
    cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat dst;
    bench::timeWarmed(state, [&] {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    });
    setPixels(state);
}

// The toolkit's RGB24 holds R, G, B in memory order: OpenCV's RGB.
void BM_OpenCV_RGB24_to_Y8(benchmark::State& state) { runOpenCv(state, CV_8UC3, cv::COLOR_RGB2GRAY); }
void BM_OpenCV_YUV422_to_RGB24(benchmark::State& state) { runOpenCv(state, CV_8UC2, cv::COLOR_YUV2RGB_YUY2); }
#endif

} // namespace

int main(int argc, char** argv)
{
    struct Case {
        const char* name;
        void (*run)(benchmark::State&);
        const char* reference; // null: OpenCV has no such conversion
    };
    const Case cases[] = {
        {"BM_Toolkit_RGB24_to_Y8", BM_Toolkit_RGB24_to_Y8, "BM_OpenCV_RGB24_to_Y8"},
        {"BM_Toolkit_YUV422_to_RGB24", BM_Toolkit_YUV422_to_RGB24, "BM_OpenCV_YUV422_to_RGB24"},
        {"BM_Toolkit_YUV422_to_RGB24_LUT", BM_Toolkit_YUV422_to_RGB24_LUT, "BM_OpenCV_YUV422_to_RGB24"},
        {"BM_Toolkit_RGB24_to_paletted_dither", BM_Toolkit_RGB24_to_paletted_dither, nullptr},
#if IMK_BENCH_OPENCV
        {"BM_OpenCV_RGB24_to_Y8", BM_OpenCV_RGB24_to_Y8, nullptr},
        {"BM_OpenCV_YUV422_to_RGB24", BM_OpenCV_YUV422_to_RGB24, nullptr},
#endif
    };
    for (const Case& c : cases)
        for (const std::vector<int64_t>& size : kSizes) {
            benchmark::RegisterBenchmark(c.name, c.run)->Args(size)->Unit(benchmark::kMillisecond);
            std::string args = "/"; // appended piece by piece (GCC 12 warns falsely on "/" + string)
            args += std::to_string(size[0]) + "/";
            args += std::to_string(size[1]);
            if (c.reference) bench::comparePair(c.name + args, c.reference + args);
        }
    return bench::runWithRatios(argc, argv);
}
