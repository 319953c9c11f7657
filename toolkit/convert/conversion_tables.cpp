// The process-wide conversion look-up tables: build, destroy, save, load.
#include "barrier.h"
#include "conversion_tables.h"
#include "imk_internal.h"
#include "pixel_math.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using imk::fail;

// There is one table per id from 200 to 205. It is absent while entries is null, and release is
// the only way this file frees it.
struct Table {
    const char* buildMessage;
    uint32_t entryBytes; // 1 or 2 (u16 entries, little-endian in files)
    void* entries = nullptr;
    uint32_t count = 0;     // entries held
    uint32_t dataWidth = 0; // table 202: the data width it was built for
};

// The tables are indexed by id−200. The paletted tables hold map indexes in 1-byte entries; 203
// and 204 hold packed RGB16/RGB15 words in 2-byte entries.
Table g_tables[6] = {
    {"Unable to generate RGB16 to paletted LUT", 1}, {"Unable to generate Y8 to paletted LUT", 1},
    {"Unable to generate Y16 to paletted LUT", 1},   {"Unable to generate YUV to RGB16 LUT", 2},
    {"Unable to generate YUV to RGB15 LUT", 2},      {"Unable to generate YUV to paletted LUT", 1},
};

bool knownId(uint32_t id) { return id >= 200 && id <= 205; }
// The id must already be in the range 200 to 205; it is not checked here.
Table& table(uint32_t id) { return g_tables[id - 200]; }

// Each count is one entry per possible input: 65536 for every RGB16 word, 256 for every Y8 byte,
// 2^19 for the 7+6+6-bit YUV index of fillYuvTable, and 2^15 for the 5+5+5-bit index of table 205.
// Table 202 gets 0 here because its size depends on the data width.
uint32_t fixedCount(uint32_t id)
{
    switch (id) {
    case 200:
        return 65536;
    case 201:
        return 256;
    case 203:
    case 204:
        return 524288;
    case 205:
        return 32768;
    default:
        return 0;
    }
}

void release(Table& t)
{
    std::free(t.entries);
    t.entries = nullptr;
    t.count = 0;
    // Clearing count and width makes a freed table match no size and no width.
    t.dataWidth = 0;
}

// Makes the table hold `count` entries; a present table of that size is kept.
bool reserve(Table& t, uint32_t count)
{
    // A table of the same size is reused as it is, and its builder or loader overwrites every
    // entry.
    if (t.entries != nullptr && t.count == count) return true;
    // The old table is freed before the new allocation, so on failure the table is left absent,
    // not stale.
    release(t);
    // Vector lookups read a whole 32-bit word at an entry: two bytes of
    // slack after the last one.
    const size_t bytes = size_t(count) * t.entryBytes;
    t.entries = std::malloc(bytes + 2);
    if (t.entries == nullptr) return false;
    // The slack bytes are zeroed so that the word read past the last entry sees fixed bytes.
    std::memset(static_cast<uint8_t*>(t.entries) + bytes, 0, 2);
    t.count = count;
    return true;
}

uint32_t reserveOrFail(uint32_t id, uint32_t count, const char* function)
{
    Table& t = table(id);
    return reserve(t, count) ? 0 : fail(function, IMK_ERR_NO_MEMORY, t.buildMessage);
}

uint32_t y16Width(const tIMK_Image& image, const char* function)
{
    // Only widths 9 to 16 are allowed, which gives 512 to 65536 entries. A width of 10, for
    // example, gives 1024 entries.
    if (image.data_width < 9) return fail(function, IMK_ERR_CORRUPT_IMAGE, "data width should > 8 (and <= 16)");
    if (image.data_width > 16) return fail(function, IMK_ERR_CORRUPT_IMAGE, "data width should <= 16 (and > 8)");
    return 0;
}

// Fills a closest-colour table: entry i is the nearest map entry to colourOf(i).
template <class ColourOf>
void fillPaletted(uint8_t* entries, uint32_t count, const tIMK_Image& image, ColourOf colourOf)
{
    for (uint32_t i = 0; i < count; ++i) {
        imk::Rgb c = colourOf(i);
        // Each entry is the closest of the first cmap_size map entries to that input's colour, so
        // the table is only valid for the map it was built from.
        entries[i] = imk::closestEntry(image.cmap, image.cmap_size, c.r, c.g, c.b);
    }
}

