// Baseline JPEG entropy coder (see jpeg_encoder.h).
#include "jpeg_encoder.h"

#include <algorithm>
#include <cstring>

#include "jpeg_dct.h"
#include "convert/strip_kernels.h"

#if IMK_WIDE_LOOPS
#include <immintrin.h>
#endif

// The per-block loops below are element-wise arithmetic meant to become
// vector code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
// The image loop is built for the baseline and for AVX2 (see jpeg_dct.cpp).
#define IMK_CODER_CLONES __attribute__((target_clones("avx2", "default")))
#define IMK_CODER_INLINE __attribute__((always_inline)) inline
#else
#define IMK_CODER_CLONES
#define IMK_CODER_INLINE inline
#endif

namespace imk::jpeg {
namespace {

// One block can need 22 DC bits and 63 x 26 AC bits; every byte may be
// stuffed.
constexpr size_t kMaxBlockBytes = 420;
constexpr size_t kTailBytes = 16; // pending bits and the EOI

unsigned blocksPerMcu(SourceLayout layout) { return layout == SourceLayout::Y8 ? 1 : 4; }
unsigned mcuWidth(SourceLayout layout) { return layout == SourceLayout::Y8 ? 8 : 16; }

class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out), pos_(out) { }

    void put(uint32_t code, unsigned length)
    {
        acc_ = (acc_ << length) | code;
        pending_ += length;
        if (pending_ >= 32) emitBytes(4);
    }

    // Pads the pending bits with zero bits to whole bytes.
    void flush()
    {
        emitBytes(pending_ / 8);
        if (pending_ > 0) {
            acc_ <<= 8 - pending_;
            pending_ = 8;
            emitBytes(1);
        }
    }

    void putRaw(uint8_t b) { *pos_++ = b; }
    size_t written() const { return static_cast<size_t>(pos_ - out_); }

private:
    void emitBytes(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            pending_ -= 8;
            const uint8_t b = static_cast<uint8_t>(acc_ >> pending_);
            *pos_++ = b;
            if (b == 0xFF) *pos_++ = 0x00;
        }
    }

    uint8_t* out_;
    uint8_t* pos_;
    uint64_t acc_ = 0;
    unsigned pending_ = 0;
};

class BlockCoder {
public:
    BlockCoder(const ComponentTables tables[2], BitWriter& bits) : bits_(bits)
    {
        // Steps and reciprocals in natural order, so that quantisation runs
        // over the coefficients as the transform leaves them.
        for (int t = 0; t < 2; ++t) {
            tables_[t] = &tables[t];
            for (int k = 0; k < 64; ++k) {
                reciprocals_[t][kZigzagToNatural[k]] = tables[t].reciprocals[k];
            }
        }
    }

    // Codes one block of samples; `component` 0 is Y, 1 Cb, 2 Cr.
    IMK_CODER_INLINE void code(const uint8_t samples[64], int component)
    {
        const int t = component == 0 ? 0 : 1;
        int32_t coef[64];
        forwardDct(samples, coef);
        int32_t q[64];
        quantise(coef, reciprocals_[t], q);
        int32_t zz[64];
        for (int k = 0; k < 64; ++k) zz[k] = q[kZigzagToNatural[k]];
        const uint64_t nonZero = nonZeroMask(zz);
        codeDc(zz[0], predictor_[component], *tables_[t]);
        codeAc(zz, nonZero & ~uint64_t{1}, *tables_[t]);
    }

private:
    // Bit k set when zz[k] is not zero.  The flags of eight positions, one
    // byte each, are gathered into eight bits by one multiplication.
    static uint64_t nonZeroMask(const int32_t* zz)
    {
        uint8_t flags[64];
        for (int k = 0; k < 64; ++k) flags[k] = zz[k] != 0;
        uint64_t mask = 0;
        for (int i = 0; i < 8; ++i) {
            uint64_t word;
            std::memcpy(&word, flags + 8 * i, 8);
            mask |= ((word * 0x0102040810204080ull) >> 56) << (8 * i);
        }
        return mask;
    }

