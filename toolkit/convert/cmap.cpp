// Colour maps: entries, named colours, standard maps, grey and colour tests,
// copies and the colour-map information record.
#include "barrier.h"
#include "imk_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

using imk::fail;

// RGB triples for the colour codes 0 to 15 that IMK_cmap_set_colour accepts; IMK_cmap_set_type
// type 1 copies all 16 rows, in order, into map entries 0 to 15.
constexpr uint8_t kNamedColours[16][3] = {
    {0, 0, 0},    {0, 0, 152}, {0, 152, 0}, {0, 152, 152}, {152, 0, 0}, {152, 0, 152}, {152, 152, 0}, {152, 152, 152},
    {76, 76, 76}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
};

// Map entries are four bytes wide, with red, green and blue in bytes 0 to 2; the fourth byte is
// never touched. For example, index 3 writes bytes 12, 13 and 14. There is no bounds check, so
// callers must already have limited the index.
void setEntry(uint8_t* cmap, uint32_t index, uint8_t r, uint8_t g, uint8_t b)
{
    cmap[4 * index] = r;
    cmap[4 * index + 1] = g;
    cmap[4 * index + 2] = b;
}

// The image's map after the handle and index checks, or null (reported).
uint8_t* checkedMap(uint32_t image, uint32_t index, const char* function, uint32_t* code)
{
    // On every failure the reported code also goes to *code, so callers can return it as it is.
    tIMK_Image* rec = imk::record(image);
    if (rec == nullptr) {
        *code = fail(function, IMK_ERR_INVALID_HANDLE);
        return nullptr;
    }
    // Both limits apply. An index may equal cmap_size, but it must stay below IMK_CMAP_ENTRIES,
    // which is the bound that the whole-map loops in this file use.
    if (index > rec->cmap_size || index >= IMK_CMAP_ENTRIES) {
        *code = fail(function, IMK_ERR_BAD_PARAMETER, "Illegal colourmap index (> max number of colours)");
        return nullptr;
    }
    // The handle and index are checked before the map's presence, so a bad index is reported even
    // for an image that has no map.
    if (rec->cmap == nullptr) {
        *code = fail(function, IMK_ERR_INVALID_STATE, "Colourmap is NULL");
        return nullptr;
    }
    return rec->cmap;
}

} // namespace

namespace imk {

// The record comes from malloc, and IMK_cmap_destroy_info releases it with free. On allocation
// failure it returns null without reporting. The defaults give 4+4+4 = 12 colour bits, which is
// exactly the largest total that prepare in cmap_generate accepts (4096 cells), and 8 grey bits
// (256 cells).
tIMK_CmapInfo* createCmapInfo()
{
    auto* info = static_cast<tIMK_CmapInfo*>(std::malloc(sizeof(tIMK_CmapInfo)));
    if (info == nullptr) return nullptr;
    std::memset(info, 0, sizeof *info);
    // The filler pattern in the cells is not counting data; prepare resets every cell it will use
    // before a generation counts anything.
    std::memset(info->cells, 0xAA, sizeof info->cells);
    info->red_bits = info->green_bits = info->blue_bits = 4;
    info->grey_bits = 8;
    info->entries_to_generate = 256;
    return info;
}

} // namespace imk

IMK_API uint32_t IMK_cmap_get_RGB_colour(uint32_t image, uint16_t index)
{
    return imk::Guarded("IMK_cmap_get_RGB_colour", [&]() -> uint32_t {
        uint32_t code = 0;
        const uint8_t* cmap = checkedMap(image, index, "IMK_cmap_get_RGB_colour", &code);
        if (cmap == nullptr) return code;
        // The result is packed as red, green, blue from high byte to low. For example, entry (18,
        // 52, 86) gives (18 << 16) | (52 << 8) | 86. On failure the reported error code is
        // returned instead.
        const uint8_t* e = cmap + 4 * index;
        return uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
    });
}

