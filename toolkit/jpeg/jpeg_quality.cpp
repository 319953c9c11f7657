// Quality factor, quantisation tables and Huffman tables of JPEG images, and
// the tables one decoding call uses.
#include <algorithm>
#include <cstring>
#include <new>

#include "barrier.h"
#include "jpeg_global_tables.h"
#include "jpeg_internal.h"

namespace imk::jpeg {

// Fills both quantisation tables in zig-zag order: position k takes the example value at natural
// index kZigzagToNatural[k], scales it with quantStep and stores its 16.16 reciprocal beside it.
// Quality 0 is taken as 1 so quantStep never divides by zero. At quality 16 the steps equal the
// example values (luminance position 0: step 16, reciprocal (8 + 65536) / 16 = 4096); at 32 they
// halve (16 gives 8). Component 0 is pointed at table 0 and components 1 and 2 at table 1.
void makeQuantTables(Tjpeg& tj, uint16_t quality)
{
    const uint16_t q = quality ? quality : 1;
    for (int k = 0; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        tj.quant_tables[0][k] = quantStep(kLuminanceQuant[n], q);
        tj.quant_tables[1][k] = quantStep(kChrominanceQuant[n], q);
        tj.reciprocals[0][k] = reciprocal(tj.quant_tables[0][k]);
        tj.reciprocals[1][k] = reciprocal(tj.quant_tables[1][k]);
    }
    tj.quant_selectors[0] = 0;
    tj.quant_selectors[1] = tj.quant_selectors[2] = 1;
    tj.quant_header_length = 132;
    tj.quant_count = 2;
}

// Copies the four example definitions (12, 12, 162 and 162 values) into slots 0..3 and sets the
// slot classes; the list ends in 0xFF, the class CallTables::table treats as a slot without its
// own definition.
void setDefaultHuffman(Tjpeg& tj)
{
    static const uint16_t classes[5] = {0x00, 0x01, 0x10, 0x11, 0xFF};
    for (int slot = 0; slot < 4; ++slot) {
        const HuffmanSpec& tableDef = kDefaultHuffman[slot];
        std::memcpy(tj.huffman_counts[slot], tableDef.counts, 16);
        std::memcpy(tj.huffman_values[slot], tableDef.values, tableDef.valueCount());
    }
    std::memcpy(tj.huffman_classes, classes, sizeof classes);
    tj.huffman_header_length = 416;
}

namespace {

// At most 256 values are copied even when the counts add up to more (up to 16 × 255), so a corrupt
// count list never copies past the 256 bytes of values.
HuffmanSpec specOf(const Tjpeg& tj, int slot)
{
    HuffmanSpec tableDef{};
    std::memcpy(tableDef.counts, tj.huffman_counts[slot], 16);
    std::memcpy(tableDef.values, tj.huffman_values[slot], std::min(tableDef.valueCount(), 256u));
    return tableDef;
}

// Equal only when the counts and the values they cover both match; a definition claiming more than
// 256 values never compares equal, so it goes on to buildCodeTable, which rejects it.
bool sameSpec(const HuffmanSpec& a, const HuffmanSpec& b)
{
    if (std::memcmp(a.counts, b.counts, 16) != 0) return false;
    const unsigned n = a.valueCount();
    return n <= 256 && std::memcmp(a.values, b.values, n) == 0;
}

} // namespace

// Returns the standard table when the image defines none for the slot or defines exactly the
// standard one; otherwise the call's own table, built the first time the slot is asked for (width
// 0 marks it unbuilt) and reused afterwards. A definition buildCodeTable rejects clears ok but
// still yields the standard table, so the caller always gets a usable pointer; ok is only ever
// cleared here, so the caller starts it at true.
const DecodeTable* CallTables::table(const Tjpeg& tj, int slot, bool& ok)
{
    GlobalTables& g = globalTables();
    // A stream that defines no table (or not this one) relies on the
    // standard tables.
    if (tj.huffman_header_length == 0 || tj.huffman_classes[slot] == 0xFF) return &g.decode[slot];
    const HuffmanSpec tableDef = specOf(tj, slot);
    if (sameSpec(tableDef, g.decodeSpec[slot])) return &g.decode[slot];
    if (own_[slot].width == 0) {
        CodeTable codes;
        if (!buildCodeTable(tableDef, codes)) {
            ok = false;
            return &g.decode[slot];
        }
        // Slots 2 and 3 are the AC tables; a width of 16 covers the longest legal code, so no code
        // is left out.
        buildDecodeTable(codes, slot >= 2, 16, own_[slot]);
    }
    return &own_[slot];
}

// Component c takes the quantisation selector of component min(c, components - 1): with one
// component (or none) all three use component 0's, and with two, component 2 repeats component
// 1's. Selectors above 3 are clamped to 3.
void componentSteps(const Tjpeg& tj, unsigned components, uint8_t steps[3][64])
{
    for (unsigned c = 0; c < 3; ++c) {
        const unsigned source = std::min(c, components ? components - 1 : 0u);
        const unsigned tq = std::min<unsigned>(tj.quant_selectors[source], 3);
        if (tj.quant_count == 0) {
            // No DQT: the standard tables at the image's quality.
            Tjpeg standard{};
            makeQuantTables(standard, tj.quality);
            // A selector of 0 gets the rebuilt luminance steps and any other selector the
            // chrominance steps.
            std::memcpy(steps[c], standard.quant_tables[tq == 0 ? 0 : 1], 64);
        } else {
            std::memcpy(steps[c], tj.quant_tables[tq], 64);
        }
    }
}

// Global tables come first and their error is returned unchanged; then the steps, then each
// decoder's DC and AC tables inside Guarded. Any non-zero nibble picks the second slot: selector
// 0x00 gives slots 0 and 2, 0x11 or 0x23 gives 1 and 3. A bad definition is reported as a corrupt
// image only after all three decoders are filled.
uint32_t CallTables::prepare(const char* fn, const Tjpeg& tj, unsigned components)
{
    if (const uint32_t rc = ensureTables(fn)) return rc;
    bool ok = true;
    componentSteps(tj, components, steps_);
    const uint32_t rc = Guarded(
        fn,
        [&] {
            for (unsigned c = 0; c < 3; ++c) {
                const uint8_t sel = tj.scan_tables[std::min(c, components ? components - 1 : 0u)];
                ComponentDecoder& d = components_[c];
                d.dc = table(tj, (sel >> 4) ? 1 : 0, ok);
                d.ac = table(tj, (sel & 15) ? 3 : 2, ok);
                d.steps = steps_[c];
            }
            return 0u;
        },
        "");
    if (rc != 0) return rc;
    return ok ? 0 : fail(fn, IMK_ERR_CORRUPT_IMAGE, "Invalid Huffman table");
}

} // namespace imk::jpeg

