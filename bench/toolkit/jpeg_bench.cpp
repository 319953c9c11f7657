// Baseline JPEG encode and decode of the toolkit beside libjpeg-turbo's
// TurboJPEG API, at the same quality (toolkit factor 32 = reference quality
// 75: the same quantisation tables) and subsampling (4:2:2 colour, grey), at
// 1920x1080 and 4096x3072, in one run. Beside each ratio, what the outputs
// are worth: each encoder's stream size and PSNR against the picture, each
// stream decoded by each decoder.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench_ratios.h"

#include "imk.h"

namespace {

// One picture of the benchmark: its size, whether it has three channels or one, and its samples
// packed row after row with no padding, three bytes per pixel in colour or one in grey.
struct Picture {
    uint32_t width, height;
    bool colour;
    std::vector<uint8_t> bgr; // B, G, R or grey bytes
};

// Fills every sample with a smooth wave plus a little noise, the same for every run because the
// noise generator always starts from 1.
Picture makePicture(uint32_t width, uint32_t height, bool colour)
{
    Picture pic{width, height, colour, {}};
    const unsigned channels = colour ? 3 : 1;
    // Widening to size_t first keeps the product in 64 bits: 4096 x 3072 x 3 gives 37,748,736
    // bytes.
    pic.bgr.resize(size_t{width} * height * channels);
    uint32_t state = 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                // A linear congruential step per sample; its top three bits, 0 to 7, are added
                // below as noise.
                state = state * 1103515245u + 12345u;
                // The offsets 40 and 11 per channel shift the wave so the three colour planes
                // differ; v stays within 28 to 228.
                const double v = 128 + 100 * std::sin((x + 40.0 * c) / 37.0) * std::cos((y + 11.0 * c) / 23.0);
                // With at most 7 added, the largest sample is 235, so the cast to a byte never
                // wraps.
                pic.bgr[(size_t{y} * width + x) * channels + c] = static_cast<uint8_t>(std::lround(v) + (state >> 29));
            }
    return pic;
}

// The picture of the benchmark's size (arguments width, height), made once.
const Picture& picture(const benchmark::State& state, bool colour)
{
    // A std::map does not move its nodes on insertion, so the reference returned below stays valid
    // while later sizes are added.
    static std::map<std::tuple<int64_t, int64_t, bool>, Picture> made;
    auto key = std::make_tuple(state.range(0), state.range(1), colour);
    auto it = made.find(key);
    if (it == made.end())
        it = made.emplace(key, makePicture(uint32_t(state.range(0)), uint32_t(state.range(1)), colour)).first;
    return it->second;
}

// Wraps the picture's own bytes in a toolkit image without copying them, as one strip of every
// line with alignment 1, so its rows match the packed layout of bgr.
uint32_t toolkitSource(const Picture& p)
{
    IMK_InitLibrary();
    IMK_ErrHandlerInstall(nullptr);
    const uint32_t h = IMK_image_create();
    IMK_image_set_parameter(h, IMK_PARAM_WIDTH, p.width);
    IMK_image_set_parameter(h, IMK_PARAM_HEIGHT, p.height);
    IMK_image_set_parameter(h, IMK_PARAM_ALIGNMENT, 1);
    IMK_image_set_parameter(h, IMK_PARAM_FORMAT, p.colour ? IMK_BGR24 : IMK_Y8);
    IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, p.height);
    // The image now points into the Picture's vector, which must outlive it.
    IMK_image_set_ptr(h, IMK_PTR_DATA, const_cast<uint8_t*>(p.bgr.data()));
    IMK_image_set_flags(h, IMK_FLAG_LOCKED, 1);
    return h;
}

void releaseSource(uint32_t h)
{
    // The pointer borrowed from the Picture is cleared before the image is destroyed.
    IMK_image_set_ptr(h, IMK_PTR_DATA, nullptr);
    IMK_image_destroy(h);
}

void ToolkitEncode(benchmark::State& state, bool colour)
{
    const Picture& p = picture(state, colour);
    const uint32_t src = toolkitSource(p);
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 2); // the JPEG image owns its buffer
    const uint32_t j = IMK_JPEG_image_create();
    IMK_JPEG_set_Quality_factor(j, 32);
    // Only the compression is timed; the source and the JPEG image are made once outside the timed
    // work.
    bench::timeWarmed(state, [&] {
        if (IMK_JPEG_compress(src, j, IMK_STRIP_PROCESS) != 0) state.SkipWithError("compress failed");
    });
    // The stream length after the last compression, shown beside the timing.
    state.counters["bytes"] = IMK_image_get_parameter(j, IMK_PARAM_JPEG_LENGTH);
    // Items are pixels, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * int64_t{p.width} * p.height);
    IMK_image_destroy(j);
    releaseSource(src);
}