IMK_API uint32_t IMK_cmap_set_RGB_colour(uint32_t image, uint16_t index, uint8_t red, uint8_t green, uint8_t blue)
{
    return imk::Guarded("IMK_cmap_set_RGB_colour", [&]() -> uint32_t {
        uint32_t code = 0;
        uint8_t* cmap = checkedMap(image, index, "IMK_cmap_set_RGB_colour", &code);
        if (cmap == nullptr) return code;
        // Only the three colour bytes change; cmap_size stays as it is, even when the index equals
        // it.
        setEntry(cmap, index, red, green, blue);
        return 0;
    });
}

IMK_API uint32_t IMK_cmap_set_colour(uint32_t image, uint16_t index, uint16_t colour)
{
    return imk::Guarded("IMK_cmap_set_colour", [&]() -> uint32_t {
        uint32_t code = 0;
        uint8_t* cmap = checkedMap(image, index, "IMK_cmap_set_colour", &code);
        if (cmap == nullptr) return code;
        // The colour code is checked after the handle, index and map checks, so those failures are
        // the ones reported first.
        if (colour > 15) return fail("IMK_cmap_set_colour", IMK_ERR_NOT_SUPPORTED, "Unrecognised colour");
        const uint8_t* c = kNamedColours[colour];
        setEntry(cmap, index, c[0], c[1], c[2]);
        return 0;
    });
}

IMK_API uint32_t IMK_cmap_set_type(uint32_t image, uint16_t type)
{
    return imk::Guarded("IMK_cmap_set_type", [&]() -> uint32_t {
        static const char* const kName = "IMK_cmap_set_type";
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        if (rec->cmap == nullptr) return fail(kName, IMK_ERR_INVALID_STATE, "Colourmap is NULL");
        uint8_t* cmap = rec->cmap;
        // Types 1 to 3 also set cmap_size. Type 1 leaves every entry above 15 as it was, but the
        // map's size becomes 16.
        switch (type) {
        case 0: // black: the whole map, whatever its size in use
            for (uint32_t k = 0; k < IMK_CMAP_ENTRIES; ++k) setEntry(cmap, k, 0, 0, 0);
            return 0;
        case 1:
            for (uint32_t k = 0; k < 16; ++k)
                setEntry(cmap, k, kNamedColours[k][0], kNamedColours[k][1], kNamedColours[k][2]);
            rec->cmap_size = 16;
            return 0;
        case 2:
            // This is a grey ramp: entry k becomes (k, k, k), so entry 200 is (200, 200, 200).
            for (uint32_t k = 0; k < IMK_CMAP_ENTRIES; ++k) setEntry(cmap, k, uint8_t(k), uint8_t(k), uint8_t(k));
            rec->cmap_size = 256;
            return 0;
        case 3:
            // This gives 8 red, 8 green and 4 blue levels, 256 entries in all, indexed
            // (r*8+g)*4+b. Red and green rise in steps of 32 and blue in steps of 64, each
            // starting at 31. For example, r=7, g=0, b=3 gives entry 227 with colour (255, 31,
            // 223).
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t g = 0; g < 8; ++g)
                    for (uint32_t b = 0; b < 4; ++b)
                        setEntry(cmap, (r * 8 + g) * 4 + b, uint8_t(r * 32 + 31), uint8_t(g * 32 + 31),
                                 uint8_t(b * 64 + 31));
            rec->cmap_size = 256;
            return 0;
        default:
            return fail(kName, IMK_ERR_BAD_PARAMETER, "Unrecognized colourmap type");
        }
    });
}

IMK_API uint32_t IMK_cmap_is_grayscale(uint32_t image)
{
    return imk::Guarded("IMK_cmap_is_grayscale", [&]() -> uint32_t {
        static const char* const kName = "IMK_cmap_is_grayscale";
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        if (rec->cmap == nullptr) return fail(kName, IMK_ERR_INVALID_STATE, "Colourmap is NULL");
        // Only the entries in use are checked, capped at the map's bound. An empty map (cmap_size
        // 0) counts as grey and returns 1.
        uint32_t size = rec->cmap_size < IMK_CMAP_ENTRIES ? rec->cmap_size : IMK_CMAP_ENTRIES;
        for (uint32_t k = 0; k < size; ++k) {
            const uint8_t* e = rec->cmap + 4 * k;
            if (e[0] != e[1] || e[1] != e[2]) return 0;
        }
        return 1;
    });
}

