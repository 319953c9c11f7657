// Bilinear scaling of Y8 and RGB24 images in 13-bit fixed point, one strip of
// source lines at a time. Output line j samples source position j x ys; it is
// delivered by the first strip that holds the source lines it needs (its
// line, and the line below when it falls between two), the last source line
// of each strip being carried, horizontally scaled, into the next call.
#include "barrier.h"
#include "proc_frame.h"
#include "convert/strip_kernels.h"

#if IMK_WIDE_LOOPS
#include <immintrin.h>
#endif

#include <cstring>
#include <new>
#include <vector>

namespace imk::proc {
namespace {

constexpr const char* kName = "IMK_IP_scale";
constexpr const char* kStripName = "IMK_IP_scale_1_strip";
constexpr const char* kNoMemory = "Malloc fail - no memory?";
constexpr uint32_t kOne = 8192; // one source pixel or line in 13-bit fixed point

// (((256 - f) x a) >> 8) + ((f x b) >> 8): each term rounded down on its own,
// exactly as the weight table of the fixed-point scaler gives it.
inline uint8_t blend(uint32_t a, uint32_t b, uint32_t f) { return uint8_t((((256 - f) * a) >> 8) + ((f * b) >> 8)); }

struct ScaleState {
    StripWalk walk;
    uint32_t newWidth = 0, newHeight = 0;
    uint32_t xs = 0, ys = 0;
    uint32_t delivered = 0;      // output lines delivered (D)
    std::vector<uint32_t> left;  // per output sample: byte offset of the left sample
    std::vector<uint32_t> right; // ... of the right sample (the last pixel repeats)
    std::vector<uint8_t> weight; // ... horizontal weight f
    uint32_t wholeStep = 0;      // source pixels per output pixel when a whole number, else 0
    Memory carried;              // last source line of the previous strip, scaled
    Memory scratch;              // the strip's scaled lines, kept between strips and calls
    size_t scratchBytes = 0;
} gScale;

// The scratch of `bytes` or more, replaced when short or four times too large.
uint8_t* scratchOf(size_t bytes)
{
    if (gScale.scratch && gScale.scratchBytes >= bytes && gScale.scratchBytes / 4 <= bytes) return gScale.scratch.get();
    gScale.scratch.reset();
    gScale.scratchBytes = 0;
    gScale.scratch = allocateMemory(bytes);
    if (gScale.scratch) gScale.scratchBytes = bytes;
    return gScale.scratch.get();
}

void resetScale()
{
    gScale.delivered = 0;
    gScale.carried.reset();
}

void planColumns(uint32_t srcWidth, uint32_t bpp)
{
    gScale.wholeStep = gScale.xs % kOne == 0 ? gScale.xs / kOne : 0;
    size_t samples = size_t(gScale.newWidth) * bpp;
    gScale.left.resize(samples);
    gScale.right.resize(samples);
    gScale.weight.resize(samples);
    for (uint32_t i = 0; i < gScale.newWidth; ++i) {
        uint64_t p = uint64_t(i) * gScale.xs;
        uint32_t k = uint32_t(p >> 13), f = uint32_t(p >> 5) & 255;
        uint32_t k1 = k + 1 < srcWidth ? k + 1 : srcWidth - 1;
        for (uint32_t s = 0; s < bpp; ++s) {
            gScale.left[size_t(i) * bpp + s] = k * bpp + s;
            gScale.right[size_t(i) * bpp + s] = k1 * bpp + s;
            gScale.weight[size_t(i) * bpp + s] = uint8_t(f);
        }
    }
}

// A whole number of source pixels per output pixel: every horizontal weight
// is 0 and blend(a, b, 0) is a, so output pixel i is source pixel i x step.
template <uint32_t Bpp, uint32_t Step>
[[gnu::always_inline]] inline void pickPixels(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pixels,
                                              uint32_t step)
{
    const size_t stride = (Step ? Step : step) * Bpp;
    for (size_t i = 0; i < pixels; ++i)
        for (uint32_t s = 0; s < Bpp; ++s) out[i * Bpp + s] = in[i * stride + s];
}

template <uint32_t Bpp, uint32_t Step>
IMK_VECTORISE void pickRow(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pixels, uint32_t step)
{
    pickPixels<Bpp, Step>(in, out, pixels, step);
}

#if IMK_WIDE_LOOPS
template <uint32_t Bpp, uint32_t Step>
__attribute__((target("avx2"))) IMK_VECTORISE void pickRowWide(const uint8_t* __restrict in, uint8_t* __restrict out,
                                                               size_t pixels, uint32_t step)
{
    size_t i = 0;
    if constexpr (Bpp == 1 && Step == 2) { // the even bytes of 64, 32 at a time
        const __m256i low = _mm256_set1_epi16(0xFF);
        for (; i + 32 <= pixels; i += 32) {
            const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i)), low);
            const __m256i b =
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32)), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
    }
    pickPixels<Bpp, Step>(in + i * Step * Bpp, out + i * Bpp, pixels - i, step);
}
#endif

