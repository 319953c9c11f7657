// Colour-map generation: a popularity choice over a histogram of colour
// cells, gathered strip by strip.
#include "barrier.h"
#include "imk_internal.h"
#include "strip_protocol.h"

#include <algorithm>

namespace {

using imk::fail;

// Failures from setting up and finishing a generation are reported under this name; strip counting
// uses its own name.
constexpr const char* kName = "IMK_cmap_generate";

// One protocol state at file scope serves every IMK_cmap_generate call, whichever image the call
// is for.
imk::StripState g_state;

bool isGrey(const tIMK_Image& image) { return image.format == IMK_Y8 || image.format == IMK_Y16; }

uint32_t prepare(tIMK_Image& image, uint16_t colours)
{
    // colours may equal IMK_CMAP_ENTRIES, which is the largest map size.
    if (colours > IMK_CMAP_ENTRIES)
        return fail(kName, IMK_ERR_BAD_PARAMETER, "Illegal colourmap index (> max number of colours)");
    if (image.cmap_info == nullptr && (image.cmap_info = imk::createCmapInfo()) == nullptr)
        return fail(kName, IMK_ERR_NO_MEMORY, "Cannot create cmap info structure");
    tIMK_CmapInfo& info = *image.cmap_info;
    // Entries below the current size are the caller's; a request below it
    // generates nothing.
    info.entries_to_generate = colours > image.cmap_size ? uint16_t(colours - image.cmap_size) : 0;
    // The new size is stored even when nothing is generated, and even if the bit check below then
    // fails.
    image.cmap_size = colours;
    uint32_t bits = isGrey(image) ? info.grey_bits : uint32_t(info.red_bits) + info.green_bits + info.blue_bits;
    // This bound keeps 1 << bits at most 4096 cells. The default 4+4+4 reaches it exactly, and
    // adding any colour bit fails.
    if (bits > 12) return fail(kName, IMK_ERR_INTERNAL, "Array size overflow");
    info.cells_in_use = 1u << bits;
    // Each cell starts with code i, a count of zero and no map entry. The code travels with the
    // cell through the count sort and back.
    for (uint32_t i = 0; i < info.cells_in_use; ++i) info.cells[i] = {i, 0, IMK_CMAP_NO_ENTRY};
    return 0;
}

// Counts the strip's pixels into their cells; one loop per format.
uint32_t countStrip(tIMK_Image& image)
{
    tIMK_CmapInfo& info = *image.cmap_info;
    // Each shift below is 8 minus a bit count, so a count above 8 would give a negative shift.
    if (info.red_bits > 8 || info.green_bits > 8 || info.blue_bits > 8 || info.grey_bits > 8)
        return fail("IMK_cmap_generate_1_strip", IMK_ERR_INTERNAL, "More than 8 bits in one colour");
    if (image.data == nullptr) return fail("IMK_cmap_generate_1_strip", IMK_ERR_CORRUPT_IMAGE, "No image data");
    tIMK_CmapCell* cells = info.cells;
    const uint32_t width = image.width;
    for (uint32_t line = 0; line < image.lines_in_strip; ++line) {
        // Rows are stepped by bytes_per_line, so any padding at the end of a line is never
        // counted.
        const uint8_t* p = image.data + size_t(line) * image.bytes_per_line;
        if (image.format == IMK_Y8) {
            // The cell is the top grey_bits bits of the byte. With grey_bits 8 the shift is 0, so
            // byte 171 counts into cell 171.
            const uint32_t shift = 8u - info.grey_bits;
            for (uint32_t x = 0; x < width; ++x) ++cells[p[x] >> shift].count;
        } else if (image.format == IMK_Y16) {
            // Samples are little-endian. Shifting down by data_width−8 keeps the top 8 significant
            // bits. For example, with data_width 12, sample 0x0ABC becomes 0xAB, which is cell 171
            // at 8 grey bits.
            const uint32_t down = image.data_width - 8u, shift = 8u - info.grey_bits;
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t s = p[2 * x] | p[2 * x + 1] << 8;
                ++cells[((s >> down) & 0xFF) >> shift].count;
            }
        } else {
            // This branch handles RGB24, the remaining format that IMK_cmap_generate admits. Red
            // goes in the high bits and blue in the low bits. For example, at 4/4/4, the pixel
            // (200, 100, 50) becomes (12 << 8) + (6 << 4) + 3 = cell 3171.
            const uint32_t rs = 8u - info.red_bits, gs = 8u - info.green_bits, bs = 8u - info.blue_bits;
            const uint32_t rUp = info.green_bits + info.blue_bits, gUp = info.blue_bits;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* c = p + 3 * x;
                ++cells[((c[0] >> rs) << rUp) + ((c[1] >> gs) << gUp) + (c[2] >> bs)].count;
            }
        }
    }
    return 0;
}