void ToolkitDecode(benchmark::State& state, bool colour)
{
    const Picture& p = picture(state, colour);
    const uint32_t src = toolkitSource(p);
    IMK_image_set_flags(src, IMK_FLAG_LOCKED, 2);
    const uint32_t j = IMK_JPEG_image_create();
    IMK_JPEG_set_Quality_factor(j, 32);
    // One compression before timing gives the stream that every timed iteration decodes.
    IMK_JPEG_compress(src, j, IMK_STRIP_PROCESS);
    const uint32_t d = IMK_image_create();
    bench::timeWarmed(state, [&] {
        // The output format is set again before every decode, so each decode is asked for the
        // picture's layout.
        IMK_image_set_parameter(d, IMK_PARAM_FORMAT, colour ? IMK_BGR24 : IMK_Y8);
        if (IMK_JPEG_decompress(j, d, IMK_STRIP_PROCESS) != 0) state.SkipWithError("decompress failed");
    });
    state.SetItemsProcessed(state.iterations() * int64_t{p.width} * p.height);
    IMK_image_destroy(d);
    IMK_image_destroy(j);
    releaseSource(src);
}

// The reference's compression at quality 75, 4:2:2 colour or grey.
int turboCompress(tjhandle h, const Picture& p, unsigned char*& buffer, unsigned long& size)
{
    // A pitch of 0 tells TurboJPEG the rows are packed, width times pixel size; with buffer null
    // and size 0 it allocates the output, and later calls reuse or grow that same buffer.
    return tjCompress2(h, p.bgr.data(), p.width, 0, p.height, p.colour ? TJPF_BGR : TJPF_GRAY, &buffer, &size,
                       p.colour ? TJSAMP_422 : TJSAMP_GRAY, 75, 0);
}

void TurboEncode(benchmark::State& state, bool colour)
{
    const Picture& p = picture(state, colour);
    tjhandle h = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The one buffer is carried across iterations and freed once after timing.
    bench::timeWarmed(state, [&] { turboCompress(h, p, buffer, size); });
    state.counters["bytes"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations() * int64_t{p.width} * p.height);
    tjFree(buffer);
    tjDestroy(h);
}

void TurboDecode(benchmark::State& state, bool colour)
{
    const Picture& p = picture(state, colour);
    tjhandle c = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    turboCompress(c, p, buffer, size);
    tjhandle d = tjInitDecompress();
    // Sized to the picture's packed bytes, which is what pitch 0 makes tjDecompress2 write.
    std::vector<uint8_t> out(p.bgr.size());
    bench::timeWarmed(state, [&] {
        tjDecompress2(d, buffer, size, out.data(), p.width, 0, p.height, colour ? TJPF_BGR : TJPF_GRAY, 0);
    });
    state.SetItemsProcessed(state.iterations() * int64_t{p.width} * p.height);
    tjFree(buffer);
    tjDestroy(c);
    tjDestroy(d);
}

// ---- what the outputs are worth: stream size and PSNR ---------------------