    // Below the step a coefficient gives 0 (every step is at most 255, so
    // (step - 1) x reciprocal stays below 65536); above it the magnitude is
    // multiplied by the reciprocal and truncated.
    static void quantise(const int32_t* coef, const uint32_t* reciprocals, int32_t* q)
    {
        for (int n = 0; n < 64; ++n) {
            const int32_t c = coef[n];
            const uint32_t magnitude = static_cast<uint32_t>(c < 0 ? -c : c);
            const int32_t v = static_cast<int32_t>((magnitude * reciprocals[n]) >> 16);
            q[n] = c < 0 ? -v : v;
        }
    }

    void codeDc(int32_t dc, int32_t& predictor, const ComponentTables& t)
    {
        const int32_t diff = std::clamp(dc - predictor, -kDcDiffRange, kDcDiffRange);
        predictor = dc;
        const DcDiffEntry& e = t.dcDiff[diff + kDcDiffRange];
        if (e.bits) bits_.put(e.code >> (32 - e.bits), e.bits);
    }

    // Positions 1..63 in zig-zag order; `nonZero` marks the non-zero ones.
    void codeAc(const int32_t* zz, uint64_t nonZero, const ComponentTables& t)
    {
        const CodeTable& ac = *t.ac;
        int last = 0;
        while (nonZero) {
            const int k = __builtin_ctzll(nonZero);
            nonZero &= nonZero - 1;
            unsigned run = static_cast<unsigned>(k - last - 1);
            last = k;
            while (run > 15) {
                bits_.put(ac.code[0xF0], ac.length[0xF0]);
                run -= 16;
            }
            const int32_t v = std::clamp(zz[k], -1023, 1023);
            const unsigned size = sizeCategory(v);
            const unsigned sym = run * 16 + size;
            const uint32_t magnitude = static_cast<uint32_t>(v > 0 ? v : v - 1) & ((1u << size) - 1u);
            bits_.put((ac.code[sym] << size) | magnitude, ac.length[sym] + size);
        }
        if (last != 63) bits_.put(ac.code[0x00], ac.length[0x00]);
    }

    const ComponentTables* tables_[2];
    uint32_t reciprocals_[2][64];
    BitWriter& bits_;
    int32_t predictor_[3] = {0, 0, 0};
};

// Gathers an 8x8 block from a raster with the given byte step between samples.
inline void gather(const uint8_t* src, size_t bytesPerLine, unsigned step, uint8_t* block)
{
    for (int y = 0; y < 8; ++y, src += bytesPerLine)
        for (int x = 0; x < 8; ++x) block[8 * y + x] = src[x * step];
}

// Codes the four blocks of one 16x8 MCU held as Y0 U Y1 V bytes.
void codeYuvMcu(const uint8_t* src, size_t bytesPerLine, BlockCoder& coder)
{
    uint8_t block[64];
    gather(src, bytesPerLine, 2, block);
    coder.code(block, 0);
    gather(src + 16, bytesPerLine, 2, block);
    coder.code(block, 0);
    gather(src + 1, bytesPerLine, 4, block);
    coder.code(block, 1);
    gather(src + 3, bytesPerLine, 4, block);
    coder.code(block, 2);
}

// The blocks of one 16x8 MCU of a colour source: luminance of the left and
// right halves, and the chrominance of the pixel pairs.
struct McuBlocks {
    uint8_t y[2][64], cb[64], cr[64];
};

