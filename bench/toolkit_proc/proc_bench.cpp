// Image processing of the toolkit side by side with OpenCV at 1920 x 1080 and
// 4096 x 3072: the 3x3 filter, 90-degree rotation, bilinear scaling by 1.5
// and 0.5, and the histogram. Each toolkit case handles the whole image in
// one strip, into a destination used again from call to call; OpenCV runs on
// one thread, as the toolkit does.
#include "imk.h"
#include "toolkit_images.h"
#include "bench_ratios.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <random>
#include <string>
#include <vector>

namespace {

// The same random content for each size in two forms: toolkit handles and OpenCV matrices, built
// once and shared by every case of that size.
struct Images {
    uint32_t width, height;
    // out is the single destination every toolkit case writes into, reused from call to call.
    uint32_t grey = 0, hsi = 0, out = 0;
    cv::Mat greyMat, hsiMat;
    Images(uint32_t w, uint32_t h) : width(w), height(h)
    {
        cv::setNumThreads(1); // the toolkit runs on the caller's thread
        IMK_InitLibrary();
        IMK_ErrHandlerInstall(nullptr);
        // A fixed seed gives the same pixels on every run.
        std::mt19937 rng(7);
        grey = make(IMK_Y8);
        hsi = make(IMK_HSI);
        out = IMK_image_create();
        const size_t pixels = size_t(width) * height;
        auto* g = static_cast<uint8_t*>(IMK_image_get_ptr(grey, IMK_PTR_DATA));
        for (size_t i = 0; i < pixels; ++i) g[i] = uint8_t(rng());
        auto* hs = static_cast<uint8_t*>(IMK_image_get_ptr(hsi, IMK_PTR_DATA));
        // Each HSI pixel takes four bytes: a 16-bit hue from 0 to 359 copied in native byte order,
        // then two 8-bit values.
        for (size_t i = 0; i < pixels; ++i) {
            uint16_t hue = uint16_t(rng() % 360);
            std::memcpy(hs + 4 * i, &hue, 2);
            hs[4 * i + 2] = uint8_t(rng());
            hs[4 * i + 3] = uint8_t(rng());
        }
        // clone gives OpenCV its own copy, independent of the toolkit's buffer.
        greyMat = cv::Mat(int(height), int(width), CV_8UC1, g).clone();
        hsiMat = cv::Mat(int(height), int(width), CV_8UC3);
        for (size_t i = 0; i < pixels; ++i) {
            // The hue is reduced modulo 180 to fit OpenCV's 8-bit range; a hue of 250 becomes 70.
            hsiMat.data[3 * i] = uint8_t(hs[4 * i] % 180);
            hsiMat.data[3 * i + 1] = hs[4 * i + 2];
            hsiMat.data[3 * i + 2] = hs[4 * i + 3];
        }
    }
    uint32_t make(uint16_t format) const { return benchWholeFrame(format, width, height, 1); }
};

// The images of the benchmark's size (arguments width, height), made once.
Images& images(const benchmark::State& state)
{
    // unique_ptr lets each size be built lazily and keeps the returned reference stable.
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Images>> made;
    auto& i = made[{state.range(0), state.range(1)}];
    // The first benchmark of a size builds it here, before its timed work starts.
    if (!i) i = std::make_unique<Images>(uint32_t(state.range(0)), uint32_t(state.range(1)));
    return *i;
}

const int32_t kBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

void BM_Filter3x3_IMK(benchmark::State& state)
{
    Images& im = images(state);
    bench::timeWarmed(state,
                      [&] { benchmark::DoNotOptimize(IMK_IP_filter_3x3(im.grey, im.out, kBox, IMK_STRIP_PROCESS)); });
}
void BM_Filter3x3_OpenCV(benchmark::State& state)
{
    Images& im = images(state);
    // The filter is a box: OpenCV's own box filter, not a general kernel.
    cv::Mat out;
    // OpenCV's blur averages over the 3x3 window.
    bench::timeWarmed(state, [&] { cv::blur(im.greyMat, out, cv::Size(3, 3)); });
}

void BM_Rotate90_IMK(benchmark::State& state)
{
    Images& im = images(state);
    bench::timeWarmed(state, [&] { benchmark::DoNotOptimize(IMK_IP_rotate_image(im.grey, im.out, 90)); });
}
void BM_Rotate90_OpenCV(benchmark::State& state)
{
    Images& im = images(state);
    cv::Mat out;
    bench::timeWarmed(state, [&] { cv::rotate(im.greyMat, out, cv::ROTATE_90_CLOCKWISE); });
}

void BM_Scale_IMK(benchmark::State& state)
{
    Images& im = images(state);
    // The third argument holds the factor times ten: 15 gives 1.5, so 1920 x 1080 becomes 2880 x
    // 1620, and 5 gives 960 x 540.
    const double f = state.range(2) / 10.0;
    // The target size is truncated to whole pixels.
    const uint32_t w = uint32_t(im.width * f), h = uint32_t(im.height * f);
    bench::timeWarmed(state, [&] { benchmark::DoNotOptimize(IMK_IP_scale(im.grey, im.out, w, h, IMK_STRIP_PROCESS)); });
}
void BM_Scale_OpenCV(benchmark::State& state)
{
    Images& im = images(state);
    const double f = state.range(2) / 10.0;
    cv::Mat out;
    bench::timeWarmed(state, [&] {
        cv::resize(im.greyMat, out, cv::Size(int(im.width * f), int(im.height * f)), 0, 0, cv::INTER_LINEAR);
    });
}

void BM_Histogram_IMK(benchmark::State& state)
{
    Images& im = images(state);
    // The histogram lives on the stack and is refilled by every call.
    tIMK_Histogram h;
    bench::timeWarmed(state,
                      [&] { benchmark::DoNotOptimize(IMK_IP_histogram_generate(im.hsi, &h, IMK_STRIP_PROCESS)); });
}
void BM_Histogram_OpenCV(benchmark::State& state)
{
    // The same three planes: hue, saturation and intensity counts.
    Images& im = images(state);
    cv::Mat hist;
    // 180 hue bins, then 256 each for the two other planes.
    const int sizes[3] = {180, 256, 256};
    bench::timeWarmed(state, [&] {
        for (int c = 0; c < 3; ++c) {
            // The upper bound is exclusive, so each value from 0 to size - 1 gets its own bin.
            float range[] = {0, float(sizes[c])};
            const float* ranges[] = {range};
            // c picks the plane; hist is overwritten for each of the three.
            cv::calcHist(&im.hsiMat, 1, &c, cv::Mat(), hist, 1, &sizes[c], ranges);
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    using Run = void (*)(benchmark::State&);
    struct Case {
        const char* name;
        Run ours, reference;
        int64_t factor; // scale factor x 10, 0 for none
    };
    // Scale appears twice; only the factor argument tells the two apart.
    const Case cases[] = {{"Filter3x3", BM_Filter3x3_IMK, BM_Filter3x3_OpenCV, 0},
                          {"Rotate90", BM_Rotate90_IMK, BM_Rotate90_OpenCV, 0},
                          {"Scale", BM_Scale_IMK, BM_Scale_OpenCV, 15},
                          {"Scale", BM_Scale_IMK, BM_Scale_OpenCV, 5},
                          {"Histogram", BM_Histogram_IMK, BM_Histogram_OpenCV, 0}};
    // The outer loop is the size, so every case at 1920 x 1080 is registered before any at 4096 x
    // 3072.
    for (const std::vector<int64_t>& size : {std::vector<int64_t>{1920, 1080}, std::vector<int64_t>{4096, 3072}})
        for (const Case& c : cases) {
            std::vector<int64_t> args = size;
            // A factor becomes the third argument, read by range(2).
            if (c.factor) args.push_back(c.factor);
            const std::string ours = std::string("BM_") + c.name + "_IMK",
                              reference = std::string("BM_") + c.name + "_OpenCV";
            benchmark::RegisterBenchmark(ours.c_str(), c.ours)->Args(args)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(reference.c_str(), c.reference)->Args(args)->Unit(benchmark::kMillisecond);
            std::string suffix;
            // The suffix, such as "/1920/1080/15", matches the registered instance names.
            for (int64_t a : args) { // appended piece by piece (GCC 12 warns falsely on "/" + string)
                suffix += "/";
                suffix += std::to_string(a);
            }
            bench::comparePair(ours + suffix, reference + suffix);
        }
    return bench::runWithRatios(argc, argv);
}
