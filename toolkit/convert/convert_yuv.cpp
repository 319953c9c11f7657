// Converters out of YUV 4:2:2 (direct, through the tables, to HSI and to
// grey) and the one converter into it.
#include "barrier.h"
#include "conversion_tables.h"
#include "strip_kernels.h"
#include "yuv422_rows.h"

#include <cstdlib>
#include <initializer_list>

namespace {

using namespace imk;

constexpr const char* kNotYuv = "Not 16 bit YUV 4:2:2";

// --- Rules on one Y0 U Y1 V cell ---------------------------------------------------

template <class Dst> struct YuvPair {
    // One 4-byte cell Y0 U Y1 V yields two pixels that share the chroma from U and V and differ
    // only in luma.
    static constexpr uint32_t kPixels = 2, kSrcStep = 4, kDstStep = 2 * Dst::kBytes;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        Chroma c = chromaOf(s[1], s[3]);
        Dst::put(d, withLuma(s[0], c), j);
        Dst::put(d + Dst::kBytes, withLuma(s[2], c), j);
    }
};

// The vector code of the direct byte-colour conversions: the processor's
// best, none under IMK_FORCE_SCALAR.
yuv422::Level yuvLevel()
{
    // The level is fixed on the first call; IMK_FORCE_SCALAR set at that moment selects the scalar
    // level for the rest of the process.
    static const yuv422::Level level = yuv422::levelOf(std::getenv("IMK_FORCE_SCALAR") != nullptr);
    return level;
}

// A line of YuvPair<Dst> (a byte-colour Dst), its leading pairs by vector code.
template <class Dst> struct YuvVectorLine {
    // Layout is built from Dst's byte count and its B, G and R positions, so only types that
    // define those members can use this line (see directLines).
    static constexpr uint32_t kPixels = 2, kSrcStep = 4, kDstStep = 2 * Dst::kBytes;
    using Layout = yuv422::Layout<int(Dst::kBytes), Dst::kB, Dst::kG, Dst::kR>;
    static void line(const uint8_t* s, uint8_t* d, size_t steps, const StripJob& job)
    {
        // convertLeading reports how many pairs it finished; the remaining pairs at the end of the
        // line go through the scalar YuvPair rule.
        const size_t done = yuv422::convertLeading<Layout, yuv422::Green::AddFloorOfNegated>(s, d, steps, yuvLevel());
        lineOf<YuvPair<Dst>>(s + done * kSrcStep, d + done * kDstStep, steps - done, job);
    }
};

// Table 203/204 word written as it is (RGB16, RGB15 destinations).
struct Word {
    // Each table word is stored little-endian as the destination pixel.
    static constexpr uint32_t kBytes = 2;
    static void putWord(uint8_t* p, uint32_t w) { putLe16(p, w); }
};
// Table 203 word decoded as an RGB16 pixel and written in Dst's order.
template <class Dst> struct Decoded {
    static constexpr uint32_t kBytes = Dst::kBytes;
    // A default StripJob is passed because the word arrives here without the strip's job.
    static void putWord(uint8_t* p, uint32_t w) { Dst::put(p, unpackRgb16(w), StripJob{}); }
};

#if QVL_YUV422_VECTORS
// The table words of 8 pixels (16 source bytes, 4 pairs), one per 32-bit
// lane, each gathered with the word after it (the table keeps two bytes of
// slack after its last word).
__attribute__((target("avx2"))) inline __m256i tableWords8(const uint8_t* s, const uint16_t* table)
{
    // Lane k: Y of pixel k, U and V of its pair.
    const __m256i yuv =
        _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                            _mm256_setr_epi8(0, 1, 3, -1, 2, 1, 3, -1, 4, 5, 7, -1, 6, 5, 7, -1, 8, 9, 11, -1, 10, 9,
                                             11, -1, 12, 13, 15, -1, 14, 13, 15, -1));
    // Each lane's index takes Y's top 7 bits at bits 12 to 18, U's top 6 bits at 6 to 11, and V's
    // top 6 bits at 0 to 5.
    const __m256i index =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(yuv, _mm256_set1_epi32(0xFE)), 11),
                                        _mm256_srli_epi32(_mm256_and_si256(yuv, _mm256_set1_epi32(0xFC00)), 4)),
                        _mm256_and_si256(_mm256_srli_epi32(yuv, 18), _mm256_set1_epi32(0x3F)));
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2);
    // Only the addressed word, the low 16 bits of each lane, is kept.
    return _mm256_and_si256(words, _mm256_set1_epi32(0xFFFF));
}

