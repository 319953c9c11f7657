// The 3x3 integer filter of Y8 and RGB24 images. An output line needs the
// source lines above and below it, so the filter delivers its output behind
// the strips it receives and carries the last two source lines of each strip
// into the next call. Any strip size works, one line included: a line is
// delivered as soon as the line below it has arrived.
#include "barrier.h"
#include "proc_frame.h"
#include "convert/strip_kernels.h"

#include <cstring>
#include <vector>

#if IMK_WIDE_LOOPS
#include <immintrin.h>
#endif

namespace imk::proc {
namespace {

constexpr const char* kName = "IMK_IP_filter_3x3";

// Kernels of 16-bit weights (every |weight| below 2^15) have sums below 2^27
// in magnitude. Their truncating division by the kernel's sum, clamped to
// 0..255, needs no division per sample: |s| / |d| is (|s| x m) >> shift with
// m = 2^(27 + l) / |d| + 1 and l = ceil(log2 |d|), exact for every |s| below
// 2^27 (m fits 32 bits). A quotient of negative sign clamps to 0.
struct ShortKernel {
    int16_t k[9];
    int32_t divisor;
    uint32_t magic;
    uint32_t shift;
};

bool makeShortKernel(const int32_t* weights, int32_t divisor, ShortKernel& out)
{
    for (int i = 0; i < 9; ++i) {
        if (weights[i] < -32767 || weights[i] > 32767) return false;
        out.k[i] = int16_t(weights[i]);
    }
    const uint64_t ad = divisor < 0 ? uint64_t(-int64_t(divisor)) : uint64_t(divisor);
    uint32_t l = 0;
    while ((uint64_t(1) << l) < ad) ++l;
    if (l > 27) return false; // |divisor| above 2^27: the general path
    out.divisor = divisor;
    out.shift = 27 + l;
    out.magic = uint32_t((uint64_t(1) << out.shift) / ad + 1);
    return true;
}

struct Kernel {
    int32_t k[9];
    int64_t divisor;
    bool fast; // 16-bit weights: the ShortKernel path
    ShortKernel shortKernel;
};

IMK_VECTORISE void filterShort(const uint8_t* __restrict a, const uint8_t* __restrict m, const uint8_t* __restrict b,
                               uint8_t* __restrict out, size_t from, size_t to, size_t d, const ShortKernel& sk)
{
    const int16_t k0 = sk.k[0], k1 = sk.k[1], k2 = sk.k[2], k3 = sk.k[3], k4 = sk.k[4], k5 = sk.k[5], k6 = sk.k[6],
                  k7 = sk.k[7], k8 = sk.k[8];
    const uint32_t magic = sk.magic, shift = sk.shift;
    const int32_t divisorSign = sk.divisor >> 31;
    for (size_t i = from; i < to; ++i) {
        const int32_t s = k0 * int16_t(a[i - d]) + k1 * int16_t(a[i]) + k2 * int16_t(a[i + d]) +
                          k3 * int16_t(m[i - d]) + k4 * int16_t(m[i]) + k5 * int16_t(m[i + d]) +
                          k6 * int16_t(b[i - d]) + k7 * int16_t(b[i]) + k8 * int16_t(b[i + d]);
        const uint32_t as = uint32_t(s < 0 ? -s : s);
        const uint32_t q = uint32_t((uint64_t(as) * magic) >> shift);
        const uint32_t v = q > 255 ? 255 : q;
        out[i] = uint8_t(((s >> 31) != divisorSign) ? 0 : v);
    }
}

#if IMK_WIDE_LOOPS
// filterShort sixteen samples a step with AVX2: the nine products summed in
// 32 bits by pairs (multiply-add of interleaved samples), the quotient by
// the same magic multiplication in 64-bit lanes. Returns where it stopped.
__attribute__((target("avx2"))) inline __m256i quotients(__m256i s, const ShortKernel& sk)
{
    const __m256i magic = _mm256_set1_epi32(int32_t(sk.magic));
    const __m128i shift = _mm_cvtsi32_si128(int(sk.shift));
    const __m256i as = _mm256_abs_epi32(s);
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(as, magic), shift);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(as, 32), magic), shift);
    const __m256i q =
        _mm256_min_epu32(_mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA), _mm256_set1_epi32(255));
    const __m256i sameSign = _mm256_cmpeq_epi32(_mm256_srai_epi32(s, 31), _mm256_set1_epi32(sk.divisor >> 31));
    return _mm256_and_si256(q, sameSign);
}

