// Histograms of HSI images (hue, saturation and intensity counts) with clear,
// copy, smoothing and a match score, and the average levels of Y8 and HSI
// images. Sums run in 64 bits and across the strips of a walk, so a walk in
// strips gives the values of one whole-image call.
#include "barrier.h"
#include "proc_frame.h"

#include <cstdlib>
#include <cstring>

namespace imk::proc {
namespace {

constexpr const char* kGenerate = "IMK_IP_histogram_generate";
constexpr const char* kAverages = "IMK_IP_generate_averages";
// Hue bins cover values 0 to 359; pixels with a larger hue add nothing to the hue counts.
constexpr uint32_t kHueBins = 360;

struct HsiPixel {
    uint16_t hue;
    uint8_t saturation, intensity;
};

// Reads pixel x of an HSI line, four bytes per pixel: a 16-bit hue copied in host byte order
// (memcpy avoids an unaligned read), then the saturation byte, then the intensity byte.
inline HsiPixel hsiAt(const uint8_t* line, uint32_t x)
{
    HsiPixel p;
    std::memcpy(&p.hue, line + 4 * size_t(x), 2);
    p.saturation = line[4 * size_t(x) + 2];
    p.intensity = line[4 * size_t(x) + 3];
    return p;
}

// Strip-walk state shared by every IMK_IP_histogram_generate call; across a walk of several
// strips, counts keep adding into the same histogram.
StripWalk gHistogramWalk;

// Adds this strip's pixels to the counts already in h, then recounts the three totals from the
// full bin arrays, so after each strip the totals cover every strip counted since the histogram
// was cleared.
uint32_t histogramStrip(uint32_t image, tIMK_Histogram* h)
{
    tIMK_Image* img = record(image);
    if (!img->data) return fail("IMK_IP_histogram_generate_1_strip", IMK_ERR_CORRUPT_IMAGE, "No image data");
    for (uint32_t y = 0; y < img->lines_in_strip; ++y) {
        const uint8_t* line = lineOf(img, y);
        for (uint32_t x = 0; x < img->width; ++x) {
            HsiPixel p = hsiAt(line, x);
            if (p.hue < kHueBins) ++h->hue[p.hue]; // hues without a bin are not counted
            // Saturation and intensity are counted for every pixel, so a hue of 360 or more leaves
            // hue_total below the other two totals.
            ++h->saturation[p.saturation];
            ++h->intensity[p.intensity];
        }
    }
    uint32_t totals[3] = {0, 0, 0};
    for (uint32_t i = 0; i < kHueBins; ++i) totals[0] += h->hue[i];
    for (uint32_t i = 0; i < 256; ++i) totals[1] += h->saturation[i], totals[2] += h->intensity[i];
    h->hue_total = totals[0];
    h->saturation_total = totals[1];
    h->intensity_total = totals[2];
    return 0;
}

// The plane's bins and their count (1 hue, 2 saturation, 3 intensity).
uint32_t* planeOf(tIMK_Histogram* h, int32_t plane, uint32_t& bins, uint32_t& total)
{
    // For planes other than 1 to 3, null is returned and bins and total keep whatever the caller
    // passed in.
    switch (plane) {
    case 1:
        bins = kHueBins, total = h->hue_total;
        return h->hue;
    case 2:
        bins = 256, total = h->saturation_total;
        return h->saturation;
    case 3:
        bins = 256, total = h->intensity_total;
        return h->intensity;
    default:
        return nullptr;
    }
}

// Smooths with weights 1, 2, 1, divides by 4 and rounds down, summing in 64 bits; the first and
// last bins are copied unchanged. Example: neighbours 4, 8, 4 give (4 + 16 + 4) >> 2 = 6. Needs at
// least 2 bins and separate in and out arrays.
void smoothPlane(const uint32_t* in, uint32_t* out, uint32_t bins)
{
    out[0] = in[0];
    out[bins - 1] = in[bins - 1];
    for (uint32_t i = 1; i + 1 < bins; ++i) out[i] = uint32_t((uint64_t(in[i - 1]) + 2ull * in[i] + in[i + 1]) >> 2);
}

// Average walk: raw sums over every pixel seen so far in the walk.
struct AverageState {
    StripWalk walk;
    // n counts pixels and sum[0..2] hold per-channel sums (Y8 uses only sum[0]); sumSquares and
    // the minimum and maximum are filled only for Y8.
    uint64_t n = 0, sum[3] = {0, 0, 0}, sumSquares = 0;
    // The minimum starts at 65535 so the first Y8 pixel replaces it.
    uint32_t minimum = 65535, maximum = 0;
} gAverages;

// Restores the empty sums; the walk member is left as it is.
void resetAverages()
{
    gAverages.n = 0;
    gAverages.sum[0] = gAverages.sum[1] = gAverages.sum[2] = 0;
    gAverages.sumSquares = 0;
    gAverages.minimum = 65535;
    gAverages.maximum = 0;
}

// Each line is summed into local 64-bit counters whose minimum and maximum start from the running
// values. The results are folded into gAverages once per line.
void accumulateY8(const tIMK_Image* img)
{
    AverageState& s = gAverages;
    for (uint32_t y = 0; y < img->lines_in_strip; ++y) {
        const uint8_t* line = lineOf(img, y);
        uint64_t sum = 0, squares = 0;
        uint32_t lo = s.minimum, hi = s.maximum;
        for (uint32_t x = 0; x < img->width; ++x) {
            uint32_t p = line[x];
            sum += p;
            squares += p * p;
            lo = p < lo ? p : lo;
            hi = p > hi ? p : hi;
        }
        s.sum[0] += sum, s.sumSquares += squares, s.minimum = lo, s.maximum = hi;
    }
    // n grows by width times lines_in_strip, matching the pixels just added.
    s.n += uint64_t(img->width) * img->lines_in_strip;
}

// Word 0: (mean x 10) << 16 | maximum << 8 | minimum; word 1: 100 x the
// variance about the mean rounded down to a tenth; word 2: the pixel count.
void writeY8Averages(tIMK_Average* out)
{
    const AverageState& s = gAverages;
    // With no pixels seen, the output keeps what it held, which the walk's preparation set to
    // zero.
    if (s.n == 0) return;
    // Example: pixels 10 and 13 give sum 23, n 2, m10 115 and mean 11.5. The squares become 269 -
    // 2 x 11.5 x 23 + 2 x 132.25 = 4.5, so word 1 is 100 x 4.5 / 2 = 225 and word 0 is (115 << 16)
    // + (13 << 8) + 10.
    uint64_t m10 = s.sum[0] * 10 / s.n;
    double mean = double(m10) / 10.0;
    // Expands the sum of (p - mean)^2 as sumSquares - 2 x mean x sum + n x mean^2, using the mean
    // already rounded down to a tenth.
    double squares = double(s.sumSquares) - 2.0 * mean * double(s.sum[0]) + double(s.n) * mean * mean;
    double variance = 100.0 * squares / double(s.n);
    out->word[0] = uint32_t((m10 << 16) + (uint64_t(s.maximum) << 8) + s.minimum);
    // A result of zero or below is written as 0.
    out->word[1] = variance > 0 ? uint32_t(variance) : 0;
    out->word[2] = uint32_t(s.n);
}

// Adds hue, saturation and intensity to sum[0], sum[1] and sum[2]; the Y8-only fields stay
// untouched.
void accumulateHSI(const tIMK_Image* img)
{
    for (uint32_t y = 0; y < img->lines_in_strip; ++y) {
        const uint8_t* line = lineOf(img, y);
        for (uint32_t x = 0; x < img->width; ++x) {
            HsiPixel p = hsiAt(line, x);
            gAverages.sum[0] += p.hue, gAverages.sum[1] += p.saturation, gAverages.sum[2] += p.intensity;
        }
    }
    gAverages.n += uint64_t(img->width) * img->lines_in_strip;
}

void writeHSIAverages(tIMK_Average* out)
{
    if (gAverages.n == 0) return;
    // Each word is that channel's mean, rounded down by integer division.
    for (int i = 0; i < 3; ++i) out->word[i] = uint32_t(gAverages.sum[i] / gAverages.n);
}

// Accumulates the strip, then rewrites the whole output, so after any strip out holds the averages
// of every pixel seen so far in the walk. Any format other than Y8 takes the HSI path; the public
// call admits only these two formats.
uint32_t averagesStrip(uint32_t image, tIMK_Average* out)
{
    tIMK_Image* img = record(image);
    if (!img->data) return fail("IMK_IP_generate_averages_1_strip", IMK_ERR_CORRUPT_IMAGE, "No image data");
    if (img->format == IMK_Y8) {
        accumulateY8(img);
        writeY8Averages(out);
    } else {
        accumulateHSI(img);
        writeHSIAverages(out);
    }
    return 0;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

// Zeroes every bin and total; the histogram walk's preparation calls this.
IMK_API uint32_t IMK_IP_histogram_clear(tIMK_Histogram* histogram)
{
    return imk::Guarded("IMK_IP_histogram_clear", [&]() -> uint32_t {
        if (!histogram)
            return imk::fail("IMK_IP_histogram_clear", IMK_ERR_BAD_PARAMETER, "Histogram structure is NULL");
        std::memset(histogram, 0, sizeof *histogram);
        return 0;
    });
}

IMK_API uint32_t IMK_IP_histogram_copy(const tIMK_Histogram* source, tIMK_Histogram* destination)
{
    return imk::Guarded("IMK_IP_histogram_copy", [&]() -> uint32_t {
        if (!source || !destination)
            return imk::fail("IMK_IP_histogram_copy", IMK_ERR_BAD_PARAMETER, "Histogram structure is NULL");
        // memmove gives a correct result even when source and destination are the same structure.
        std::memmove(destination, source, sizeof *destination);
        return 0;
    });
}

// Checks run in order: the image, the histogram pointer, an empty strip (which returns 0 and
// leaves the histogram untouched), then the HSI format.
IMK_API uint32_t IMK_IP_histogram_generate(uint32_t image, tIMK_Histogram* histogram, uint16_t mode)
{
    return guardWalk("IMK_IP_histogram_generate", gHistogramWalk, noReset, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(image, kGenerate, "Corrupt image");
        if (rc != 0) return rc;
        if (!histogram) return imk::fail(kGenerate, IMK_ERR_BAD_PARAMETER, "Histogram structure is NULL");
        tIMK_Image* img = imk::record(image);
        if (img->lines_in_strip == 0) return 0;
        if (img->format != IMK_HSI) return imk::fail(kGenerate, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        // The preparation clears the histogram, so counts from an earlier walk are not carried
        // into this one.
        auto prepare = [&] { return IMK_IP_histogram_clear(histogram); };
        auto step = [&](const StripPos&) { return histogramStrip(image, histogram); };
        return walkStrips(gHistogramWalk, image, 0, mode, prepare, step, noReset);
    });
}

// Only order 900 is accepted. Each plane is smoothed from the untouched input into a zeroed copy,
// which then replaces the whole structure, so every field that smoothPlane does not fill, the
// totals included, comes back as zero.
IMK_API uint32_t IMK_IP_histogram_filter(tIMK_Histogram* histogram, int32_t order)
{
    return imk::Guarded("IMK_IP_histogram_filter", [&]() -> uint32_t {
        const char* name = "IMK_IP_histogram_filter";
        if (!histogram) return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Histogram structure(s) is NULL");
        if (order != 900) return imk::fail(name, IMK_ERR_NOT_SUPPORTED, "Only 0th order currently supported");
        tIMK_Histogram work;
        std::memset(&work, 0, sizeof work);
        smoothPlane(histogram->hue, work.hue, 360);
        smoothPlane(histogram->saturation, work.saturation, 256);
        smoothPlane(histogram->intensity, work.intensity, 256);
        *histogram = work;
        return 0;
    });
}

// Scores the similarity of one plane from 0 to 100. spread is the sum of |a_i - mean|, where mean
// is a's total divided by the bin count and rounded down; diff is the sum of |a_i - b_i|. Example:
// spread 200 and diff 50 give 100 - 5000 / 200 = 75.
IMK_API uint32_t IMK_IP_histogram_match(tIMK_Histogram* a, tIMK_Histogram* b, int32_t plane, uint32_t* result)
{
    return imk::Guarded("IMK_IP_histogram_match", [&]() -> uint32_t {
        const char* name = "IMK_IP_histogram_match";
        if (!a || !b) return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Histogram structure(s) is NULL");
        uint32_t bins = 0, total = 0, unused = 0;
        const uint32_t* ca = planeOf(a, plane, bins, total);
        // b's total is not used; both histograms share the plane's bin count.
        const uint32_t* cb = planeOf(b, plane, bins, unused);
        // An unknown plane leaves ca null and is refused before the result pointer is checked.
        if (!ca) return imk::fail(name, IMK_ERR_BAD_PARAMETER | 1, "Only planes 1,2 and 3 are acceptable");
        if (!result) return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Result pointer is NULL");
        uint64_t mean = total / bins;
        uint64_t spread = 0, diff = 0;
        for (uint32_t i = 0; i < bins; ++i) {
            spread += ca[i] > mean ? ca[i] - mean : mean - ca[i];
            diff += ca[i] > cb[i] ? ca[i] - cb[i] : cb[i] - ca[i];
        }
        // A flat plane a (spread 0), or a diff of at least spread, scores 0; identical planes
        // score 100.
        if (spread != 0 && diff < spread) {
            *result = uint32_t(100 - (diff * 100) / spread);
            return 0;
        }
        *result = 0;
        return 0;
    });
}

IMK_API uint32_t IMK_IP_generate_averages(uint32_t image, tIMK_Average* averages, uint16_t mode)
{
    // Unlike the histogram walk, this walk hands resetAverages as its reset, because the running
    // sums live in gAverages rather than in the caller's structure.
    return guardWalk("IMK_IP_generate_averages", gAverages.walk, resetAverages, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(image, kAverages, "Corrupt image");
        if (rc != 0) return rc;
        if (!averages) return imk::fail(kAverages, IMK_ERR_BAD_PARAMETER, "tIMK_Average structure pointer is NULL");
        tIMK_Image* img = imk::record(image);
        // An empty strip returns 0 and changes neither the sums nor the output.
        if (img->lines_in_strip == 0) return 0;
        if (img->format != IMK_HSI && img->format != IMK_Y8)
            return imk::fail(kAverages, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        auto prepare = [&]() -> uint32_t {
            averages->word[0] = averages->word[1] = averages->word[2] = 0;
            return 0;
        };
        auto step = [&](const StripPos&) { return averagesStrip(image, averages); };
        return walkStrips(gAverages.walk, image, 0, mode, prepare, step, resetAverages);
    });
}