// Bytes of four groups of 8 lanes: pixels 0-15 in the low half, 16-31 in the high.
__attribute__((target("avx2"))) inline __m256i bytesOf(__m256i a, __m256i b, __m256i c, __m256i d)
{
    // Every lane already holds 0 to 255, so the saturating packs change no value. The packs work
    // within 128-bit halves, and the permute restores pixel order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Leading pairs of a line through table 203 into a byte-colour Dst, 32
// pixels a step: R, G and B of each RGB16 word as unpackRgb16 gives them.
template <class Dst>
__attribute__((target("avx2"))) size_t tableLeadingWide(const uint8_t* s, uint8_t* d, size_t pairs,
                                                        const uint16_t* table)
{
    using Layout = yuv422::Layout<int(Dst::kBytes), Dst::kB, Dst::kG, Dst::kR>;
    const __m256i byte = _mm256_set1_epi32(0xFF);
    size_t i = 0;
    // Works in steps of 16 pairs (32 pixels, 64 source bytes) and returns the count it finished,
    // leaving the rest to the scalar loop: 50 pairs do 48 here and 2 in scalar code.
    for (; i + 16 <= pairs; i += 16, s += 64, d += 32 * Dst::kBytes) {
        __m256i r[4], g[4], b[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i w = tableWords8(s + 16 * k, table);
            // Each component is the byte that holds its field at the top, masked to 8 bits: word
            // 0xFFFF gives red 255, green 255 and blue 248.
            r[k] = _mm256_and_si256(_mm256_srli_epi32(w, 8), byte);
            g[k] = _mm256_and_si256(_mm256_srli_epi32(w, 3), byte);
            b[k] = _mm256_and_si256(_mm256_slli_epi32(w, 3), byte);
        }
        yuv422::store256<Layout>(d, bytesOf(b[0], b[1], b[2], b[3]), bytesOf(g[0], g[1], g[2], g[3]),
                                 bytesOf(r[0], r[1], r[2], r[3]));
    }
    return i;
}
#endif

template <class Out> struct YuvTablePair {
    static constexpr uint32_t kPixels = 2, kSrcStep = 4, kDstStep = 2 * Out::kBytes;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        // Each pixel's table index combines its own Y with the U and V shared by the pair.
        auto* table = static_cast<const uint16_t*>(j.table);
        Out::putWord(d, table[yuvRgbTableIndex(s[0], s[1], s[3])]);
        Out::putWord(d + Out::kBytes, table[yuvRgbTableIndex(s[2], s[1], s[3])]);
    }
};

// A line of YuvTablePair<Decoded<Dst>>, its leading pairs by vector code.
template <class Dst> struct YuvTableVectorLine {
    static constexpr uint32_t kPixels = 2, kSrcStep = 4, kDstStep = 2 * Dst::kBytes;
    static void line(const uint8_t* s, uint8_t* d, size_t steps, const StripJob& job)
    {
        size_t done = 0;
#if QVL_YUV422_VECTORS
        // The vector table path runs only at the AVX2 level; otherwise done stays 0 and the whole
        // line is scalar.
        if (yuvLevel() == yuv422::Level::Avx2)
            done = tableLeadingWide<Dst>(s, d, steps, static_cast<const uint16_t*>(job.table));
#endif
        lineOf<YuvTablePair<Decoded<Dst>>>(s + done * kSrcStep, d + done * kDstStep, steps - done, job);
    }
};

struct YuvPalettedPair {
    static constexpr uint32_t kPixels = 2, kSrcStep = 4, kDstStep = 2;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        auto* table = static_cast<const uint8_t*>(j.table);
        // Same index scheme as the RGB tables but a byte table, giving one colour-map index per
        // pixel.
        d[0] = table[yuvPalettedTableIndex(s[0], s[1], s[3])];
        d[1] = table[yuvPalettedTableIndex(s[2], s[1], s[3])];
    }
};

// HSI: hue u16 (little-endian), saturation, intensity.
inline void putHsi(uint8_t* d, uint32_t y, Rgb c, uint32_t hue)
{
    uint32_t m = std::min({c.r, c.g, c.b});
    // Saturation is 255 minus 255·min/Y, floored at 0, and is 0 for Y = 0: Y 100 with smallest
    // component 50 gives 255 - 127 = 128.
    uint32_t saturation = y == 0 ? 0 : 255 - std::min(255 * m / y, 255u);
    putLe16(d, hue);
    d[2] = uint8_t(saturation);
    // Intensity is the pixel's Y byte, not a mean of R, G and B.
    d[3] = uint8_t(y);
}