// The row loop of a bytes-per-pixel count and step (0: any step).
template <uint32_t Bpp, uint32_t Step> void pickWith(const uint8_t* in, uint8_t* out, size_t pixels, uint32_t step)
{
#if IMK_WIDE_LOOPS
    if (useWideLoops()) return pickRowWide<Bpp, Step>(in, out, pixels, step);
#endif
    pickRow<Bpp, Step>(in, out, pixels, step);
}

void pickWholeSteps(const uint8_t* in, uint8_t* out, uint32_t bpp)
{
    const size_t pixels = gScale.newWidth;
    const uint32_t step = gScale.wholeStep;
    if (bpp == 1)
        step == 2 ? pickWith<1, 2>(in, out, pixels, step) : pickWith<1, 0>(in, out, pixels, step);
    else
        step == 2 ? pickWith<3, 2>(in, out, pixels, step) : pickWith<3, 0>(in, out, pixels, step);
}

#if IMK_WIDE_LOOPS
// Samples at[0..7] of `in`: each gathered as the top byte of the 4 bytes
// ending at it, so that nothing past the sample is read (every offset here
// is at least 3).
__attribute__((target("avx2"))) inline __m256i samplesAt(const uint8_t* in, const uint32_t* at)
{
    const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_srli_epi32(_mm256_i32gather_epi32(reinterpret_cast<const int*>(in - 3), offsets, 1), 24);
}

// The blends of samples from..n-1 eight at a time (products below 2^16, in
// the low halves of 32-bit lanes); returns where it stopped.
__attribute__((target("avx2"))) size_t blendSamplesWide(const uint8_t* in, uint8_t* out, size_t from, size_t n)
{
    const uint32_t* l = gScale.left.data();
    const uint32_t* r = gScale.right.data();
    const uint8_t* w = gScale.weight.data();
    const __m256i full = _mm256_set1_epi32(256);
    size_t i = from;
    for (; i + 8 <= n; i += 8) {
        const __m256i f = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i)));
        const __m256i a = _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_sub_epi32(full, f), samplesAt(in, l + i)), 8);
        const __m256i b = _mm256_srli_epi32(_mm256_mullo_epi16(f, samplesAt(in, r + i)), 8);
        const __m256i words = _mm256_packus_epi32(_mm256_add_epi32(a, b), _mm256_add_epi32(a, b));
        // Bytes 0-3 of the low half, then 0-3 of the high half.
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    }
    return i;
}
#endif

IMK_VECTORISE void scaleRow(const uint8_t* __restrict in, uint8_t* __restrict out, uint32_t bpp)
{
    if (gScale.wholeStep != 0) return pickWholeSteps(in, out, bpp);
    const size_t n = gScale.left.size();
    const uint32_t* l = gScale.left.data();
    const uint32_t* r = gScale.right.data();
    const uint8_t* w = gScale.weight.data();
    size_t i = 0;
#if IMK_WIDE_LOOPS
    if (useWideLoops()) {
        while (i < n && l[i] < 3) out[i] = blend(in[l[i]], in[r[i]], w[i]), ++i; // offsets only grow
        i = blendSamplesWide(in, out, i, n);
    }
#endif
    for (; i < n; ++i) out[i] = blend(in[l[i]], in[r[i]], w[i]);
}

[[gnu::always_inline]] inline void blendRowsOf(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                               uint8_t* __restrict out, size_t n, uint32_t f)
{
    for (size_t i = 0; i < n; ++i) out[i] = blend(a[i], b[i], f);
}

