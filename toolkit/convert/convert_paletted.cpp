// Converters to and from colour-map indices: paletted (through colour
// statistics or tables), RGB8 (3:3:2, with or without dithering), the
// expansion of paletted images and CMYK.
#include "conversion_tables.h"
#include "strip_kernels.h"

#include <initializer_list>

namespace {

using namespace imk;

// --- IMK_convert_to_paletted ---------------------------------------------------

// Index of a cell: the index its statistics assigned, or the nearest entry of
// the destination's map. An entry the record never assigned (including the
// 0xAA fill of cells a generation did not reach) is no index.
inline uint8_t cellIndex(const StripJob& j, uint32_t cell, Rgb c)
{
    // A cell number of IMK_CMAP_CELLS or more is treated as unassigned without reading the
    // statistics.
    uint32_t entry = cell < IMK_CMAP_CELLS ? j.info->cells[cell].entry : IMK_CMAP_NO_ENTRY;
    // Entries of IMK_CMAP_ENTRIES or more mark unassigned cells and fall through to a
    // nearest-colour search over the destination map's dstCmapSize entries.
    if (entry < IMK_CMAP_ENTRIES) return uint8_t(entry);
    return closestEntry(j.dstCmap, j.dstCmapSize, c.r, c.g, c.b);
}

struct GreyToCell {
    static constexpr uint32_t kPixels = 1, kSrcStep = 1, kDstStep = 1;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        // The cell is the top grey_bits of the byte: with grey_bits 5, value 200 gives cell 200 >>
        // 3 = 25.
        d[0] = cellIndex(j, s[0] >> (8 - j.info->grey_bits), Rgb{s[0], s[0], s[0]});
    }
};

struct RgbToCell {
    static constexpr uint32_t kPixels = 1, kSrcStep = 3, kDstStep = 1;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        const tIMK_CmapInfo& i = *j.info;
        // The top bits of each component are packed red, then green, then blue (lowest). With 3, 3
        // and 2 bits, pixel (255, 0, 128) gives (7 << 5) + (0 << 2) + (128 >> 6) = 226.
        uint32_t cell = uint16_t(((s[0] >> (8 - i.red_bits)) << (i.green_bits + i.blue_bits)) +
                                 ((s[1] >> (8 - i.green_bits)) << i.blue_bits) + (s[2] >> (8 - i.blue_bits)));
        d[0] = cellIndex(j, cell, Rgb{s[0], s[1], s[2]});
    }
};

// Runs on every non-describe call after the format check. The cell rules shift by 8 minus each bit
// count, so counts above 8 are refused before any strip runs.
uint32_t needStatistics(const Converter& c, const tIMK_Image& src)
{
    if (src.cmap_info == nullptr) return fail(c.name, IMK_ERR_BAD_PARAMETER, "IMK_cmap_generate must be called first");
    const tIMK_CmapInfo& i = *src.cmap_info;
    if (i.red_bits > 8 || i.green_bits > 8 || i.blue_bits > 8 || i.grey_bits > 8)
        return fail(c.name, IMK_ERR_INTERNAL, "More than 8 bits in one colour");
    return 0;
}

// Only Y8 and RGB24 have rules, matching the accepted list; any other format gives null, which
// convertOneStrip reports as unsupported.
StripKernel toPalettedKernel(const tIMK_Image& src, const tIMK_Image&)
{
    if (src.format == IMK_Y8) return runLines<GreyToCell>;
    if (src.format == IMK_RGB24) return runLines<RgbToCell>;
    return nullptr;
}

// --- IMK_convert_to_paletted_LUT -----------------------------------------------

uint32_t tableFor(uint16_t format)
{
    // Every format except Y8 and RGB16 maps to the Y16 table; the accepted list leaves Y16 as the
    // only other source that reaches here.
    switch (format) {
    case IMK_Y8:
        return IMK_LUT_Y8_TO_PALETTED;
    case IMK_RGB16:
        return IMK_LUT_RGB16_TO_PALETTED;
    default:
        return IMK_LUT_Y16_TO_PALETTED;
    }
}

// Runs during preparation so the table for the source's format exists before any strip; the
// destination handle is unused.
uint32_t buildPalettedTable(const Converter& c, uint32_t source, uint32_t)
{
    return ensureConversionTable(tableFor(record(source)->format), source, c.name);
}

const void* palettedTable(const tIMK_Image& src, uint32_t* mask)
{
    uint32_t id = tableFor(src.format);
    // Y16 samples are masked to the low y16TableWidth() bits (a width of 12 gives mask 0xFFF); the
    // other two tables keep the all-ones mask.
    if (id == IMK_LUT_Y16_TO_PALETTED) *mask = (1u << y16TableWidth()) - 1;
    return conversionTable(id);
}