struct YuvHsiPair {
    static constexpr uint32_t kPixels = 2, kSrcStep = 4, kDstStep = 8;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        auto* hues = static_cast<const uint16_t*>(j.table);
        Chroma c = chromaOf(s[1], s[3]);
        // The hue table is indexed by U times 256 plus V, so both pixels of a pair share one hue.
        uint32_t hue = hues[s[1] * 256u + s[3]];
        // A pixel with Y of 20 or less gets hue 180 instead of the table value.
        putHsi(d, s[0], withLuma(s[0], c), s[0] > 20 ? hue : 180);
        putHsi(d + 4, s[2], withLuma(s[2], c), s[2] > 20 ? hue : 180);
    }
};

struct YuvToGrey8 {
    static constexpr uint32_t kPixels = 1, kSrcStep = 2, kDstStep = 1;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob&) { d[0] = s[0]; }
};
struct YuvToGrey16 {
    static constexpr uint32_t kPixels = 1, kSrcStep = 2, kDstStep = 2;
    // The Y byte goes into the top byte of the 16-bit sample: Y 0x80 writes 0x8000, little-endian.
    static void apply(const uint8_t* s, uint8_t* d, const StripJob&) { putLe16(d, uint32_t(s[0]) << 8); }
};

// Two source pixels give Y0, mean U, Y1, mean V.
struct PalettedIn {
    static constexpr uint32_t kBytes = 1;
    static Rgb get(const uint8_t* p, const StripJob& j)
    {
        // Source pixels are colour-map indices; each entry is 4 bytes, and its first three bytes
        // give R, G and B.
        const uint8_t* e = j.cmap + 4 * p[0];
        return {e[0], e[1], e[2]};
    }
};

template <class Src> struct ToYuvPair {
    static constexpr uint32_t kPixels = 2, kSrcStep = 2 * Src::kBytes, kDstStep = 4;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        Rgb a = Src::get(s, j), b = Src::get(s + Src::kBytes, j);
        d[0] = rgbToY(a.r, a.g, a.b);
        // The mean is floored by the shift: U values of 100 and 101 give 100.
        d[1] = uint8_t((rgbToU(a.r, a.g, a.b) + rgbToU(b.r, b.g, b.b)) >> 1);
        d[2] = rgbToY(b.r, b.g, b.b);
        d[3] = uint8_t((rgbToV(a.r, a.g, a.b) + rgbToV(b.r, b.g, b.b)) >> 1);
    }
};

// --- Converters out of YUV 4:2:2 that follow the frame ------------------------------

uint32_t evenWidth(const Converter& c, const tIMK_Image& src)
{
    // Width 641 is refused on every non-describe call, since a 4-byte cell always holds two
    // pixels.
    return src.width % 2 ? fail(c.name, IMK_ERR_NOT_SUPPORTED, "YUV422 image must be an even width") : 0;
}

template <class Dst> StripKernel directLines()
{
    // Types that define kB get the vector line with a scalar tail; all others use the scalar pair
    // rule throughout.
    if constexpr (requires { Dst::kB; })
        return runLines<YuvVectorLine<Dst>>;
    else
        return runLines<YuvPair<Dst>>;
}
template <class Dst> StripKernel directKernel(const tIMK_Image&, const tIMK_Image&) { return directLines<Dst>(); }
template <class Out> StripKernel tableKernel(const tIMK_Image&, const tIMK_Image&)
{
    return runLines<YuvTablePair<Out>>;
}
template <class Dst> StripKernel decodedTableKernel(const tIMK_Image&, const tIMK_Image&)
{
    return runLines<YuvTableVectorLine<Dst>>;
}
StripKernel palettedKernel(const tIMK_Image&, const tIMK_Image&) { return runLines<YuvPalettedPair>; }
StripKernel hsiKernel(const tIMK_Image&, const tIMK_Image&) { return runLines<YuvHsiPair>; }

// Preparation only makes sure table Id exists; the destination handle is unused.
template <uint32_t Id> uint32_t buildTable(const Converter& c, uint32_t source, uint32_t)
{
    return ensureConversionTable(Id, source, c.name);
}
// Leaves the mask at all ones, so YUV table indices are not masked.
template <uint32_t Id> const void* tableOf(const tIMK_Image&, uint32_t*) { return conversionTable(Id); }

