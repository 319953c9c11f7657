// 1920 x 1080 image processing of the toolkit side by side with OpenCV: the
// 3x3 filter, 90-degree rotation, bilinear scaling by 1.5 and 0.5, and the
// histogram. Each toolkit case handles the whole image in one strip; OpenCV
// runs on one thread, as the toolkit does.
#include "imk.h"
#include "toolkit_images.h"
#include "bench_ratios.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Images {
    uint32_t grey = 0, hsi = 0, out = 0;
    cv::Mat greyMat, hsiMat;
    Images()
    {
        cv::setNumThreads(1); // the toolkit runs on the caller's thread
        IMK_InitLibrary();
        IMK_ErrHandlerInstall(nullptr);
        std::mt19937 rng(7);
        grey = make(IMK_Y8);
        hsi = make(IMK_HSI);
        out = IMK_image_create();
        auto* g = static_cast<uint8_t*>(IMK_image_get_ptr(grey, IMK_PTR_DATA));
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) g[i] = uint8_t(rng());
        auto* h = static_cast<uint8_t*>(IMK_image_get_ptr(hsi, IMK_PTR_DATA));
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
            uint16_t hue = uint16_t(rng() % 360);
            std::memcpy(h + 4 * i, &hue, 2);
            h[4 * i + 2] = uint8_t(rng());
            h[4 * i + 3] = uint8_t(rng());
        }
        greyMat = cv::Mat(kHeight, kWidth, CV_8UC1, g).clone();
        hsiMat = cv::Mat(kHeight, kWidth, CV_8UC3);
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
            hsiMat.data[3 * i] = uint8_t(h[4 * i] % 180);
            hsiMat.data[3 * i + 1] = h[4 * i + 2];
            hsiMat.data[3 * i + 2] = h[4 * i + 3];
        }
    }
    static uint32_t make(uint16_t format) { return benchWholeFrame(format, kWidth, kHeight, 1); }
};

Images& images()
{
    static Images i;
    return i;
}

const int32_t kBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

void BM_Filter3x3_IMK(benchmark::State& state)
{
    Images& im = images();
    for (auto _ : state) benchmark::DoNotOptimize(IMK_IP_filter_3x3(im.grey, im.out, kBox, IMK_STRIP_PROCESS));
}
void BM_Filter3x3_OpenCV(benchmark::State& state)
{
    Images& im = images();
    cv::Mat kernel = cv::Mat::ones(3, 3, CV_32F) / 9.0f, out;
    for (auto _ : state) cv::filter2D(im.greyMat, out, -1, kernel);
}

void BM_Rotate90_IMK(benchmark::State& state)
{
    Images& im = images();
    for (auto _ : state) benchmark::DoNotOptimize(IMK_IP_rotate_image(im.grey, im.out, 90));
}
void BM_Rotate90_OpenCV(benchmark::State& state)
{
    Images& im = images();
    cv::Mat out;
    for (auto _ : state) cv::rotate(im.greyMat, out, cv::ROTATE_90_CLOCKWISE);
}

void BM_Scale_IMK(benchmark::State& state)
{
    Images& im = images();
    const double f = state.range(0) / 10.0;
    const uint32_t w = uint32_t(kWidth * f), h = uint32_t(kHeight * f);
    for (auto _ : state) benchmark::DoNotOptimize(IMK_IP_scale(im.grey, im.out, w, h, IMK_STRIP_PROCESS));
}
void BM_Scale_OpenCV(benchmark::State& state)
{
    Images& im = images();
    const double f = state.range(0) / 10.0;
    cv::Mat out;
    for (auto _ : state)
        cv::resize(im.greyMat, out, cv::Size(int(kWidth * f), int(kHeight * f)), 0, 0, cv::INTER_LINEAR);
}

void BM_Histogram_IMK(benchmark::State& state)
{
    Images& im = images();
    tIMK_Histogram h;
    for (auto _ : state) benchmark::DoNotOptimize(IMK_IP_histogram_generate(im.hsi, &h, IMK_STRIP_PROCESS));
}
void BM_Histogram_OpenCV(benchmark::State& state)
{
    // The same three planes: hue, saturation and intensity counts.
    Images& im = images();
    cv::Mat hist;
    const int sizes[3] = {180, 256, 256};
    for (auto _ : state)
        for (int c = 0; c < 3; ++c) {
            float range[] = {0, float(sizes[c])};
            const float* ranges[] = {range};
            cv::calcHist(&im.hsiMat, 1, &c, cv::Mat(), hist, 1, &sizes[c], ranges);
        }
}

} // namespace

BENCHMARK(BM_Filter3x3_IMK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter3x3_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90_IMK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale_IMK)->Arg(15)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale_OpenCV)->Arg(15)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram_IMK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram_OpenCV)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    for (const char* name : {"Filter3x3", "Rotate90", "Scale/15", "Scale/5", "Histogram"}) {
        std::string n = name, slash = n.find('/') == std::string::npos ? "" : n.substr(n.find('/'));
        n = n.substr(0, n.find('/'));
        bench::comparePair("BM_" + n + "_IMK" + slash, "BM_" + n + "_OpenCV" + slash);
    }
    return bench::runWithRatios(argc, argv);
}