template <class Pack> void fillYuvTable(uint16_t* entries, Pack pack)
{
    // Index i is split into 7 bits of Y, 6 of U and 6 of V, which are scaled back by 2, 4 and 4.
    // For example, i = (100 << 12) | (32 << 6) | 16 converts Y, U, V = 200, 128, 64.
    for (uint32_t i = 0; i < 524288; ++i)
        entries[i] = pack(imk::yuvToRgb(2 * (i >> 12), 4 * ((i >> 6) & 63), 4 * (i & 63)));
}

// Tables are built, loaded and freed under the library lock, so that two
// conversions meeting an absent table build it once.
uint32_t generateFor(uint32_t id, uint32_t handle, const char* function)
{
    imk::LockGuard lock;
    // A lock failure returns IMK_ERR_SYSTEM_CALL without a report.
    if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
    tIMK_Image* image = nullptr;
    // Tables 203 and 204 do not depend on any map, so they need no image and are built with handle
    // 0.
    if (id != 203 && id != 204) {
        image = imk::record(handle);
        if (image == nullptr) return fail(function, IMK_ERR_INVALID_HANDLE);
    }
    uint32_t count = fixedCount(id);
    if (id == 202) {
        if (uint32_t code = y16Width(*image, function)) return code;
        // For example, a data width of 12 gives 4096 entries, one per sample value.
        count = 1u << image->data_width;
    }
    if (uint32_t code = reserveOrFail(id, count, function)) return code;
    Table& t = table(id);
    auto* bytes = static_cast<uint8_t*>(t.entries);
    switch (id) {
    case 200:
        // Each RGB16 word is unpacked to its colour and matched against the map.
        fillPaletted(bytes, count, *image, [](uint32_t w) { return imk::unpackRgb16(w); });
        break;
    case 201:
        fillPaletted(bytes, count, *image, [](uint32_t g) { return imk::Rgb{uint8_t(g), uint8_t(g), uint8_t(g)}; });
        break;
    case 202: {
        // Keeping the top 8 bits of each sample means that, at width 12, every sample from 0xAB0
        // to 0xABF gets the entry for grey 0xAB.
        uint32_t shift = image->data_width - 8u;
        fillPaletted(bytes, count, *image, [shift](uint32_t s) {
            uint8_t g = uint8_t(s >> shift);
            return imk::Rgb{g, g, g};
        });
        // The stored width is what ensureConversionTable compares before it reuses this table.
        t.dataWidth = image->data_width;
        break;
    }
    case 203:
        fillYuvTable(static_cast<uint16_t*>(t.entries), imk::packRgb16);
        break;
    case 204:
        fillYuvTable(static_cast<uint16_t*>(t.entries), imk::packRgb15);
        break;
    case 205:
        fillPaletted(bytes, count, *image,
                     [](uint32_t i) { return imk::yuvToRgb(8 * (i >> 10), 8 * ((i >> 5) & 31), 8 * (i & 31)); });
        break;
    }
    return 0;
}

uint32_t destroyTable(uint32_t id)
{
    imk::LockGuard lock;
    // Destroying an absent table does nothing and succeeds.
    release(table(id));
    return 0;
}

// Entries a file of table `id` holds for `image` (table 202: by its data width).
uint32_t fileCount(uint32_t id, const tIMK_Image& image)
{
    // Outside widths 9 to 16 this returns 0, which matches no present table, so saving such a
    // table fails.
    return id == 202 ? (image.data_width >= 9 && image.data_width <= 16 ? 1u << image.data_width : 0) : fixedCount(id);
}

uint32_t writeTable(const Table& t, FILE* file)
{
    std::vector<uint8_t> bytes(size_t(t.count) * t.entryBytes);
    if (t.entryBytes == 2) {
        auto* entries = static_cast<const uint16_t*>(t.entries);
        // Two-byte entries are stored little-endian whatever the host's byte order. The slack
        // bytes are not written.
        for (uint32_t i = 0; i < t.count; ++i) imk::putLe16(&bytes[2 * i], entries[i]);
    } else {
        std::memcpy(bytes.data(), t.entries, bytes.size());
    }
    // This returns 1 when fewer bytes than the table holds were written.
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() ? 0 : 1;
}