uint32_t buildHueTable(const Converter& c, uint32_t, uint32_t)
{
    // Preparation only has the service produce the table. The pointer is dropped here and fetched
    // again for each strip by hueTable.
    auto hues = services().uvToHueTable;
    if (hues == nullptr) return fail(c.name, IMK_ERR_NOT_SUPPORTED, "Hue table is not available");
    const uint16_t* table = nullptr;
    return hues(&table);
}
// Asked again for every strip: the table may have been freed and rebuilt.
const void* hueTable(const tIMK_Image&, uint32_t*)
{
    const uint16_t* table = nullptr;
    auto hues = services().uvToHueTable;
    // A missing service or a nonzero result gives null, which convertStrip reports as "Conversion
    // table is not available".
    return hues && hues(&table) == 0 ? table : nullptr;
}

// Converters out of YUV accept only YUV422 and need an even width. With copiesRgbx, slot 0 of the
// zeroed copy list becomes RGBX32, so an RGBX32 source is copied.
Converter outOfYuv(const char* name, const char* worker, uint16_t destination, bool copiesRgbx,
                   StripKernel (*kernel)(const tIMK_Image&, const tIMK_Image&))
{
    Converter c = makeConverter(name, worker, destination, {IMK_YUV422}, {}, kNotYuv, kernel);
    if (copiesRgbx) c.copied[0] = IMK_RGBX32;
    c.sourceCheck = evenWidth;
    return c;
}

// Adds the table hooks: build table Id in preparation, then fetch it for each strip.
template <uint32_t Id>
Converter throughTable(const char* name, const char* worker, uint16_t destination, bool copiesRgbx,
                       StripKernel (*kernel)(const tIMK_Image&, const tIMK_Image&))
{
    Converter c = outOfYuv(name, worker, destination, copiesRgbx, kernel);
    c.prepare = buildTable<Id>;
    c.table = tableOf<Id>;
    return c;
}

