// 4K RGB24 TIFF files: the toolkit's writer and reader side by side with
// libtiff: libtiff writes the same uncompressed frame as one strip, and reads
// every strip of the file the toolkit wrote.
#include "imk.h"
#include "toolkit_images.h"
#include "bench_ratios.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#if IMK_BENCH_LIBTIFF
#include <tiffio.h>
#endif

namespace {

// At 3 bytes a pixel a frame is 3840 x 3 x 2160 = 24,883,200 bytes, the count each benchmark adds
// per iteration to its bytes processed.
constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;

// The process id keeps the files of runs at the same time apart; the name is appended as given, so
// "_imk_w.tif" gives a path ending in that pid followed by "_imk_w.tif".
std::string benchPath(const char* name) { return "/tmp/imk_files_bench_" + std::to_string(getpid()) + name; }

// A whole-frame RGB24 image of random pixels, lines without padding.
uint32_t frame()
{
    // Every benchmark here calls frame(), so the library set-up and the silent error handler come
    // before each one's first image.
    IMK_InitLibrary();
    IMK_ErrHandlerInstall(benchSilentHandler);
    return benchRandomFrame(IMK_RGB24, kWidth, kHeight, 1);
}

void ToolkitWrite(benchmark::State& state)
{
    uint32_t image = frame();
    std::string path = benchPath("_imk_w.tif");
    // The name is set once, outside the timing, so each timed write replaces the same file.
    IMK_image_set_outfilename(image, path.c_str());
    bench::timeWarmed(state, [&] {
        if (IMK_write_TIFF_file(image, IMK_STRIP_PROCESS) != 0) state.SkipWithError("write failed");
    });
    // The cast makes the product 64-bit from the first multiplication, so many iterations of a
    // 24,883,200-byte frame cannot overflow.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 3 * kHeight);
    // This clears every toolkit image, the read-back handle included, and only after the timing.
    IMK_image_destroy(IMK_ALL_IMAGES);
    unlink(path.c_str());
}

void ToolkitRead(benchmark::State& state)
{
    uint32_t image = frame();
    std::string path = benchPath("_imk_r.tif");
    IMK_image_set_outfilename(image, path.c_str());
    // The file to read is written once before timing, by the toolkit, and the same kind of file is
    // what LibtiffRead reads.
    IMK_write_TIFF_file(image, IMK_STRIP_PROCESS);
    // A second image takes the read, so the frame that was written is not the read's target.
    uint32_t back = IMK_image_create();
    IMK_image_set_infilename(back, path.c_str());
    bench::timeWarmed(state, [&] {
        if (IMK_read_TIFF_file(back, IMK_STRIP_PROCESS) != 0) state.SkipWithError("read failed");
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 3 * kHeight);
    IMK_image_destroy(IMK_ALL_IMAGES);
    unlink(path.c_str());
}

BENCHMARK(ToolkitWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(ToolkitRead)->Unit(benchmark::kMillisecond);

#if IMK_BENCH_LIBTIFF
void libtiffWrite(const std::string& path, const uint8_t* pixels)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // One strip holds all 2160 rows, so the whole unpadded frame goes out in a single
    // encoded-strip call.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(pixels), tmsize_t(kWidth) * 3 * kHeight);
    TIFFClose(tif);
}

void LibtiffWrite(benchmark::State& state)
{
    uint32_t image = frame();
    // Pointing libtiff at the toolkit image's own pixels makes both writers write the same bytes.
    auto* pixels = static_cast<uint8_t*>(IMK_image_get_ptr(image, IMK_PTR_DATA));
    std::string path = benchPath("_tiff_w.tif");
    bench::timeWarmed(state, [&] { libtiffWrite(path, pixels); });
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 3 * kHeight);
    IMK_image_destroy(IMK_ALL_IMAGES);
    unlink(path.c_str());
}

// libtiff reading the file the toolkit wrote, every strip of it, into one
// frame buffer.
void LibtiffRead(benchmark::State& state)
{
    uint32_t image = frame();
    std::string path = benchPath("_tiff_r.tif");
    IMK_image_set_outfilename(image, path.c_str());
    IMK_write_TIFF_file(image, IMK_STRIP_PROCESS);
    TIFFSetWarningHandler(nullptr);
    std::vector<uint8_t> pixels(size_t(kWidth) * 3 * kHeight);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (tif == nullptr) {
            state.SkipWithError("libtiff open failed");
            break;
        }
        size_t at = 0;
        // The strip count is taken from the file, so the loop follows whatever strip layout the
        // toolkit chose, placing each strip after the bytes already read.
        for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip) {
            tmsize_t got = TIFFReadEncodedStrip(tif, strip, pixels.data() + at, tmsize_t(pixels.size() - at));
            if (got < 0) {
                state.SkipWithError("libtiff read failed");
                break;
            }
            at += size_t(got);
        }
        TIFFClose(tif);
        // Reading stops at the buffer's end, so anything but exactly 24,883,200 bytes is reported.
        if (at != pixels.size()) state.SkipWithError("libtiff read short");
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 3 * kHeight);
    IMK_image_destroy(IMK_ALL_IMAGES);
    unlink(path.c_str());
}

BENCHMARK(LibtiffWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(LibtiffRead)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv)
{
    bench::comparePair("ToolkitWrite", "LibtiffWrite");
    bench::comparePair("ToolkitRead", "LibtiffRead");
    return bench::runWithRatios(argc, argv);
}