// Converts the 16x8 pixels of one MCU of a BGR source straight into its
// blocks (the arithmetic of bgrPairToYuv, a line at a time).
template <unsigned PixelBytes> IMK_CODER_INLINE void bgrMcuBlocks(const uint8_t* src, size_t bytesPerLine, McuBlocks& m)
{
    for (int row = 0; row < 8; ++row, src += bytesPerLine) {
        int32_t b[16], g[16], r[16];
        for (int x = 0; x < 16; ++x) {
            b[x] = src[x * PixelBytes];
            g[x] = src[x * PixelBytes + 1];
            r[x] = src[x * PixelBytes + 2];
        }
        for (int x = 0; x < 16; ++x)
            m.y[x / 8][8 * row + x % 8] = static_cast<uint8_t>((601 * g[x] + 306 * r[x] + 117 * b[x]) >> 10);
        for (int pair = 0; pair < 8; ++pair) {
            const int32_t bs = b[2 * pair] + b[2 * pair + 1], gs = g[2 * pair] + g[2 * pair + 1];
            const int32_t rs = r[2 * pair] + r[2 * pair + 1];
            m.cb[8 * row + pair] = static_cast<uint8_t>(((512 * bs - 339 * gs - 173 * rs) >> 11) + 128);
            m.cr[8 * row + pair] = static_cast<uint8_t>(((512 * rs - 429 * gs - 83 * bs) >> 11) + 128);
        }
    }
}

#if IMK_WIDE_LOOPS
// The same with AVX2, a line of 16 pixels at a time: the pixels' bytes
// sorted into B, G and R by byte shuffles, the sums in 32-bit lanes. Every
// result lies in 0..255, so saturating packs give the truncations' bytes.
template <unsigned PixelBytes> struct Deinterleave {
    int8_t mask[3][PixelBytes][16]; // [plane][source vector][byte]
    constexpr Deinterleave() : mask{}
    {
        for (unsigned p = 0; p < 3; ++p)
            for (unsigned v = 0; v < PixelBytes; ++v)
                for (unsigned k = 0; k < 16; ++k) {
                    const unsigned at = PixelBytes * k + p;
                    mask[p][v][k] = at / 16 == v ? int8_t(at % 16) : int8_t(-128);
                }
    }
};
template <unsigned PixelBytes> constexpr Deinterleave<PixelBytes> kDeinterleave{};

template <unsigned PixelBytes> __attribute__((target("avx2"))) inline __m256i planeOf(const __m128i* in, unsigned p)
{
    __m128i v = _mm_setzero_si128();
    for (unsigned k = 0; k < PixelBytes; ++k)
        v = _mm_or_si128(v, _mm_shuffle_epi8(in[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                        kDeinterleave<PixelBytes>.mask[p][k]))));
    return _mm256_cvtepu8_epi16(v); // 16-bit lanes: pixels 0-7, then 8-15
}

// 32-bit weighted sums w0 x a + w1 x b of 16-bit lanes, the low and high
// four of each 128-bit half.
__attribute__((target("avx2"))) inline __m256i weights(int16_t w0, int16_t w1)
{
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(w1)) << 16 | uint16_t(w0)));
}