// The worker name is the export name with "_1_strip" joined by string-literal concatenation.
#define IMK_YUV_DIRECT(var, name, dst, rgbx, kernel)                                                                   \
    Converter var = outOfYuv(#name, #name "_1_strip", dst, rgbx, kernel);
#define IMK_YUV_TABLE(var, name, id, dst, rgbx, kernel)                                                                \
    Converter var = throughTable<id>(#name, #name "_1_strip", dst, rgbx, kernel);

// Of the direct converters, only the RGBX32 one copies RGBX32 sources unchanged.
IMK_YUV_DIRECT(g_rgb24, IMK_YUV422_to_RGB24, IMK_RGB24, false, directKernel<Rgb24>)
IMK_YUV_DIRECT(g_bgr24, IMK_YUV422_to_BGR24, IMK_BGR24, false, directKernel<Bgr24>)
IMK_YUV_DIRECT(g_rgbx32, IMK_YUV422_to_RGBX32, IMK_RGBX32, true, directKernel<Rgbx32>)
IMK_YUV_DIRECT(g_bgrx32, IMK_YUV422_to_BGRX32, IMK_BGRX32, false, directKernel<Bgrx32>)
IMK_YUV_DIRECT(g_xbgr32, IMK_YUV422_to_XBGR32, IMK_XBGR32, false, directKernel<Xbgr32>)
IMK_YUV_DIRECT(g_xrgb32, IMK_YUV422_to_XRGB32, IMK_XRGB32, false, directKernel<Xrgb32>)
IMK_YUV_DIRECT(g_rgb16, IMK_YUV422_to_RGB16, IMK_RGB16, false, directKernel<Rgb16>)
IMK_YUV_DIRECT(g_rgb15, IMK_YUV422_to_RGB15, IMK_RGB15, false, directKernel<Rgb15>)
IMK_YUV_TABLE(g_rgb24Lut, IMK_YUV422_to_RGB24_LUT, 203, IMK_RGB24, false, decodedTableKernel<Rgb24>)
IMK_YUV_TABLE(g_bgr24Lut, IMK_YUV422_to_BGR24_LUT, 203, IMK_BGR24, false, decodedTableKernel<Bgr24>)
IMK_YUV_TABLE(g_rgbx32Lut, IMK_YUV422_to_RGBX32_LUT, 203, IMK_RGBX32, true, decodedTableKernel<Rgbx32>)
IMK_YUV_TABLE(g_bgrx32Lut, IMK_YUV422_to_BGRX32_LUT, 203, IMK_BGRX32, false, decodedTableKernel<Bgrx32>)
IMK_YUV_TABLE(g_xbgr32Lut, IMK_YUV422_to_XBGR32_LUT, 203, IMK_XBGR32, false, decodedTableKernel<Xbgr32>)
IMK_YUV_TABLE(g_xrgb32Lut, IMK_YUV422_to_XRGB32_LUT, 203, IMK_XRGB32, false, decodedTableKernel<Xrgb32>)
IMK_YUV_TABLE(g_rgb16Lut, IMK_YUV422_to_RGB16_LUT, 203, IMK_RGB16, false, tableKernel<Word>)
IMK_YUV_TABLE(g_rgb15Lut, IMK_YUV422_to_RGB15_LUT, 204, IMK_RGB15, false, tableKernel<Word>)
IMK_YUV_TABLE(g_palettedLut, IMK_YUV422_to_paletted_LUT, 205, IMK_PALETTED, false, palettedKernel)

Converter makeHsi()
{
    // Uses the hue service in place of a numbered table; preparation and the per-strip fetch both
    // go through it.
    Converter c = outOfYuv("IMK_YUV422_to_HSI", "IMK_YUV422_to_HSI_1_strip", IMK_HSI, false, hsiKernel);
    c.prepare = buildHueTable;
    c.table = hueTable;
    return c;
}
Converter g_hsi = makeHsi();

// --- Stateless converters: whole images to grey, and into YUV 4:2:2 --------------

uint32_t describeAs(uint32_t source, uint32_t destination, uint16_t format, bool outputAlignment)
{
    // Like the frame's describeDestination but with no extras and no kept data width; it returns
    // the result of setting the format.
    if (uint32_t code = IMK_image_copy_parameters(source, destination)) return code;
    tIMK_Image& src = *record(source);
    tIMK_Image& dst = *record(destination);
    if (outputAlignment && src.output_alignment != 0) dst.alignment = src.output_alignment;
    return IMK_image_set_parameter(destination, IMK_PARAM_FORMAT, format);
}

uint32_t checkedDestination(const char* name, uint32_t destination)
{
    // Validates the destination, keeping the check's code but reporting "Corrupt image".
    uint32_t code = IMK_image_check(destination);
    return code ? fail(name, code, "Corrupt image") : 0;
}

// IMK_YUV422_to_Y8 and IMK_YUV422_to_Y16: the source's data holds all its
// lines, converted in one call.
uint32_t wholeToGrey(const char* name, const char* worker, uint32_t source, uint32_t destination, int32_t mode,
                     uint16_t format, StripKernel kernel)
{
    // No describe branch and no strip state: every call checks the source and describes the
    // destination, and a processing call then converts all lines at once.
    uint32_t code = IMK_image_check(source);
    if (code) return fail(name, code, "Corrupt image");
    if ((code = checkDestinationHandle(name, source, destination))) return code;
    tIMK_Image& src = *record(source);
    if (src.format != IMK_YUV422) return fail(name, IMK_ERR_NOT_SUPPORTED, kNotYuv);
    if (src.width % 2) return fail(name, IMK_ERR_NOT_SUPPORTED, "YUV422 image must be an even width");
    if ((code = describeAs(source, destination, format, false))) return code;
    if ((code = checkedDestination(name, destination))) return code;
    // The source's strip is set to its full height, even when the call is not processing, so the
    // one kernel call walks every line of the image.
    src.lines_in_strip = src.height;
    // Modes other than IMK_STRIP_PROCESS stop after the description.
    if (mode != IMK_STRIP_PROCESS) return 0;
    record(destination)->lines_in_strip = src.height;
    return convertOneStrip(worker, source, destination, kernel);
}

// Only these seven source formats have a pair rule; any other gives null, which the caller reports
// as unsupported.
StripKernel toYuvKernel(uint16_t format)
{
    switch (format) {
    case IMK_Y8:
        return runLines<ToYuvPair<Grey8>>;
    case IMK_PALETTED:
        return runLines<ToYuvPair<PalettedIn>>;
    case IMK_RGB24:
        return runLines<ToYuvPair<Rgb24>>;
    case IMK_BGR24:
        return runLines<ToYuvPair<Bgr24>>;
    case IMK_RGBX32:
        return runLines<ToYuvPair<Rgbx32>>;
    case IMK_BGRX32:
        return runLines<ToYuvPair<Bgrx32>>;
    case IMK_XBGR32:
        return runLines<ToYuvPair<Xbgr32>>;
    default:
        return nullptr;
    }
}

} // namespace

namespace imk {

StripKernel yuv422DirectKernel(uint16_t format)
{
    // Gives other files the direct kernels for three destinations, chosen as the converters choose
    // them, vector line included.
    switch (format) {
    case IMK_RGB24:
        return directLines<Rgb24>();
    case IMK_BGR24:
        return directLines<Bgr24>();
    case IMK_BGRX32:
        return directLines<Bgrx32>();
    default:
        return nullptr;
    }
}

} // namespace imk

// Each export runs its description through the frame; the grey and to-YUV exports below bypass it.
IMK_EXPORT_CONVERTER(IMK_YUV422_to_RGB24, g_rgb24)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_BGR24, g_bgr24)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_RGBX32, g_rgbx32)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_BGRX32, g_bgrx32)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_XBGR32, g_xbgr32)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_XRGB32, g_xrgb32)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_RGB16, g_rgb16)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_RGB15, g_rgb15)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_RGB24_LUT, g_rgb24Lut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_BGR24_LUT, g_bgr24Lut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_RGBX32_LUT, g_rgbx32Lut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_BGRX32_LUT, g_bgrx32Lut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_XBGR32_LUT, g_xbgr32Lut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_XRGB32_LUT, g_xrgb32Lut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_RGB16_LUT, g_rgb16Lut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_RGB15_LUT, g_rgb15Lut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_paletted_LUT, g_palettedLut)
IMK_EXPORT_CONVERTER(IMK_YUV422_to_HSI, g_hsi)