__attribute__((target("avx2"))) inline __m256i weightPair(int16_t low, int16_t high)
{
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(high)) << 16 | uint16_t(low)));
}

__attribute__((target("avx2"))) inline __m256i samplesAt(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) size_t filterShortWide(const uint8_t* a, const uint8_t* m, const uint8_t* b,
                                                       uint8_t* out, size_t from, size_t to, size_t d,
                                                       const ShortKernel& sk)
{
    const __m256i w[5] = {weightPair(sk.k[0], sk.k[1]), weightPair(sk.k[2], sk.k[3]), weightPair(sk.k[4], sk.k[5]),
                          weightPair(sk.k[6], sk.k[7]), weightPair(sk.k[8], 0)};
    size_t i = from;
    for (; i + 16 <= to; i += 16) {
        const __m256i x[10] = {samplesAt(a + i - d), samplesAt(a + i),      samplesAt(a + i + d), samplesAt(m + i - d),
                               samplesAt(m + i),     samplesAt(m + i + d),  samplesAt(b + i - d), samplesAt(b + i),
                               samplesAt(b + i + d), _mm256_setzero_si256()};
        __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
        for (int t = 0; t < 5; ++t) {
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(x[2 * t], x[2 * t + 1]), w[t]));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(x[2 * t], x[2 * t + 1]), w[t]));
        }
        // Each 128-bit lane packs back to its 8 samples in order.
        const __m256i words = _mm256_packs_epi32(quotients(low, sk), quotients(high, sk));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    }
    return i;
}
#endif

inline int64_t wideSum(const uint8_t* a, const uint8_t* m, const uint8_t* b, size_t i, size_t d, const int32_t* k)
{
    return int64_t(k[0]) * a[i - d] + int64_t(k[1]) * a[i] + int64_t(k[2]) * a[i + d] + int64_t(k[3]) * m[i - d] +
           int64_t(k[4]) * m[i] + int64_t(k[5]) * m[i + d] + int64_t(k[6]) * b[i - d] + int64_t(k[7]) * b[i] +
           int64_t(k[8]) * b[i + d];
}