template <unsigned PixelBytes>
__attribute__((target("avx2"))) void bgrMcuBlocksWide(const uint8_t* src, size_t bytesPerLine, McuBlocks& m)
{
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(1);
    const __m256i wGR = weights(601, 306), wB = weights(117, 0);
    const __m256i pairs = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int row = 0; row < 8; ++row, src += bytesPerLine) {
        __m128i in[PixelBytes];
        for (unsigned k = 0; k < PixelBytes; ++k)
            in[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * k));
        const __m256i b = planeOf<PixelBytes>(in, 0), g = planeOf<PixelBytes>(in, 1), r = planeOf<PixelBytes>(in, 2);
        const __m256i yLow = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(g, r), wGR),
                                                                _mm256_madd_epi16(_mm256_unpacklo_epi16(b, zero), wB)),
                                               10);
        const __m256i yHigh = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(g, r), wGR),
                                                                 _mm256_madd_epi16(_mm256_unpackhi_epi16(b, zero), wB)),
                                                10);
        const __m256i y16 = _mm256_packs_epi32(yLow, yHigh); // pixels 0-7 | 8-15
        const __m256i y8 = _mm256_packus_epi16(y16, y16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(m.y[0] + 8 * row), _mm256_castsi256_si128(y8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(m.y[1] + 8 * row), _mm256_extracti128_si256(y8, 1));
        // Pair sums: pairs 0-3 in the low half, 4-7 in the high half.
        const __m256i bs = _mm256_madd_epi16(b, ones), gs = _mm256_madd_epi16(g, ones), rs = _mm256_madd_epi16(r, ones);
        const __m256i c128 = _mm256_set1_epi32(128);
        const __m256i cb = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_slli_epi32(bs, 9),
                                                                _mm256_mullo_epi32(gs, _mm256_set1_epi32(339))),
                                               _mm256_mullo_epi32(rs, _mm256_set1_epi32(173))),
                              11),
            c128);
        const __m256i cr = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_slli_epi32(rs, 9),
                                                                _mm256_mullo_epi32(gs, _mm256_set1_epi32(429))),
                                               _mm256_mullo_epi32(bs, _mm256_set1_epi32(83))),
                              11),
            c128);
        const __m256i words = _mm256_packs_epi32(cb, cr); // cb 0-3, cr 0-3 | cb 4-7, cr 4-7
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), pairs);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(m.cb + 8 * row), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(m.cr + 8 * row), _mm_srli_si128(_mm256_castsi256_si128(bytes), 8));
    }
}
#endif

template <unsigned PixelBytes>
IMK_CODER_INLINE void codeBgrMcu(const uint8_t* src, size_t bytesPerLine, bool wide, BlockCoder& coder)
{
    McuBlocks m;
#if IMK_WIDE_LOOPS
    if (wide)
        bgrMcuBlocksWide<PixelBytes>(src, bytesPerLine, m);
    else
        bgrMcuBlocks<PixelBytes>(src, bytesPerLine, m);
#else
    (void)wide;
    bgrMcuBlocks<PixelBytes>(src, bytesPerLine, m);
#endif
    coder.code(m.y[0], 0);
    coder.code(m.y[1], 0);
    coder.code(m.cb, 1);
    coder.code(m.cr, 2);
}

} // namespace

size_t worstCaseCodedSize(uint32_t width, uint32_t height, SourceLayout layout)
{
    const size_t mcus = (size_t{width} / mcuWidth(layout)) * (height / 8);
    return mcus * blocksPerMcu(layout) * kMaxBlockBytes + kTailBytes;
}

IMK_CODER_CLONES bool encodeImage(const EncodeInput& in, const ComponentTables tables[2], uint8_t* out, size_t capacity,
                                  size_t& length)
{
    BitWriter bits(out);
    BlockCoder coder(tables, bits);
    const unsigned mcuW = mcuWidth(in.layout);
    const size_t mcuBytes = blocksPerMcu(in.layout) * kMaxBlockBytes;
    const bool wide = useWideLoops();
    uint8_t block[64];
    for (uint32_t by = 0; by < in.height; by += 8) {
        const uint8_t* line = in.data + size_t{by} * in.bytesPerLine;
        for (uint32_t bx = 0; bx < in.width; bx += mcuW) {
            if (capacity < bits.written() + mcuBytes + kTailBytes) return false;
            switch (in.layout) {
            case SourceLayout::Y8:
                gather(line + bx, in.bytesPerLine, 1, block);
                coder.code(block, 0);
                break;
            case SourceLayout::YUV422:
                codeYuvMcu(line + size_t{bx} * 2, in.bytesPerLine, coder);
                break;
            case SourceLayout::BGR24:
                codeBgrMcu<3>(line + size_t{bx} * 3, in.bytesPerLine, wide, coder);
                break;
            case SourceLayout::BGRX32:
                codeBgrMcu<4>(line + size_t{bx} * 4, in.bytesPerLine, wide, coder);
                break;
            }
        }
    }
    if (capacity < bits.written() + kTailBytes) return false;
    bits.flush();
    length = bits.written();
    bits.putRaw(0xFF);
    bits.putRaw(0xD9);
    return true;
}

} // namespace imk::jpeg
