/*
 * Builds, at compile time, one flat table of conversions keyed by source and destination format
 * numbers, and looks keys up in it. Each non-Bayer entry points at a convertImage instantiation
 * for one source reader and one destination writer. That function walks the image line by line at
 * the two pitches, lets vector code take the leading pixel pairs of YUV 4:2:2 lines into byte
 * formats, and finishes each line with the per-pixel readers and writers. Bayer entries carry only
 * the key and the destination pixel size.
 */
#include "convert_pairs.h"

#include "formats.h"
#include "pixel_writers.h"

#include "yuv422_rows.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <type_traits>

namespace qvi {
namespace {

// The vector code YUV 4:2:2 lines use: the processor's best, or none when
// QVI_FORCE_SCALAR is set in the environment (tests run both).
yuv422::Level yuvLevel()
{
    // The static local is set once, on the first call, so the environment is read only then and
    // later changes to QVI_FORCE_SCALAR have no effect in the process.
    static const yuv422::Level level = yuv422::levelOf(std::getenv("QVI_FORCE_SCALAR") != nullptr);
    return level;
}

// Pairs at the start of a line converted by vector code (YUV 4:2:2 into
// byte colour formats); the per-pixel loop does the rest.
template <class S, class W> size_t vectorPairs(const uint8_t* s, uint8_t* d, uint32_t width)
{
    // Only YUV 4:2:2 into a writer with byte offsets (kPosB, the BytesWriter formats) takes vector
    // code.
    if constexpr (std::is_same_v<S, Yuv422Source> && requires { W::kPosB; }) {
        using L = yuv422::Layout<int(W::kBytes), W::kPosB, W::kPosG, W::kPosR>;
        // Example: width 37 gives 18 pairs; AVX2 does 16 and SSSE3 none of the last 2, so 16 is
        // returned and the scalar loop starts at pair 16.
        return yuv422::convertLeading<L, yuv422::Green::SubtractFloor>(s, d, width / 2, yuvLevel());
    } else {
        // Every other pairing returns 0, so the per-pixel loop converts the whole line.
        return 0;
    }
}

template <class S, class W>
void convertImage(const uint8_t* src, uint64_t srcPitch, uint8_t* dst, uint64_t dstPitch, uint32_t width,
                  uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y) {
        // srcPitch is 64-bit, so y * srcPitch is computed in 64 bits and a tall image's offset
        // does not wrap at 32 bits.
        const uint8_t* s = src + y * srcPitch;
        uint8_t* d = dst + y * dstPitch;
        if constexpr (S::kPairs) {
            for (size_t pair = vectorPairs<S, W>(s, d, width); pair < width / 2; ++pair) {
                Pixel a, b;
                S::readPair(s, pair, a, b);
                // Pair p covers pixels 2p and 2p+1, so its output starts 2p pixels in and put
                // takes x 0 and 1 from there.
                uint8_t* out = d + 2 * pair * W::kBytes;
                W::template put<S>(out, 0, a);
                W::template put<S>(out, 1, b);
            }
            // An odd last pixel is read alone; for packed 12-bit, width 5 reads pairs 0 and 1,
            // then pixel 4 as the first sample of the group at byte 6.
            if (width & 1) W::template put<S>(d, width - 1, S::read(s, width - 1));
        } else {
            for (size_t x = 0; x < width; ++x) W::template put<S>(d, x, S::read(s, x));
        }
    }
}

template <uint8_t... F> struct Destinations { };

// One row of the table: source S with format number Src to each destination.
template <class S, uint8_t Src, uint8_t... F> constexpr auto row(Destinations<F...>)
{
    // The key packs source over destination (source << 8 | destination), matching the key findPair
    // is given.
    return std::array<PairConversion, sizeof...(F)>{
        PairConversion{uint16_t(Src << 8 | F), uint8_t(WriterOf<F>::kBytes), &convertImage<S, WriterOf<F>>}...};
}
template <uint8_t Src, uint8_t... F> constexpr auto bayerRow(Destinations<F...>)
{
    // run stays null; a caller must check it before calling.
    return std::array<PairConversion, sizeof...(F)>{
        PairConversion{uint16_t(Src << 8 | F), uint8_t(WriterOf<F>::kBytes), nullptr}...};
}

template <size_t... N> constexpr auto concat(const std::array<PairConversion, N>&... rows)
{
    std::array<PairConversion, (N + ...)> out{};
    size_t i = 0;
    (
        (void)[&] {
            // Rows are copied in argument order, so the table keeps the order written in kPairs.
            for (const PairConversion& p : rows) out[i++] = p;
        }(),
        ...);
    return out;
}

using MonoWordDestinations = Destinations<kMono8, kMono16, kMono32, kRgb15, kRgb16, kXbgr32, kBgrx32, kRgb48, kBgr15,
                                          kBgr16, kXrgb32, kRgbx32, kBgr48, kRgb32, kBgr32, kRgb24, kBgr24>;
using ColourDestinations = Destinations<kRgb15, kRgb16, kXbgr32, kBgrx32, kRgb48, kBgr15, kBgr16, kXrgb32, kRgbx32,
                                        kBgr48, kRgb32, kBgr32, kRgb24, kBgr24>;
using ByteColourDestinations = Destinations<kXbgr32, kBgrx32, kXrgb32, kRgbx32, kRgb24, kBgr24>;
using DeepBayerDestinations = Destinations<kRgb16, kBgrx32, kRgb24, kRgbx32>;

constexpr auto kPairs = concat(
    row<Mono8Source, kMono8>(
        Destinations<kMono8, kMono16, kMono10, kMono12, kMono14, kMono32, kRgb15, kBgr15, kRgb16, kBgr16, kXbgr32,
                     kBgrx32, kXrgb32, kRgbx32, kRgb48, kBgr48, kRgb36, kBgr36, kRgb32, kBgr32, kRgb24, kBgr24>{}),
    row<MonoWordSource<16>, kMono16>(MonoWordDestinations{}), row<MonoWordSource<10>, kMono10>(MonoWordDestinations{}),
    row<MonoWordSource<12>, kMono12>(MonoWordDestinations{}), row<MonoWordSource<14>, kMono14>(MonoWordDestinations{}),
    row<Mono12bSource, kMono12b>(MonoWordDestinations{}), row<Rgb48Source, kRgb48>(ColourDestinations{}),
    row<Rgb36Source, kRgb36>(ColourDestinations{}), row<Rgb32Source, kRgb32>(ColourDestinations{}),
    row<Rgb24Source, kRgb24>(ColourDestinations{}), row<Bgrx32Source, kBgrx32>(Destinations<kRgb24>{}),
    row<Mono12x2Source, kMono12x2>(Destinations<kRgb16, kBgr16, kXbgr32, kBgrx32, kXrgb32, kRgbx32, kRgb24, kBgr24>{}),
    row<Yuv422Source, kYuv422>(ByteColourDestinations{}),
    bayerRow<kBayer8>(Destinations<kRgb16, kBgr16, kBgrx32, kRgbx32, kRgb24>{}),
    bayerRow<kBayer10>(DeepBayerDestinations{}), bayerRow<kBayer12>(DeepBayerDestinations{}),
    bayerRow<kBayer14>(DeepBayerDestinations{}), bayerRow<kBayer16>(DeepBayerDestinations{}));

} // namespace

const PairConversion* findPair(uint16_t key)
{
    // A linear scan in table order; the first entry with the key wins, and no match gives null.
    for (const PairConversion& p : kPairs)
        if (p.key == key) return &p;
    return nullptr;
}

} // namespace qvi