// Centre of a cell: each component's bits at the top of its byte, plus half
// a step.
uint8_t centre(uint32_t part, uint32_t bits) { return uint8_t((part << (8 - bits)) + (128u >> bits)); }

void setCentre(const tIMK_Image& image, uint32_t entry, uint32_t code)
{
    const tIMK_CmapInfo& info = *image.cmap_info;
    uint8_t* e = image.cmap + 4 * entry;
    if (isGrey(image)) {
        e[0] = e[1] = e[2] = centre(code, info.grey_bits);
        return;
    }
    // This undoes the packing in countStrip. Cell 3171 at 4/4/4 splits into blue 3, green 6 and
    // red 12, whose centres are (200, 104, 56).
    uint32_t bMask = (1u << info.blue_bits) - 1, gMask = (1u << info.green_bits) - 1;
    e[2] = centre(code & bMask, info.blue_bits);
    e[1] = centre((code >> info.blue_bits) & gMask, info.green_bits);
    e[0] = centre(code >> (info.blue_bits + info.green_bits), info.red_bits);
}

uint32_t histogramToCmap(tIMK_Image& image)
{
    tIMK_CmapInfo& info = *image.cmap_info;
    if (info.red_bits > 8 || info.green_bits > 8 || info.blue_bits > 8 || info.grey_bits > 8)
        return fail(kName, 0x10020001, "more than 8 bits in one colour");
    const uint32_t n = info.cells_in_use;
    const uint32_t size = image.cmap_size;
    // Since prepare set cmap_size to the request, first is the old size. It equals the request
    // when the request was not larger, and then nothing is generated.
    const uint32_t first = size - info.entries_to_generate;
    tIMK_CmapCell* cells = info.cells;
    // Equal counts keep the lower cell code first.
    std::stable_sort(cells, cells + n,
                     [](const tIMK_CmapCell& a, const tIMK_CmapCell& b) { return a.count > b.count; });
    uint64_t total = 0;
    // Filling stops early if there are fewer cells than entries to generate. The 256 grey cells
    // cannot fill more than 256 entries.
    for (uint32_t k = first; k < size && k - first < n; ++k) {
        tIMK_CmapCell& cell = cells[k - first];
        setCentre(image, k, cell.code);
        total += cell.count;
        // The cell records which map entry now holds its colour.
        cell.entry = k;
    }
    uint32_t distinct = 0;
    while (distinct < n && cells[distinct].count != 0) ++distinct;
    info.distinct_colours = distinct;
    uint64_t pixels = uint64_t(image.width) * image.height;
    // This is the percentage of the whole image's pixels that fall in the chosen cells. For
    // example, 90 of 120 pixels gives 75. An image with no pixels reports 0.
    info.coverage = pixels ? uint16_t(total * 100 / pixels) : 0;
    // Returning the cells to code order makes cells[code] valid for IMK_cmap_get_occurrences.
    std::sort(cells, cells + n, [](const tIMK_CmapCell& a, const tIMK_CmapCell& b) { return a.code < b.code; });
    // Generated entries past the cells that occur become (0, 0, 0). For example, with first 16, 10
    // distinct colours and size 256, entries 26 to 255 are cleared. Entries that went to
    // zero-count cells are among them.
    for (uint32_t k = first + distinct; k < size; ++k)
        image.cmap[4 * k] = image.cmap[4 * k + 1] = image.cmap[4 * k + 2] = 0;
    return 0;
}

} // namespace

IMK_API uint32_t IMK_cmap_generate(uint32_t image, uint16_t colours, int16_t mode)
{
    return imk::Guarded("IMK_cmap_generate", [&]() -> uint32_t {
        uint32_t code = IMK_image_check(image);
        if (code) return fail(kName, code, "Corrupt image");
        tIMK_Image& rec = *imk::record(image);
        // With no lines in the strip, the call does nothing and succeeds.
        if (rec.lines_in_strip == 0) return 0;
        if (rec.format != IMK_Y8 && rec.format != IMK_Y16 && rec.format != IMK_RGB24)
            return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        // countStrip shifts Y16 samples down by data_width−8, which needs at least 8 bits.
        if (rec.format == IMK_Y16 && rec.data_width < 8)
            return fail(kName, IMK_ERR_CORRUPT_IMAGE, "Data width must be > 7 for Y16");
        if (rec.cmap == nullptr) return fail(kName, IMK_ERR_INVALID_STATE, "Colourmap is NULL");
        // The three steps passed to the protocol are: reset the histogram and work out the entries
        // to fill; count one strip of pixels; and turn the histogram into map entries.
        return imk::runStripProtocol(
            g_state, rec, mode, [&] { return prepare(rec, colours); }, [&] { return countStrip(rec); },
            [&] { return histogramToCmap(rec); });
    });
}