// Reads the file into the table; returns the bytes the file held, capped at
// one more than the table's size.
size_t readTable(Table& t, FILE* file)
{
    size_t size = size_t(t.count) * t.entryBytes;
    // It reads one byte more than the table holds, so a longer file returns size+1 and fails the
    // caller's exact-size check.
    std::vector<uint8_t> bytes(size + 1);
    size_t got = std::fread(bytes.data(), 1, size + 1, file);
    if (t.entryBytes == 2) {
        auto* entries = static_cast<uint16_t*>(t.entries);
        // Only complete byte pairs within the table's size are converted.
        for (size_t i = 0; 2 * i + 1 < std::min(got, size); ++i) entries[i] = imk::le16(&bytes[2 * i]);
    } else {
        std::memcpy(t.entries, bytes.data(), std::min(got, size));
    }
    return got;
}

} // namespace

namespace imk {

void freeConversionTables()
{
    imk::LockGuard lock;
    // All six tables are freed under the lock.
    for (Table& t : g_tables) release(t);
}

// This is read without the lock and gives null for unknown or absent tables.
const void* conversionTable(uint32_t id) { return knownId(id) ? table(id).entries : nullptr; }

uint32_t ensureConversionTable(uint32_t id, uint32_t image, const char* function)
{
    imk::LockGuard lock;
    if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
    Table& t = table(id);
    if (t.entries != nullptr) {
        tIMK_Image* rec = imk::record(image);
        // A present table is reused, except that table 202 built for a different width than this
        // image's is rebuilt. If the handle is invalid, a present table 202 is kept.
        if (id != 202 || rec == nullptr || t.dataWidth == rec->data_width) return 0;
    }
    return generateFor(id, image, function);
}

uint32_t y16TableWidth() { return table(202).dataWidth; }

} // namespace imk

// Each of these wrappers builds one fixed id. The YUV-to-RGB16 and YUV-to-RGB15 builders take no
// image.
IMK_API uint32_t IMK_generate_RGB16_to_paletted_LUT(uint32_t image)
{
    return imk::Guarded("IMK_generate_RGB16_to_paletted_LUT",
                        [&]() -> uint32_t { return generateFor(200, image, "IMK_generate_RGB16_to_paletted_LUT"); });
}
IMK_API uint32_t IMK_generate_Y8_to_paletted_LUT(uint32_t image)
{
    return imk::Guarded("IMK_generate_Y8_to_paletted_LUT",
                        [&]() -> uint32_t { return generateFor(201, image, "IMK_generate_Y8_to_paletted_LUT"); });
}
IMK_API uint32_t IMK_generate_Y16_to_paletted_LUT(uint32_t image)
{
    return imk::Guarded("IMK_generate_Y16_to_paletted_LUT",
                        [&]() -> uint32_t { return generateFor(202, image, "IMK_generate_Y16_to_paletted_LUT"); });
}
IMK_API uint32_t IMK_generate_YUV422_to_RGB16_LUT(void)
{
    return imk::Guarded("IMK_generate_YUV422_to_RGB16_LUT",
                        [&]() -> uint32_t { return generateFor(203, 0, "IMK_generate_YUV422_to_RGB16_LUT"); });
}
IMK_API uint32_t IMK_generate_YUV422_to_RGB15_LUT(void)
{
    return imk::Guarded("IMK_generate_YUV422_to_RGB15_LUT",
                        [&]() -> uint32_t { return generateFor(204, 0, "IMK_generate_YUV422_to_RGB15_LUT"); });
}
IMK_API uint32_t IMK_generate_YUV422_to_paletted_LUT(uint32_t image)
{
    return imk::Guarded("IMK_generate_YUV422_to_paletted_LUT",
                        [&]() -> uint32_t { return generateFor(205, image, "IMK_generate_YUV422_to_paletted_LUT"); });
}
// Each of these wrappers frees one fixed id.
IMK_API uint32_t IMK_destroy_RGB16_to_paletted_LUT(void)
{
    return imk::Guarded("IMK_destroy_RGB16_to_paletted_LUT", [&]() -> uint32_t { return destroyTable(200); });
}
IMK_API uint32_t IMK_destroy_Y8_to_paletted_LUT(void)
{
    return imk::Guarded("IMK_destroy_Y8_to_paletted_LUT", [&]() -> uint32_t { return destroyTable(201); });
}
IMK_API uint32_t IMK_destroy_Y16_to_paletted_LUT(void)
{
    return imk::Guarded("IMK_destroy_Y16_to_paletted_LUT", [&]() -> uint32_t { return destroyTable(202); });
}
IMK_API uint32_t IMK_destroy_YUV422_to_RGB16_LUT(void)
{
    return imk::Guarded("IMK_destroy_YUV422_to_RGB16_LUT", [&]() -> uint32_t { return destroyTable(203); });
}
IMK_API uint32_t IMK_destroy_YUV422_to_RGB15_LUT(void)
{
    return imk::Guarded("IMK_destroy_YUV422_to_RGB15_LUT", [&]() -> uint32_t { return destroyTable(204); });
}
IMK_API uint32_t IMK_destroy_YUV422_to_paletted_LUT(void)
{
    return imk::Guarded("IMK_destroy_YUV422_to_paletted_LUT", [&]() -> uint32_t { return destroyTable(205); });
}