IMK_VECTORISE void blendRowsPlain(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
                                  size_t n, uint32_t f)
{
    blendRowsOf(a, b, out, n, f);
}

#if IMK_WIDE_LOOPS
__attribute__((target("avx2"))) IMK_VECTORISE void
blendRowsWide(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out, size_t n, uint32_t f)
{
    blendRowsOf(a, b, out, n, f);
}
#endif

#if IMK_WIDE_LOOPS
// 16 even-numbered source pixels from `a` and from `b`, blended with weight f,
// in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i blendEvenPixels(const uint8_t* a, const uint8_t* b, __m256i wa,
                                                               __m256i wb)
{
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i x = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), low);
    const __m256i y = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), low);
    return _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(x, wa), 8),
                            _mm256_srli_epi16(_mm256_mullo_epi16(y, wb), 8));
}

// Halving a Y8 line: output pixel i blends source pixel 2i of lines a and b,
// taken straight from the strip rather than through lines scaled first.
__attribute__((target("avx2"))) void halveRowsWide(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n,
                                                   uint32_t f)
{
    const __m256i wa = _mm256_set1_epi16(int16_t(256 - f)), wb = _mm256_set1_epi16(int16_t(f));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i lo = blendEvenPixels(a + 2 * i, b + 2 * i, wa, wb);
        const __m256i hi = blendEvenPixels(a + 2 * i + 32, b + 2 * i + 32, wa, wb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
    }
    for (; i < n; ++i) out[i] = blend(a[2 * i], b[2 * i], f);
}
#endif

// An output line of a Y8 image halved across, made from source lines q and
// (when fy is not 0) q + 1 of the strip in one pass: a line is delivered
// only once the strip holds both. False when line q is the one carried from
// the strip before, or the wide loops are off.
bool halveFromStrip(const tIMK_Image* src, uint32_t first, uint64_t q, uint32_t fy, uint8_t* out)
{
#if IMK_WIDE_LOOPS
    if (gScale.wholeStep != 2 || src->format != IMK_Y8 || q < first || !useWideLoops()) return false;
    const uint8_t* a = lineOf(src, uint32_t(q - first));
    if (fy == 0) {
        pickWholeSteps(a, out, 1);
        return true;
    }
    halveRowsWide(a, lineOf(src, uint32_t(q + 1 - first)), out, gScale.newWidth, fy);
    return true;
#else
    (void)src, (void)first, (void)q, (void)fy, (void)out;
    return false;
#endif
}

void blendRows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n, uint32_t f)
{
    if (f == 0) {
        std::memcpy(out, a, n);
        return;
    }
#if IMK_WIDE_LOOPS
    if (useWideLoops()) return blendRowsWide(a, b, out, n, f);
#endif
    blendRowsPlain(a, b, out, n, f);
}