IMK_API uint32_t IMK_image_is_colour(uint32_t image)
{
    return imk::Guarded("IMK_image_is_colour", [&]() -> uint32_t {
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail("IMK_image_is_colour", IMK_ERR_INVALID_HANDLE);
        // A paletted image counts as colour unless the test returns exactly 1, so an error from
        // the grey test also yields 1.
        if (rec->format == IMK_PALETTED) return IMK_cmap_is_grayscale(image) == 1 ? 0 : 1;
        // Apart from paletted images, this test relies on the numeric order of the format
        // constants: everything from IMK_RGB8 to IMK_XRGB32 except IMK_Y16 counts as colour, and
        // so does IMK_YUV411.
        return (rec->format >= IMK_RGB8 && rec->format <= IMK_XRGB32 && rec->format != IMK_Y16) ||
                       rec->format == IMK_YUV411
                   ? 1
                   : 0;
    });
}

IMK_API uint32_t IMK_cmap_copy(uint32_t source, uint32_t destination)
{
    return imk::Guarded("IMK_cmap_copy", [&]() -> uint32_t {
        static const char* const kName = "IMK_cmap_copy";
        tIMK_Image* src = imk::record(source);
        tIMK_Image* dst = imk::record(destination);
        if (src == nullptr || dst == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // Copying a map onto itself does nothing and succeeds.
        if (src == dst) return 0;
        // The size is set before the destination map is created, so if that allocation fails the
        // destination keeps the new size.
        dst->cmap_size = src->cmap_size;
        if (dst->cmap == nullptr && (dst->cmap = IMK_image_create_cmap()) == nullptr)
            return fail(kName, IMK_ERR_NO_MEMORY, "Cannot create colourmap");
        uint32_t size = src->cmap_size < IMK_CMAP_ENTRIES ? src->cmap_size : IMK_CMAP_ENTRIES;
        // Only three bytes per entry are copied, so the destination keeps its own fourth bytes. A
        // source without a map passes on its size but leaves the destination's entries unchanged.
        if (src->cmap != nullptr) {
            for (uint32_t k = 0; k < size; ++k) std::memcpy(dst->cmap + 4 * k, src->cmap + 4 * k, 3);
        }
        // A source with no info record leaves the destination's record, if it has one, untouched.
        // Otherwise the destination's record is created if needed and overwritten whole.
        if (src->cmap_info == nullptr) return 0;
        if (dst->cmap_info == nullptr && (dst->cmap_info = imk::createCmapInfo()) == nullptr)
            return fail(kName, IMK_ERR_NO_MEMORY, "Cannot create cmap info structure");
        *dst->cmap_info = *src->cmap_info;
        return 0;
    });
}

IMK_API tIMK_CmapInfo* IMK_cmap_create_info(void)
{
    // The caller owns the record and frees it with free. Null means the allocation failed, and
    // that is not reported.
    return imk::Guarded("IMK_cmap_create_info", [&]() -> tIMK_CmapInfo* { return imk::createCmapInfo(); });
}

IMK_API uint32_t IMK_cmap_destroy_info(uint32_t image)
{
    return imk::Guarded("IMK_cmap_destroy_info", [&]() -> uint32_t {
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail("IMK_cmap_destroy_info", IMK_ERR_INVALID_HANDLE);
        // Setting the pointer to null makes a second call harmless, because free of null does
        // nothing.
        std::free(rec->cmap_info);
        rec->cmap_info = nullptr;
        return 0;
    });
}

IMK_API uint32_t IMK_cmap_get_occurrences(uint32_t image, uint32_t code)
{
    return imk::Guarded("IMK_cmap_get_occurrences", [&]() -> uint32_t {
        static const char* const kName = "IMK_cmap_get_occurrences";
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // A missing info record is reported with the invalid-handle code, not the invalid-state
        // code.
        if (rec->cmap_info == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "No cmap info structure");
        if (code >= IMK_CMAP_CELLS) return fail(kName, IMK_ERR_BAD_PARAMETER, "Cell code above 4095");
        // histogramToCmap sorts the cells back into code order when it finishes, so cells[code] is
        // the cell for that code. Only the first cells_in_use cells were reset by the last
        // prepare.
        return rec->cmap_info->cells[code].count;
    });
}