IMK_API uint32_t IMK_image_conv_LUT_generate(uint32_t image, uint16_t id)
{
    return imk::Guarded("IMK_image_conv_LUT_generate", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_conv_LUT_generate";
        // The handle must be valid even for ids 203 and 204, which never read it.
        if (imk::record(image) == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        if (!knownId(id))
            return fail(kName, IMK_ERR_NOT_SUPPORTED, "LUT function not available for this image pixel format");
        return generateFor(id, image, kName);
    });
}

IMK_API uint32_t IMK_image_conv_LUT_destroy(int16_t id)
{
    return imk::Guarded("IMK_image_conv_LUT_destroy", [&]() -> uint32_t {
        // Casting to unsigned makes a negative id 32768 or higher, so knownId rejects it.
        if (!knownId(static_cast<uint16_t>(id)))
            return fail("IMK_image_conv_LUT_destroy", IMK_ERR_NOT_SUPPORTED,
                        "LUT function not available for this image pixel format");
        return destroyTable(static_cast<uint16_t>(id));
    });
}

IMK_API uint32_t IMK_image_conv_LUT_save(int32_t image, uint16_t id, const char* path)
{
    return imk::Guarded("IMK_image_conv_LUT_save", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_conv_LUT_save";
        tIMK_Image* rec = imk::record(static_cast<uint32_t>(image));
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        if (!knownId(id)) return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unrecognized LUT type");
        Table& t = table(id);
        if (t.entries == nullptr) return fail(kName, IMK_ERR_INVALID_STATE, "LUT has not been generated");
        // The table must have the size this image implies. For table 202 that means the image's
        // data width must match the width the table was built for.
        if (t.count != fileCount(id, *rec))
            return fail(kName, IMK_ERR_INVALID_STATE, "LUT was built for another data width");
        FILE* file = path ? std::fopen(path, "wb") : nullptr;
        if (file == nullptr) return fail(kName, IMK_ERR_OPEN_FAILED, "Failed to create file");
        bool written = writeTable(t, file) == 0;
        // A failed write is reported as a close failure.
        if (std::fclose(file) != 0 || !written) return fail(kName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}

IMK_API uint32_t IMK_image_conv_LUT_load(int32_t image, uint32_t id32, const char* path)
{
    return imk::Guarded("IMK_image_conv_LUT_load", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_conv_LUT_load";
        // Only the low 16 bits of the id are used, so 65736 loads table 200.
        uint16_t id = static_cast<uint16_t>(id32);
        tIMK_Image* rec = imk::record(static_cast<uint32_t>(image));
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        if (!knownId(id)) return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unrecognized LUT type");
        if (id == 202) {
            if (uint32_t code = y16Width(*rec, kName)) return code;
        }
        imk::LockGuard lock;
        if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
        // The table is sized from the image alone, with table 202 sized by the image's width,
        // before the file is opened.
        if (uint32_t code = reserveOrFail(id, fileCount(id, *rec), kName)) return code;
        Table& t = table(id);
        // Recording the width lets ensureConversionTable reuse the loaded table for images of the
        // same width.
        if (id == 202) t.dataWidth = rec->data_width;
        FILE* file = path ? std::fopen(path, "rb") : nullptr;
        if (file == nullptr) return fail(kName, IMK_ERR_OPEN_FAILED, "Failed to open file");
        size_t got = readTable(t, file);
        // Both a short file and a longer one (got = size+1) fail this check.
        if (got != size_t(t.count) * t.entryBytes) {
            std::fclose(file);
            release(t); // a half-filled table must not serve conversions
            return fail(kName, IMK_ERR_INVALID_STATE, "Incorrect number of bytes read - correct LUT selected?");
        }
        if (std::fclose(file) != 0) return fail(kName, IMK_ERR_CLOSE_FAILED, "Failed to close file");
        return 0;
    });
}