struct TableLookup {
    // The table is read as bytes, so each masked source value yields one destination index byte.
    static uint32_t map(uint32_t v, const StripJob& j) { return static_cast<const uint8_t*>(j.table)[v & j.tableMask]; }
};

StripKernel palettedLutKernel(const tIMK_Image& src, const tIMK_Image&)
{
    if (src.format == IMK_Y8) return runLines<Direct<1, 1, TableLookup>>;
    // RGB16 and Y16 share the same 2-byte-in, 1-byte-out rule; only the table chosen by
    // palettedTable and its mask differ.
    if (src.format == IMK_RGB16 || src.format == IMK_Y16) return runLines<Direct<2, 1, TableLookup>>;
    return nullptr;
}

// --- IMK_convert_to_RGB8 and IMK_convert_to_RGB8_dither ------------------------

struct Rgb8 {
    static constexpr uint32_t kBytes = 1;
    // One destination byte per pixel, packed from the decoded colour by packRgb8.
    static void put(uint8_t* p, Rgb c, const StripJob&) { p[0] = packRgb8(c); }
};

// Runs as extras, after the format is set: both RGB8 converters give their destination a 256-entry
// colour map of type 3.
void rgb8Map(uint32_t, uint32_t destination, uint16_t)
{
    IMK_image_set_parameter(destination, IMK_PARAM_CMAP_SIZE, 256);
    IMK_cmap_set_type(destination, 3);
}

StripKernel toRgb8Kernel(const tIMK_Image& src, const tIMK_Image&)
{
    // Sources are decoded to 8-bit colour and then packed, so Y8 and RGB24 share one packing rule.
    if (src.format == IMK_Y8) return runLines<Via<Grey8, Rgb8>>;
    if (src.format == IMK_RGB24) return runLines<Via<Rgb24, Rgb8>>;
    return nullptr;
}

// Each pixel carries half of the bits the packing dropped to the next; the
// carries restart at every line and every third pixel.
void ditherLines(const StripJob& j)
{
    for (uint32_t line = 0; line < j.lines; ++line) {
        const uint8_t* s = j.src + size_t(line) * j.srcStride;
        uint8_t* d = j.dst + size_t(line) * j.dstStride;
        uint32_t cr = 0, cg = 0, cb = 0;
        for (uint32_t x = 0; x < j.width; ++x, s += 3) {
            // Carries reset at x = 0, 3, 6 and so on, so every third pixel starts without a carry.
            if (x % 3 == 0) cr = cg = cb = 0;
            // Adding a carry is clamped at 255, so a bright component never wraps.
            uint32_t r = std::min(s[0] + cr, 255u), g = std::min(s[1] + cg, 255u), b = std::min(s[2] + cb, 255u);
            // Keeps the top 3 bits of red, 3 of green and 2 of blue: (200, 100, 50) packs to 0xC0
            // | 0x0C | 0x00 = 0xCC.
            d[x] = uint8_t((r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6));
            // Each carry is half the clamped component, masked to 4 bits for red and green and 5
            // for blue: r = 200 gives 100 & 0x0F = 4.
            cr = (r >> 1) & 0x0F;
            cg = (g >> 1) & 0x0F;
            cb = (b >> 1) & 0x1F;
        }
    }
}

StripKernel ditherKernel(const tIMK_Image& src, const tIMK_Image&)
{
    // Only RGB24 sources are dithered; the loop steps 3 source bytes per pixel.
    return src.format == IMK_RGB24 ? ditherLines : nullptr;
}

// --- IMK_paletted_to_RGB24_or_Y8 and IMK_convert_to_CMYK32 ---------------------

uint16_t expandedFormat(uint32_t source) { return IMK_cmap_is_grayscale(source) == 1 ? IMK_Y8 : IMK_RGB24; }

struct IndexToRgb24 {
    static constexpr uint32_t kPixels = 1, kSrcStep = 1, kDstStep = 3;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        // Colour map entries are 4 bytes apart and the first three bytes are copied: index 10
        // reads bytes 40 to 42.
        const uint8_t* e = j.cmap + 4 * s[0];
        d[0] = e[0];
        d[1] = e[1];
        d[2] = e[2];
    }
};

struct IndexToY8 {
    static constexpr uint32_t kPixels = 1, kSrcStep = 1, kDstStep = 1;
    // A grey map stores the value in each entry's first byte, and that byte is the one taken.
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j) { d[0] = j.cmap[4 * s[0]]; }
};

struct IndexToCmyk {
    static constexpr uint32_t kPixels = 1, kSrcStep = 1, kDstStep = 4;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        const uint8_t* e = j.cmap + 4 * s[0];
        // Each component is complemented and K is always 0: entry (255, 128, 0) gives (0, 127,
        // 255, 0).
        d[0] = uint8_t(255 - e[0]);
        d[1] = uint8_t(255 - e[1]);
        d[2] = uint8_t(255 - e[2]);
        d[3] = 0;
    }
};