IMK_API uint32_t IMK_YUV422_to_Y8(uint32_t source, uint32_t destination, int16_t mode)
{
    // Guarded runs the call under the export's name; the int16_t mode widens to wholeToGrey's
    // int32_t.
    return imk::Guarded("IMK_YUV422_to_Y8", [&]() -> uint32_t {
        return wholeToGrey("IMK_YUV422_to_Y8", "IMK_YUV422_to_Y8_1_strip", source, destination, mode, IMK_Y8,
                           runLines<YuvToGrey8>);
    });
}

IMK_API uint32_t IMK_YUV422_to_Y16(uint32_t source, uint32_t destination, int16_t mode)
{
    return imk::Guarded("IMK_YUV422_to_Y16", [&]() -> uint32_t {
        return wholeToGrey("IMK_YUV422_to_Y16", "IMK_YUV422_to_Y16_1_strip", source, destination, mode, IMK_Y16,
                           runLines<YuvToGrey16>);
    });
}

IMK_API uint32_t IMK_convert_to_YUV422(uint32_t source, uint32_t destination, int16_t mode)
{
    // Keeps no strip state: describes when the strip has no lines, copies YUV422 sources, and
    // otherwise checks, describes and converts the current strip.
    return imk::Guarded("IMK_convert_to_YUV422", [&]() -> uint32_t {
        static const char* const kName = "IMK_convert_to_YUV422";
        uint32_t code = IMK_image_check(source);
        if (code) return fail(kName, code, "Corrupt image");
        if ((code = checkDestinationHandle(kName, source, destination))) return code;
        tIMK_Image& src = *record(source);
        if (src.lines_in_strip == 0) {
            if ((code = describeAs(source, destination, IMK_YUV422, true))) return code;
            return checkedDestination(kName, destination);
        }
        // A YUV422 source is copied before the width check, so an odd-width YUV422 source is still
        // copied.
        if (src.format == IMK_YUV422) return IMK_image_copy(source, destination);
        if (src.width % 2) return fail(kName, IMK_ERR_NOT_SUPPORTED, "Only even width YUV422 images are supported");
        StripKernel kernel = toYuvKernel(src.format);
        if (kernel == nullptr) return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        if ((code = describeAs(source, destination, IMK_YUV422, true))) return code;
        if ((code = checkedDestination(kName, destination))) return code;
        if (mode != IMK_STRIP_PROCESS) return 0;
        record(destination)->lines_in_strip = src.lines_in_strip;
        // The source's strip is clamped to its height before the kernel runs: a 64-line strip on a
        // 50-line image converts 50 lines.
        src.lines_in_strip = std::min(src.lines_in_strip, src.height);
        return convertOneStrip("IMK_convert_to_YUV422_1_strip", source, destination, kernel);
    });
}