double Psnr(const Picture& p, const uint8_t* decoded, size_t stride)
{
    // The picture is packed, but the decoded image may have a wider stride, so the two are indexed
    // separately.
    const size_t row = size_t{p.width} * (p.colour ? 3 : 1);
    double squares = 0;
    for (uint32_t y = 0; y < p.height; ++y)
        for (size_t i = 0; i < row; ++i) {
            const double d = double(decoded[y * stride + i]) - double(p.bgr[y * row + i]);
            squares += d * d;
        }
    // The mean is over every sample, so colour counts three per pixel.
    const double mse = squares / (double(row) * p.height);
    // Identical images would give a zero mse and an infinite ratio, so 99 dB stands in for that
    // case. With an mse of 6.5: 10 x log10(65025 / 6.5) gives about 40.0 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The toolkit's decoding of a JPEG image, against the picture.
double ToolkitPsnr(const Picture& p, uint32_t j)
{
    const uint32_t d = IMK_image_create();
    IMK_image_set_parameter(d, IMK_PARAM_FORMAT, p.colour ? IMK_BGR24 : IMK_Y8);
    // -1 marks a failed decode, the same value Worth starts with.
    double psnr = -1;
    if (IMK_JPEG_decompress(j, d, IMK_STRIP_PROCESS) == 0)
        psnr = Psnr(p, static_cast<const uint8_t*>(IMK_image_get_ptr(d, IMK_PTR_DATA)),
                    IMK_image_get_parameter(d, IMK_PARAM_BYTES_PER_LINE));
    IMK_image_destroy(d);
    return psnr;
}

// TurboJPEG's decoding of a JFIF stream, against the picture.
double TurboPsnr(const Picture& p, const uint8_t* stream, unsigned long size)
{
    tjhandle d = tjInitDecompress();
    std::vector<uint8_t> out(p.bgr.size());
    const int failed =
        tjDecompress2(d, stream, size, out.data(), p.width, 0, p.height, p.colour ? TJPF_BGR : TJPF_GRAY, 0);
    tjDestroy(d);
    // The output is packed, so its stride is the picture's row bytes.
    return failed != 0 ? -1 : Psnr(p, out.data(), size_t{p.width} * (p.colour ? 3 : 1));
}

// The two stream sizes and the four PSNRs of one picture; each name reads stream, then decoder, so
// oursByRef is the toolkit's stream decoded by TurboJPEG.
struct Worth {
    unsigned long oursBytes = 0, refBytes = 0;
    double oursByRef = -1, oursByOurs = -1, refByRef = -1, refByOurs = -1; // stream by decoder, dB
};

// Both encoders' streams of the picture, each decoded by both decoders.
Worth Measure(const Picture& p)
{
    Worth w;
    const uint32_t src = toolkitSource(p);
    const uint32_t j = IMK_JPEG_image_create();
    IMK_JPEG_set_Quality_factor(j, 32);
    if (IMK_JPEG_compress(src, j, IMK_STRIP_PROCESS) == 0) {
        // Room for the reported stream length plus 1024 bytes more; the count actually written is
        // what gets used.
        std::vector<uint8_t> stream(IMK_image_get_parameter(j, IMK_PARAM_JPEG_LENGTH) + 1024);
        uint32_t count = 0;
        IMK_JPEG_buffer_write(j, stream.data(), &count);
        w.oursBytes = count;
        w.oursByRef = TurboPsnr(p, stream.data(), count);
        // The toolkit decodes its own JPEG image directly, not the bytes just written out.
        w.oursByOurs = ToolkitPsnr(p, j);
    }
    tjhandle c = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (turboCompress(c, p, buffer, size) == 0) {
        w.refBytes = size;
        w.refByRef = TurboPsnr(p, buffer, size);
        const uint32_t r = IMK_JPEG_image_create();
        // The reference stream is read into a fresh toolkit JPEG image, so the toolkit can decode
        // it.
        if (IMK_JPEG_buffer_read(r, buffer, uint32_t(size)) == 0) w.refByOurs = ToolkitPsnr(p, r);
        IMK_image_destroy(r);
    }
    tjFree(buffer);
    tjDestroy(c);
    IMK_image_destroy(j);
    releaseSource(src);
    return w;
}

// The encode note compares both streams as decoded by the reference; the decode note gives the
// reference stream through both decoders, then the toolkit's stream through both.
std::string Note(const Worth& w, bool encode)
{
    // snprintf cuts the text to 199 characters if it runs longer.
    char text[200];
    if (encode)
        std::snprintf(text, sizeof text, "ours %lu B %.1f dB, reference %lu B %.1f dB (each decoded by the reference)",
                      w.oursBytes, w.oursByRef, w.refBytes, w.refByRef);
    else
        std::snprintf(text, sizeof text, "reference's stream: ours %.1f dB, reference %.1f dB; ours: %.1f, %.1f dB",
                      w.refByOurs, w.refByRef, w.oursByOurs, w.oursByRef);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::vector<int64_t>> sizes = {{1920, 1080}, {4096, 3072}};
    struct Case {
        const char* ours;
        void (*run)(benchmark::State&, bool);
        const char* reference;
        void (*runReference)(benchmark::State&, bool);
    };
    // Each case pairs a toolkit benchmark with its TurboJPEG counterpart.
    const Case cases[] = {{"ToolkitEncode", ToolkitEncode, "TurboEncode", TurboEncode},
                          {"ToolkitDecode", ToolkitDecode, "TurboDecode", TurboDecode}};
    // Colour comes first, then grey, each with encode then decode at both sizes: 8 pairs, 16
    // benchmarks.
    for (bool colour : {true, false})
        for (const Case& c : cases)
            for (const std::vector<int64_t>& size : sizes) {
                // The quality measurement runs once for each pair while benchmarks are registered,
                // before any of them runs, on a picture made here rather than the cached one.
                const Picture p = makePicture(uint32_t(size[0]), uint32_t(size[1]), colour);
                // Comparing the function pointer picks the note's wording for encode pairs.
                const std::string note = Note(Measure(p), c.run == ToolkitEncode);
                const std::string kind = colour ? "_colour422" : "_grey";
                // For example "ToolkitEncode_colour422" and "TurboEncode_colour422".
                const std::string ours = c.ours + kind, reference = c.reference + kind;
                // The two arguments become range(0) and range(1), the width and height that
                // picture() reads.
                benchmark::RegisterBenchmark(ours.c_str(), c.run, colour)->Args(size)->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(reference.c_str(), c.runReference, colour)
                    ->Args(size)
                    ->Unit(benchmark::kMillisecond);
                std::string args = "/"; // appended piece by piece (GCC 12 warns falsely on "/" + string)
                args += std::to_string(size[0]) + "/";
                args += std::to_string(size[1]);
                // The names with "/1920/1080" appended match the names Google Benchmark gives the
                // registered instances, so the pair can be found in the results.
                bench::comparePair(ours + args, reference + args, false, note);
            }
    return bench::runWithRatios(argc, argv);
}