StripKernel expandKernel(const tIMK_Image& src, const tIMK_Image& dst)
{
    // A source without a colour map gets no kernel. Otherwise the rule follows the destination
    // format that expandedFormat chose through IMK_cmap_is_grayscale.
    if (src.cmap == nullptr) return nullptr;
    if (dst.format == IMK_RGB24) return runLines<IndexToRgb24>;
    if (dst.format == IMK_Y8) return runLines<IndexToY8>;
    return nullptr;
}

StripKernel cmykKernel(const tIMK_Image& src, const tIMK_Image&)
{
    return src.cmap != nullptr ? runLines<IndexToCmyk> : nullptr;
}

// --- The converters --------------------------------------------------------------

constexpr const char* kUnsupported = "Unsupported image format";

Converter makeToPaletted()
{
    // Paletted sources are copied unchanged. Y8 and RGB24 sources need statistics from
    // IMK_cmap_generate, which are checked on every non-describe call.
    Converter c = makeConverter("IMK_convert_to_paletted", "IMK_convert_to_paletted_1_strip", IMK_PALETTED,
                                {IMK_Y8, IMK_RGB24}, {IMK_PALETTED}, kUnsupported, toPalettedKernel);
    c.sourceCheck = needStatistics;
    return c;
}

Converter makeToPalettedLut()
{
    // The copy list is empty, so a paletted source is refused. The table is built in preparation
    // and fetched again for each strip.
    Converter c = makeConverter("IMK_convert_to_paletted_LUT", "IMK_convert_to_paletted_LUT_1_strip", IMK_PALETTED,
                                {IMK_Y8, IMK_RGB16, IMK_Y16}, {}, kUnsupported, palettedLutKernel);
    c.y16DataWidthCheck = true;
    c.prepare = buildPalettedTable;
    c.table = palettedTable;
    return c;
}

Converter makeToRgb8()
{
    Converter c = makeConverter("IMK_convert_to_RGB8", "IMK_convert_to_RGB8_1_strip", IMK_RGB8, {IMK_Y8, IMK_RGB24}, {},
                                kUnsupported, toRgb8Kernel);
    c.extras = rgb8Map;
    return c;
}

Converter makeToRgb8Dither()
{
    // Although it packs pixels like RGB8, this converter labels its destination IMK_PALETTED, with
    // the same map that rgb8Map sets.
    Converter c = makeConverter("IMK_convert_to_RGB8_dither", "IMK_convert_to_RGB8_dither_1_strip", IMK_PALETTED,
                                {IMK_RGB24}, {}, kUnsupported, ditherKernel);
    c.extras = rgb8Map;
    return c;
}

Converter makeExpand()
{
    // RGB24 and Y8 sources count as already expanded and are copied; the destination format comes
    // from the source's map rather than the fixed IMK_RGB24.
    Converter c = makeConverter("IMK_convert_to_RGB24_or_Y8", "IMK_convert_to_RGB24_or_Y8_1_strip", IMK_RGB24,
                                {IMK_PALETTED}, {IMK_RGB24, IMK_Y8}, "Input image should be paletted", expandKernel);
    c.outputAlignment = true;
    c.destinationFor = expandedFormat;
    return c;
}

Converter makeToCmyk()
{
    Converter c = makeConverter("IMK_convert_to_CMYK32", "IMK_convert_to_CMYK32_1_strip", IMK_CMYK32, {IMK_PALETTED},
                                {}, "Only paletted input images currently supported", cmykKernel);
    // describeRefuses makes even a describe call refuse a non-paletted source.
    c.describeRefuses = true;
    return c;
}

// Built during static initialisation; runConverter mutates each object's state, so each export
// keeps a single strip state shared by all its calls.
Converter g_toPaletted = makeToPaletted();
Converter g_toPalettedLut = makeToPalettedLut();
Converter g_toRgb8 = makeToRgb8();
Converter g_toRgb8Dither = makeToRgb8Dither();
Converter g_expand = makeExpand();
Converter g_toCmyk = makeToCmyk();

} // namespace

// Each export forwards (source, destination, mode) to runConverter inside Guarded, under the
// export's own name.
IMK_EXPORT_CONVERTER(IMK_convert_to_paletted, g_toPaletted)
IMK_EXPORT_CONVERTER(IMK_convert_to_paletted_LUT, g_toPalettedLut)
IMK_EXPORT_CONVERTER(IMK_convert_to_RGB8, g_toRgb8)
IMK_EXPORT_CONVERTER(IMK_convert_to_RGB8_dither, g_toRgb8Dither)
IMK_EXPORT_CONVERTER(IMK_paletted_to_RGB24_or_Y8, g_expand)
IMK_EXPORT_CONVERTER(IMK_convert_to_CMYK32, g_toCmyk)