using namespace imk::jpeg;

IMK_API uint32_t IMK_JPEG_set_Quality_factor(uint32_t handle, uint16_t quality)
{
    return imk::Guarded("IMK_JPEG_set_Quality_factor", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_set_Quality_factor";
        JpegImage j = findJpeg(fn, handle);
        if (j.code) return j.code;
        if (quality < 1 || quality > 400) return imk::fail(fn, IMK_ERR_BAD_PARAMETER, "Q factor of range");
        j.tj->quality = quality;
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_set_Quantization_factor(uint32_t handle, uint16_t factor)
{
    return imk::Guarded("IMK_JPEG_set_Quantization_factor", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_set_Quantization_factor";
        JpegImage j = findJpeg(fn, handle);
        if (j.code) return j.code;
        if (factor < 2 || factor > 800) return imk::fail(fn, IMK_ERR_BAD_PARAMETER, "Q factor of range");
        // Quality becomes 800 / factor, truncated: 2 gives 400, 50 gives 16, 3 gives 266, 800
        // gives 1, so every accepted factor lands in the 1..400 quality range.
        const float quality = (50.0f / static_cast<float>(factor)) * 16.0f;
        j.tj->quality = static_cast<uint16_t>(quality);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_ConvertToMonoYUV(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_ConvertToMonoYUV", [&]() -> uint32_t {
        JpegImage j = findJpeg("IMK_JPEG_ConvertToMonoYUV", handle);
        if (j.code) return j.code;
        // Table 1 is the one makeQuantTables assigns to components 1 and 2.
        std::memset(j.tj->quant_tables[1], 0, 64);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_make_Q_tables(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_make_Q_tables", [&]() -> uint32_t {
        JpegImage j = findJpeg("IMK_JPEG_make_Q_tables", handle);
        if (j.code) return j.code;
        makeQuantTables(*j.tj, j.tj->quality);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_set_default_H_tables(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_set_default_H_tables", [&]() -> uint32_t {
        JpegImage j = findJpeg("IMK_JPEG_set_default_H_tables", handle);
        if (j.code) return j.code;
        setDefaultHuffman(*j.tj);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_generate_H_codetable_LUTs(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_generate_H_codetable_LUTs", [&]() -> uint32_t {
        JpegImage j = findJpeg("IMK_JPEG_generate_H_codetable_LUTs", handle);
        if (j.code) return j.code;
        HuffmanSpec tableDef[4];
        // The definitions are read before the lock is taken; only the build runs while holding it.
        for (int slot = 0; slot < 4; ++slot) tableDef[slot] = specOf(*j.tj, slot);
        imk::LockGuard lock;
        buildGlobalCodeTables(tableDef);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_generate_Huffman_decode_tables(void)
{
    return imk::Guarded("IMK_JPEG_generate_Huffman_decode_tables", [&]() -> uint32_t {
        imk::LockGuard lock;
        // Code tables are built from the example definitions only when codesBuilt is unset; the
        // decode tables are then built through buildTablesOrFree.
        if (!globalTables().codesBuilt) buildGlobalCodeTables(kDefaultHuffman);
        return buildTablesOrFree("IMK_JPEG_generate_Huffman_decode_tables", &buildGlobalDecodeTables);
    });
}