uint32_t scaleStrip(uint32_t source, uint32_t destination, const StripPos& pos)
{
    tIMK_Image* src = record(source);
    if (!src->data) return fail(kStripName, IMK_ERR_CORRUPT_IMAGE, "No image data");
    const uint32_t c = pos.first, n = pos.lines;
    const uint32_t bpp = src->format == IMK_RGB24 ? 3 : 1;
    const size_t rowBytes = size_t(gScale.newWidth) * bpp;

    // Output lines whose source lines are all here: line q, and q + 1 when
    // the position falls between lines.
    const uint64_t lastRow = uint64_t(c) + n - 1;
    uint32_t m = 0;
    for (uint32_t j = gScale.delivered; j < gScale.newHeight; ++j) {
        uint64_t p = uint64_t(j) * gScale.ys;
        uint64_t needs = (p >> 13) + ((p & (kOne - 1)) ? 1 : 0);
        if (needs > lastRow) break;
        ++m;
    }

    // Source lines are scaled horizontally when first needed, into two
    // lines of scratch: the output lines need source lines q and q + 1 with q
    // never falling, so the line with the lower number is the one to replace.
    uint8_t* scaled = scratchOf(2 * rowBytes);
    if (!scaled) return fail(kStripName, IMK_ERR_NO_MEMORY, kNoMemory);
    uint64_t held[2] = {~uint64_t{0}, ~uint64_t{0}};
    auto row = [&](uint64_t q) -> const uint8_t* {
        if (q < c) return gScale.carried.get(); // q == c - 1
        for (int s = 0; s < 2; ++s)
            if (held[s] == q) return scaled + s * rowBytes;
        const int s = held[0] == ~uint64_t{0} || (held[1] != ~uint64_t{0} && held[0] < held[1]) ? 0 : 1;
        uint8_t* line = scaled + s * rowBytes;
        scaleRow(lineOf(src, uint32_t(q - c)), line, bpp);
        held[s] = q;
        return line;
    };

    uint32_t rc = allocDestination(destination, m, gScale.walk.dest, kStripName, kNoMemory);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    for (uint32_t k = 0; k < m; ++k) {
        uint64_t p = uint64_t(gScale.delivered + k) * gScale.ys;
        uint64_t q = p >> 13;
        uint32_t fy = uint32_t(p >> 5) & 255;
        if (halveFromStrip(src, c, q, fy, lineOf(dst, k))) continue;
        const uint8_t* below = (p & (kOne - 1)) ? row(q + 1) : row(q);
        blendRows(row(q), below, lineOf(dst, k), rowBytes, fy);
    }
    // The next strip may need this strip's last line.
    if (!pos.last) {
        Memory carried = allocateMemory(rowBytes);
        if (!carried) return fail(kStripName, IMK_ERR_NO_MEMORY, kNoMemory);
        std::memcpy(carried.get(), row(uint64_t(c) + n - 1), rowBytes);
        gScale.carried = std::move(carried);
    }
    gScale.delivered += m;
    return 0;
}

uint32_t prepareScale(uint32_t source, uint32_t destination, uint32_t newWidth, uint32_t newHeight)
{
    tIMK_Image* src = record(source);
    gScale.newWidth = newWidth;
    gScale.newHeight = newHeight;
    gScale.xs = uint32_t((uint64_t(src->width) << 13) / newWidth);
    gScale.ys = newHeight > 1 ? uint32_t((uint64_t(src->height - 1) << 13) / (newHeight - 1)) : 0;
    uint32_t rc = copyParametersKeepLock(source, destination);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    dst->width = newWidth;
    dst->height = newHeight;
    rc = checkOrReport(destination, kName, "Corrupt image");
    if (rc != 0) return rc;
    return Guarded(
        kName,
        [&] {
            planColumns(src->width, src->format == IMK_RGB24 ? 3 : 1);
            return 0u;
        },
        kNoMemory);
}

// New sizes whose steps have no divisor, or fall to 0 (a step below one
// 8192th of a pixel), or do not fit the 32-bit positions are refused.
bool stepsBounded(const tIMK_Image* src, uint32_t newWidth, uint32_t newHeight)
{
    if (newWidth == 0 || newHeight == 0 || src->width == 0 || src->height == 0) return false;
    if ((uint64_t(src->width) << 13) > 0xFFFFFFFFull) return false;
    if ((uint64_t(src->width) << 13) / newWidth == 0) return false;
    if (newHeight > 1 && src->height > 1 && (uint64_t(src->height - 1) << 13) / (newHeight - 1) == 0) return false;
    return true;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_scale(uint32_t source, uint32_t destination, uint32_t newWidth, uint32_t newHeight,
                              uint16_t mode)
{
    return guardWalk("IMK_IP_scale", gScale.walk, resetScale, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(source, kName, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* src = imk::record(source);
        if (src->format != IMK_RGB24 && src->format != IMK_Y8)
            return imk::fail(kName, IMK_ERR_NOT_SUPPORTED, "Supports RGB24 & Y8 only");
        if (src->width == newWidth && src->height == newHeight) return copyImageKeepLock(source, destination, kName);
        if (src->lines_in_strip == 0) return copyParametersKeepLock(source, destination);
        if (!gScale.walk.state.running && !stepsBounded(src, newWidth, newHeight))
            return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Scale factor out of range");
        auto prepare = [&] { return prepareScale(source, destination, newWidth, newHeight); };
        auto step = [&](const StripPos& pos) { return scaleStrip(source, destination, pos); };
        return walkStrips(gScale.walk, source, destination, mode, prepare, step, resetScale);
    });
}