void filterWide(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, size_t from, size_t to, size_t d,
                const Kernel& kernel)
{
    for (size_t i = from; i < to; ++i) {
        int64_t v = wideSum(a, m, b, i, d, kernel.k) / kernel.divisor;
        out[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// Filters one line from the lines above (a), its own (m) and below (b): the
// first and the last pixel are copied, every other sample is the kernel's
// weighted sum divided by the kernel's sum, truncated and clamped to 0..255.
void filterLine3x3(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, uint32_t width,
                   uint32_t bytesPerPixel, const Kernel& kernel)
{
    size_t d = bytesPerPixel, rowBytes = size_t(width) * d;
    std::memcpy(out, m, rowBytes);
    if (width < 3) return;
    if (kernel.fast) {
        size_t from = d;
#if IMK_WIDE_LOOPS
        if (useWideLoops()) from = filterShortWide(a, m, b, out, from, rowBytes - d, d, kernel.shortKernel);
#endif
        filterShort(a, m, b, out, from, rowBytes - d, d, kernel.shortKernel);
    } else
        filterWide(a, m, b, out, d, rowBytes - d, d, kernel);
}

struct FilterState {
    StripWalk walk;
    std::vector<uint8_t> kept; // the last two source lines received, in order
    uint32_t keptLines = 0;    // 0, 1 or 2
    uint32_t delivered = 0;    // output lines delivered so far
} gFilter;

void resetFilter()
{
    gFilter.kept.clear();
    gFilter.kept.shrink_to_fit();
    gFilter.keptLines = 0;
    gFilter.delivered = 0;
}

bool makeKernel(const int32_t* weights, Kernel& kernel)
{
    int64_t sum = 0;
    for (int i = 0; i < 9; ++i) {
        kernel.k[i] = weights[i];
        sum += weights[i];
    }
    // The divisor is the weights' sum as a signed 32-bit number.
    kernel.divisor = int32_t(uint32_t(sum));
    if (kernel.divisor == 0) return false;
    kernel.fast = makeShortKernel(weights, int32_t(kernel.divisor), kernel.shortKernel);
    return true;
}

uint32_t filterStrip(uint32_t source, uint32_t destination, const StripPos& pos, const Kernel& kernel)
{
    tIMK_Image* src = record(source);
    tIMK_Image* dst = record(destination);
    const uint32_t c = pos.first, n = pos.lines, H = src->height;
    const uint32_t bpp = src->format == IMK_RGB24 ? 3 : 1;
    const size_t bpl = src->bytes_per_line;
    if (n && !src->data) return fail(kName, IMK_ERR_CORRUPT_IMAGE, "No image data");

    // Source line i of the window [c - keptLines, c + n).
    auto row = [&](uint32_t i) -> const uint8_t* {
        if (i >= c) return src->data + size_t(i - c) * bpl;
        return gFilter.kept.data() + size_t(i - (c - gFilter.keptLines)) * bpl;
    };
    const uint32_t from = gFilter.delivered;
    const uint32_t to = pos.last ? H : (c + n >= 1 ? c + n - 1 : 0);
    const uint32_t count = to > from ? to - from : 0;
    uint32_t rc = allocDestination(destination, count, gFilter.walk.dest, kName);
    if (rc != 0) return rc;
    for (uint32_t y = from; y < to; ++y) {
        uint8_t* out = lineOf(dst, y - from);
        if (y == 0 || y + 1 == H)
            std::memcpy(out, row(y), size_t(src->width) * bpp);
        else
            filterLine3x3(row(y - 1), row(y), row(y + 1), out, src->width, bpp, kernel);
    }
    gFilter.delivered = to;

    // Keep the last two lines of the window for the next strip.
    if (!pos.last) {
        uint32_t end = c + n, keep = end < 2 ? end : 2;
        std::vector<uint8_t> next(2 * bpl);
        for (uint32_t k = 0; k < keep; ++k) std::memcpy(next.data() + k * bpl, row(end - keep + k), bpl);
        gFilter.kept.swap(next);
        gFilter.keptLines = keep;
    }
    return 0;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_filter_3x3(uint32_t source, uint32_t destination, const int32_t* kernel, int16_t mode)
{
    return guardWalk("IMK_IP_filter_3x3", gFilter.walk, resetFilter, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(source, kName, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* src = imk::record(source);
        if (src->format != IMK_RGB24 && src->format != IMK_Y8)
            return imk::fail(kName, IMK_ERR_NOT_SUPPORTED, "Supports RGB24 & Y8 only");
        if (src->lines_in_strip == 0) return copyParametersKeepLock(source, destination);
        if (!kernel) return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Kernel pointer is NULL");
        Kernel k;
        if (!makeKernel(kernel, k)) return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Kernel weights sum to 0");
        auto prepare = [&]() -> uint32_t {
            uint32_t r = copyParametersKeepLock(source, destination);
            if (r == 0) r = checkOrReport(destination, kName, "Corrupt image");
            return r;
        };
        auto step = [&](const StripPos& pos) { return filterStrip(source, destination, pos, k); };
        return walkStrips(gFilter.walk, source, destination, mode, prepare, step, resetFilter);
    });
}
