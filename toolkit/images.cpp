// Image records behind handles: creation, destruction, parameters, pointers,
// flags, the check, strips and the library's initialisation.
#include "barrier.h"
#include "imk_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <unordered_map>

namespace imk {
void resetErrorState();
}

namespace {

using imk::fail;

// Slot indexes equal handles, so a handle is looked up without a search; with 65536 slots,
// creation hands out handles 1 to 65535.
constexpr uint32_t kSlots = 65536;
tIMK_Image* g_images[kSlots]; // slot 0 is never used
uint64_t g_creation[kSlots];  // which creation made the slot's image (counted from 1)
uint64_t g_creations;         // images created so far
uint32_t g_lowestFree = 1;    // no slot below this one is free
// How many handles hold each record (IMK_PTR_RECORD lets handles share one):
// a record is freed with its last handle, without a search of the slots.
std::unordered_map<const tIMK_Image*, uint32_t> g_holders;

// Set once initialisation has run, either through ensureInitialised or through IMK_Init. It is
// read without the lock as the fast path.
std::atomic<bool> g_initialised{false};
// Makes concurrent first calls of ensureInitialised run the initialisation only once.
std::once_flag g_initOnce;

// record() and the public entry points use this bound, so a handle of 0 or above IMK_MAX_IMAGES
// never reaches a slot through them.
bool inRange(uint32_t handle) { return handle >= 1 && handle <= IMK_MAX_IMAGES; }

// Depth and data width that setting a format gives; depth 0 = unrecognised.
struct FormatDepth {
    uint16_t depth;
    uint16_t dataWidth; // 0 = left as it is
};

// Only IMK_PARAM_FORMAT uses this. Each format recognised here also appears in kDepthRules with
// the same depth, so a record given a format this way passes checkRecord's depth test until its
// depth is set otherwise. For example, format 7 gives depth 24 and keeps data_width, while format
// 6 gives depth 16 and data width 16.
FormatDepth formatDepth(uint16_t format)
{
    switch (format) {
    case 1:
        return {1, 0};
    case 2:
    case 3:
    case 4:
        return {8, 8};
    case 5:
        return {15, 0};
    case 6:
    case 12:
    case 14:
    case 103:
    case 104:
    case 106:
        return {16, 16};
    case 7:
    case 8:
        return {24, 0};
    case 9:
    case 10:
    case 11:
    case 13:
    case 15:
    case 16:
    case 100:
    case 101:
    case 102:
    case 108:
        return {32, 0};
    case 17:
        return {64, 0};
    // Format 0 also lands here, but IMK_PARAM_FORMAT returns before asking for it.
    default:
        return {0, 0};
    }
}

// One row of the check table: the formats it covers, the depth they need,
// and the code and message when they do not have it.
struct DepthRule {
    uint16_t formats[7];
    uint16_t depth;
    uint32_t code;
    const char* message;
};

// Each formats array is padded with zeros past its listed entries, which is why depthRule refuses
// format 0 before searching.
constexpr DepthRule kDepthRules[] = {
    {{1}, 1, 0x10050001, "Depth not 1"},      {{2}, 8, 0x10050002, "Depth not 8"},
    {{3}, 8, 0x10050008, "Depth not 8"},      {{4}, 8, 0x1005000D, "Depth not 8"},
    {{5}, 15, 0x1005000C, "Depth not 15"},    {{6, 12, 103, 106}, 16, 0x10050009, "Depth not 16"},
    {{7, 8}, 24, 0x10050003, "Depth not 24"}, {{9, 10, 11, 13, 15, 100, 108}, 32, 0x10050004, "Depth not 32"},
    {{14}, 16, 0x1005000B, "Depth not 16"},   {{16}, 32, 0x1005000E, "Depth not 32"},
    {{17}, 64, 0x1005000F, "Depth not 64"},   {{101, 102}, 32, 0x10050005, "Depth not 32"},
    {{104}, 16, 0x10050006, "Depth not 16"},
};

const DepthRule* depthRule(uint16_t format)
{
    // Without this test, format 0 would match the zero padding of the first rule and be checked as
    // format 1.
    if (format == 0) return nullptr;
    for (const DepthRule& rule : kDepthRules) {
        for (uint16_t f : rule.formats) {
            if (f == format) return &rule;
        }
    }
    return nullptr;
}

// Validates the record by format and computes skip bytes, bytes per line and
// strip size. Returns the code (and the message through `message`).
uint32_t checkRecord(tIMK_Image& image, const char** message)
{
    // The record is changed in place even when a check fails. frame_count, skip_bytes and
    // bytes_per_line are written before the format is examined, so callers read the recomputed
    // values afterwards. A frame_count of 0 becomes 1.
    if (image.frame_count < 2) image.frame_count = 1;
    // Every line length below (up to 8 bytes a pixel plus padding) must fit 32 bits.
    if (uint64_t(image.width) * 8 + image.alignment > 0xFFFFFFFFu) {
        *message = "Image too wide";
        return IMK_ERR_CORRUPT_IMAGE;
    }
    // The line length is the data bytes for width and depth plus padding to the alignment; for
    // example, 30 data bytes with alignment 4 give 2 skip bytes and 32 bytes per line.
    image.skip_bytes = IMK_image_calc_skip_bytes(image.width, image.depth, image.alignment);
    image.bytes_per_line = uint32_t(imk::lineDataBytes(image.width, image.depth)) + image.skip_bytes;

    // The format tests from here run in a fixed order and the first failure returns, so a
    // format-14 record with a bad data width reports that rather than a wrong depth.
    const DepthRule* rule = depthRule(image.format);
    if (rule == nullptr) {
        *message = "Unrecognised image";
        return 0x10050010;
    }
    // This is set before the depth test, so a format-2 record leaves with data width 8 even if its
    // depth is wrong.
    if (image.format == 2) image.data_width = 8;
    if (image.format == 3 && image.cmap_size == 0) {
        *message = "Colourmap should not be 0 size";
        return 0x10050007;
    }
    if (image.format == 14 && (image.data_width < 1 || image.data_width > 16)) {
        *message = "Data width not between 1 and 16";
        return 0x1005000A;
    }
    if (image.format == 16) { // one byte per pixel first
        // The length is recomputed as if the depth were 8, so the line holds width bytes plus
        // their own padding, whatever depth the record carries.
        image.skip_bytes = IMK_image_calc_skip_bytes(image.width, 8, image.alignment);
        image.bytes_per_line = image.width + image.skip_bytes;
    }
    // The division applies to the depth-based length, skip bytes included, and comes before the
    // depth test; an 800-byte line becomes 200.
    if (image.format == 17) image.bytes_per_line /= 4;
    if (image.depth != rule->depth) {
        *message = rule->message;
        return rule->code;
    }
    // These formats get fixed line lengths of 8 or 4 bytes a pixel with no skip bytes, and only
    // after passing the depth test.
    if (image.format == 101 || image.format == 102) image.bytes_per_line = image.width * 8;
    if (image.format == 104) image.bytes_per_line = image.width * 4;
    // strip_size is the last value set and is set only on success; a failing check leaves the
    // earlier strip_size in place.
    image.strip_size = image.lines_in_strip * image.bytes_per_line;
    return 0;
}

// A locked buffer keeps both its pointer and its companion; only an unlocked one is freed and
// cleared. JPEG data goes through the hook whatever the lock, but only when a JPEG structure
// exists and the hook is installed.
void freeRecordData(tIMK_Image& image)
{
    if (!(image.flags & IMK_FLAG_LOCKED)) {
        std::free(image.data);
        image.data = nullptr;
        image.data_companion = 0;
    }
    if (image.jpeg != nullptr && imk::services().jpegFreeData) imk::services().jpegFreeData(&image);
}

// A record counts as live while any handle holds it; IMK_PTR_RECORD accepts only such pointers.
bool isLiveRecord(const tIMK_Image* rec) { return g_holders.count(rec) != 0; }

void freeRecord(tIMK_Image* rec)
{
    // The lock flag is cleared first so that freeRecordData frees the pixel buffer as well.
    rec->flags &= ~IMK_FLAG_LOCKED;
    freeRecordData(*rec);
    std::free(rec->cmap);
    std::free(rec->cmap_info);
    if (rec->jpeg != nullptr && imk::services().jpegDestroy) imk::services().jpegDestroy(rec);
    std::free(rec);
}

// One handle lets go of `rec`; the last frees it.
void release(tIMK_Image* rec)
{
    // A pointer not in the table is ignored. Otherwise its count drops by one, and the record is
    // freed only when the count reaches 0.
    auto it = g_holders.find(rec);
    if (it == g_holders.end() || --it->second != 0) return;
    g_holders.erase(it);
    freeRecord(rec);
}

uint32_t destroyOne(uint32_t handle)
{
    imk::LockGuard lock;
    if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
    // The slot is not range-checked again here; destroyAll passes every slot from 1 up.
    tIMK_Image* rec = g_images[handle];
    if (rec == nullptr) return 0;
    // The slot is cleared before release, so no slot points at the record if release frees it.
    g_images[handle] = nullptr;
    // Lowering the search start lets IMK_image_create reuse this handle first; for example,
    // destroying 3 while the mark is 7 makes the next creation take 3.
    g_lowestFree = std::min(g_lowestFree, handle);
    release(rec);
    return 0;
}

// This asks the holder table rather than scanning the slots, so a record shared by several handles
// counts once.
bool anyImage() { return !g_holders.empty(); }

void freeGlobalTables()
{
    imk::freeConversionTables();
    imk::Services& s = imk::services();
    if (s.freeHueTable) s.freeHueTable();
    if (s.freeJpegDecodeTables) s.freeJpegDecodeTables();
}

uint32_t destroyAll()
{
    imk::LockGuard lock;
    if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
    // Each destroyOne takes the lock again inside this one. Once the slots are empty, the chroma
    // keys, LUTs and displays are torn down in that order, then the global tables.
    for (uint32_t h = 1; h < kSlots; ++h) destroyOne(h);
    imk::Services& s = imk::services();
    if (s.destroyChromaKeys) s.destroyChromaKeys();
    IMK_LUT_destroy(IMK_ALL_IMAGES);
    if (s.destroyDisplays) s.destroyDisplays();
    freeGlobalTables();
    return 0;
}

void runInitialisation()
{
    // The lock is made before the guard below takes it.
    imk::ensureLock();
    {
        imk::LockGuard lock;
        imk::resetErrorState();
        // The flag is set under the lock along with the error reset; after that, ensureInitialised
        // skips call_once.
        g_initialised.store(true);
        if (imk::services().clearSequenceContexts) imk::services().clearSequenceContexts();
    }
    // The JPEG tables are built after the lock is released.
    if (imk::services().buildJpegTables) imk::services().buildJpegTables();
}

// Fields of the JPEG structure, reached through the JPEG piece; null when
// the image has no JPEG structure.
constexpr size_t kJpegBlockBytes = 32;

// This accessor and the two below return null when the record has no JPEG structure or the
// matching hook is not installed. Callers report that as an invalid handle or return null.
uint32_t* jpegLength(tIMK_Image& rec)
{
    auto hook = imk::services().jpegLengthField;
    return rec.jpeg && hook ? hook(&rec) : nullptr;
}

uint8_t** jpegPointer(tIMK_Image& rec, uint16_t id)
{
    auto hook = imk::services().jpegPointerField;
    return rec.jpeg && hook ? hook(&rec, id) : nullptr;
}

uint8_t* jpegBlock(tIMK_Image& rec)
{
    auto hook = imk::services().jpegCommentBlock;
    return rec.jpeg && hook ? hook(&rec) : nullptr;
}

// field points to one of the record's name arrays, so one routine serves both file names. The
// longest name accepted has IMK_NAME_LENGTH - 1 characters, and length + 1 copies it with its
// terminating zero.
uint32_t setName(uint32_t handle, char (tIMK_Image::*field)[IMK_NAME_LENGTH], const char* name, const char* function)
{
    tIMK_Image* rec = imk::record(handle);
    if (rec == nullptr) return fail(function, IMK_ERR_INVALID_HANDLE);
    if (name == nullptr) return fail(function, IMK_ERR_BAD_PARAMETER, "No file name");
    size_t length = std::strlen(name);
    if (length >= IMK_NAME_LENGTH) return fail(function, IMK_ERR_BAD_PARAMETER, "File name too long");
    std::memcpy(rec->*field, name, length + 1);
    return 0;
}

} // namespace

namespace imk {

Services& services()
{
    // One Services instance is made on first use. Hooks left unset stay null, and every caller in
    // this file tests them before calling.
    static Services s;
    return s;
}

// Returns null both for an out-of-range handle and for an empty slot.
tIMK_Image* record(uint32_t handle) { return inRange(handle) ? g_images[handle] : nullptr; }

bool keepsOwnStrip(uint32_t handle)
{
    // Freeing and allocating a large strip per call costs a fresh mapping
    // and a page fault per page; an unlocked buffer is the toolkit's own
    // malloc block, whose usable size tells whether the strip still fits.
    tIMK_Image* rec = record(handle);
    // The check recomputes bytes_per_line from the current parameters, so the need below reflects
    // any change made since the buffer was allocated.
    const char* message = "";
    if (rec == nullptr || rec->data == nullptr || (rec->flags & IMK_FLAG_LOCKED) || rec->jpeg != nullptr ||
        checkRecord(*rec, &message) != 0)
        return false;
    const uint64_t need = uint64_t(rec->bytes_per_line) * rec->lines_in_strip;
    const uint64_t have = malloc_usable_size(rec->data);
    // The buffer is kept when the strip fills between half and all of its usable size. With
    // 1,048,576 usable bytes, a need of 600,000 keeps it, while a need of 400,000 or 1,100,000
    // sends renewStrip to free and allocate again.
    if (need == 0 || need > have || need < have / 2) return false;
    // data_companion is zeroed when the buffer is kept, just as freeRecordData does when it frees
    // one.
    rec->data_companion = 0;
    return true;
}

uint32_t renewStrip(uint32_t handle)
{
    // Otherwise the old data is freed, unless it is locked, and a strip of bytes_per_line times
    // lines_in_strip is allocated.
    if (keepsOwnStrip(handle)) return 0;
    IMK_image_free_data(handle);
    return IMK_image_malloc_a_strip(handle);
}

uint64_t creationOf(uint32_t handle)
{
    LockGuard lock;
    // Creations are counted from 1, so 0 means no record or no lock. The number belongs to the
    // slot: IMK_PTR_RECORD replacing the slot's record leaves it unchanged.
    return lock.ok() && record(handle) ? g_creation[handle] : 0;
}

void ensureInitialised()
{
    // The atomic test skips call_once once the flag is set, including when IMK_Init ran first.
    if (!g_initialised.load()) std::call_once(g_initOnce, runInitialisation);
}

uint32_t setFormat(uint32_t handle, uint16_t format)
{
    // This goes through the public setter, so depth and data width follow the format just as they
    // do there.
    return IMK_image_set_parameter(handle, IMK_PARAM_FORMAT, format);
}

} // namespace imk

namespace {

// Enters a new record, its colour map made, among the held ones; 0, or the
// failure reported under IMK_image_create.
uint32_t holdNew(tIMK_Image* rec)
{
    // A failed colour map allocation is reported as lack of memory; the caller frees the record on
    // any nonzero result.
    if (rec->cmap == nullptr) return fail("IMK_image_create", IMK_ERR_NO_MEMORY);
    return imk::Guarded(
        "IMK_image_create",
        [&] {
            // Each new record starts with one holder, its own handle.
            g_holders.emplace(rec, 1u);
            return 0u;
        },
        "");
}

} // namespace

IMK_API uint8_t* IMK_image_create_cmap(void)
{
    return imk::Guarded("IMK_image_create_cmap", [&]() -> uint8_t* {
        // Returns null on allocation failure, which holdNew turns into a failure of
        // IMK_image_create.
        auto* cmap = static_cast<uint8_t*>(std::malloc(IMK_CMAP_BYTES));
        if (cmap != nullptr) std::memset(cmap, 0xAA, IMK_CMAP_BYTES);
        return cmap;
    });
}

IMK_API uint32_t IMK_image_create(void)
{
    return imk::Guarded("IMK_image_create", [&]() -> uint32_t {
        // Through this path, initialisation runs at most once, before the first slot search.
        imk::ensureInitialised();
        uint32_t handle = 0;
        {
            imk::LockGuard lock;
            if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
            // The search starts at g_lowestFree, since every slot below it is in use.
            for (uint32_t h = g_lowestFree; h < kSlots && handle == 0; ++h) {
                if (g_images[h] == nullptr) handle = h;
            }
            if (handle == 0) return fail("IMK_image_create", IMK_ERR_NO_HANDLES, "Run out of image handles");
            auto* rec = static_cast<tIMK_Image*>(std::calloc(1, sizeof(tIMK_Image)));
            if (rec == nullptr) return fail("IMK_image_create", 0x10060001);
            // These are a fresh record's defaults; everything else starts zeroed by calloc,
            // including format 0 and the flags.
            rec->height = 32767;
            rec->alignment = 2;
            rec->current_frame = 1;
            rec->lines_in_strip = 8;
            rec->cmap = IMK_image_create_cmap();
            if (const uint32_t rc = holdNew(rec)) {
                std::free(rec->cmap);
                std::free(rec);
                return rc;
            }
            g_images[handle] = rec;
            // The counter is pre-incremented so the first creation is numbered 1 and 0 stays free
            // for creationOf's no-record answer.
            g_creation[handle] = ++g_creations;
            // Every slot up to this handle is now in use, so the next search starts just past it.
            g_lowestFree = handle + 1;
        }
        return handle;
    });
}

IMK_API uint32_t IMK_image_destroy(uint32_t image)
{
    return imk::Guarded("IMK_image_destroy", [&]() -> uint32_t {
        // Every slot is emptied and the shared tables are freed.
        if (image == IMK_ALL_IMAGES) return destroyAll();
        if (image == IMK_TIDY_UP) {
            imk::LockGuard lock;
            if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
            // Tidying up frees only the global tables, and it refuses with an internal error while
            // any record is still held.
            if (anyImage()) return IMK_ERR_INTERNAL;
            freeGlobalTables();
            return 0;
        }
        // An out-of-range handle is ignored without a failure report.
        if (!inRange(image)) return 0;
        return destroyOne(image);
    });
}

IMK_API uint32_t IMK_ImageUnlockAndDestroy(uint32_t image)
{
    return imk::Guarded("IMK_ImageUnlockAndDestroy", [&]() -> uint32_t {
        // The flag is cleared on the record itself, so other handles sharing it see it unlocked if
        // this handle is not the last.
        if (tIMK_Image* rec = imk::record(image)) rec->flags &= ~IMK_FLAG_LOCKED;
        return IMK_image_destroy(image);
    });
}

IMK_API uint32_t IMK_image_set_parameter(uint32_t image, uint16_t id, uint32_t value)
{
    return imk::Guarded("IMK_image_set_parameter", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_set_parameter";
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        switch (id) {
        case IMK_PARAM_FORMAT: {
            // The format is stored before it is recognised, so an unrecognised format stays in the
            // record after the failure.
            rec->format = static_cast<uint16_t>(value);
            rec->flags &= ~IMK_FLAG_DIB;
            // Format 0 is accepted and leaves depth and data width as they were.
            if (rec->format == 0) return 0;
            FormatDepth fd = formatDepth(rec->format);
            if (fd.depth == 0) return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unrecognized image type");
            rec->depth = fd.depth;
            if (fd.dataWidth) rec->data_width = fd.dataWidth;
            // A paletted image gets a 256-entry map size only if no size was set.
            if (rec->format == IMK_PALETTED && rec->cmap_size == 0) rec->cmap_size = 256;
            return 0;
        }
        case IMK_PARAM_WIDTH:
            rec->width = value;
            return 0;
        case IMK_PARAM_HEIGHT:
            rec->height = value;
            return 0;
        case IMK_PARAM_DEPTH:
            rec->depth = static_cast<uint16_t>(value);
            return 0;
        case IMK_PARAM_STRIP_LINES:
            rec->lines_in_strip = value;
            return 0;
        case IMK_PARAM_BYTES_PER_LINE:
            rec->bytes_per_line = value;
            return 0;
        case IMK_PARAM_STRIP_SIZE:
            rec->strip_size = value;
            return 0;
        case IMK_PARAM_DATA_WIDTH:
            rec->data_width = static_cast<uint16_t>(value);
            return 0;
        case IMK_PARAM_FRAME_COUNT:
            rec->frame_count = value;
            return 0;
        case IMK_PARAM_CURRENT_FRAME:
            rec->current_frame = value;
            return 0;
        case IMK_PARAM_CMAP_SIZE:
            // The map holds 256 entries; a larger size would send every map
            // operation past it.
            if ((value & 0xFFFF) > IMK_CMAP_ENTRIES)
                return fail(kName, IMK_ERR_BAD_PARAMETER, "Colourmap size above 256");
            // Only the low 16 bits are kept, matching the test above: 0x10100 passes and is stored
            // as 256.
            rec->cmap_size = static_cast<uint16_t>(value);
            return 0;
        case IMK_PARAM_JPEG_LENGTH: {
            uint32_t* length = jpegLength(*rec);
            // The write goes through the JPEG hook's field, so the length lives in the JPEG
            // structure, not in the record.
            if (length == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "JPEG structure does not exist");
            *length = value;
            return 0;
        }
        case IMK_PARAM_FIELD:
            rec->field = static_cast<uint16_t>(value);
            return 0;
        case IMK_PARAM_ALIGNMENT:
            rec->alignment = value;
            return 0;
        case IMK_PARAM_OUTPUT_ALIGNMENT:
            rec->output_alignment = value;
            return 0;
        default:
            return fail(kName, IMK_ERR_BAD_PARAMETER);
        }
    });
}

IMK_API uint32_t IMK_image_get_parameter(uint32_t image, uint16_t id)
{
    return imk::Guarded("IMK_image_get_parameter", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_get_parameter";
        // The version is answered for any handle, valid or not.
        if (id == IMK_PARAM_VERSION) return IMK_VERSION;
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        switch (id) {
        case IMK_PARAM_FORMAT:
            return rec->format;
        case IMK_PARAM_WIDTH:
            return rec->width;
        case IMK_PARAM_HEIGHT:
            return rec->height;
        case IMK_PARAM_DEPTH:
            return rec->depth;
        case IMK_PARAM_STRIP_LINES:
            return rec->lines_in_strip;
        case IMK_PARAM_BYTES_PER_LINE:
            return rec->bytes_per_line;
        case IMK_PARAM_STRIP_SIZE:
            return rec->strip_size;
        case IMK_PARAM_DATA_WIDTH:
            return rec->data_width;
        case IMK_PARAM_FRAME_COUNT:
            return rec->frame_count;
        case IMK_PARAM_CURRENT_FRAME:
            return rec->current_frame;
        case IMK_PARAM_CMAP_SIZE:
            return rec->cmap_size;
        case IMK_PARAM_JPEG_LENGTH: {
            uint32_t* length = jpegLength(*rec);
            if (length == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "JPEG structure does not exist");
            return *length;
        }
        case IMK_PARAM_FIELD:
            return rec->field;
        case IMK_PARAM_ALIGNMENT:
            return rec->alignment;
        case IMK_PARAM_OUTPUT_ALIGNMENT:
            return rec->output_alignment;
        case IMK_PARAM_SAMPLES_PER_PIXEL:
            // Formats 4, 5, 6 and 12 count three samples and format 14 counts one. Other formats
            // derive the count from depth; for example, depth 24 gives 3 and depth 1 gives 0.
            switch (rec->format) {
            case 4:
            case 5:
            case 6:
            case 12:
                return 3;
            case 14:
                return 1;
            default:
                return rec->depth / 8u;
            }
        default:
            return fail(kName, IMK_ERR_BAD_PARAMETER, "Unknown parameter");
        }
    });
}

IMK_API uint32_t IMK_image_set_ptr(uint32_t image, uint16_t id, void* pointer)
{
    return imk::Guarded("IMK_image_set_ptr", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_set_ptr";
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        switch (id) {
        case IMK_PTR_DATA:
            // Only the pointer is stored; nothing is allocated, freed or checked.
            rec->data = static_cast<uint8_t*>(pointer);
            return 0;
        case IMK_PTR_CMAP:
            rec->cmap = static_cast<uint8_t*>(pointer);
            return 0;
        case IMK_PTR_JPEG:
            rec->jpeg = static_cast<struct Tjpeg*>(pointer);
            return 0;
        case IMK_PTR_JPEG_DATA:
        case IMK_PTR_JPEG_POSITION: {
            uint8_t** field = jpegPointer(*rec, id);
            if (field == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "Not a JPEG image");
            *field = static_cast<uint8_t*>(pointer);
            return 0;
        }
        case IMK_PTR_JPEG_BLOCK: {
            uint8_t* block = jpegBlock(*rec);
            if (block == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "Not a JPEG image");
            // A null pointer leaves the block untouched and still succeeds; otherwise exactly
            // kJpegBlockBytes bytes are copied in.
            if (pointer != nullptr) std::memcpy(block, pointer, kJpegBlockBytes);
            return 0;
        }
        case IMK_PTR_RECORD: {
            // Only a record of this library may stand behind a handle.
            imk::LockGuard lock;
            if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
            auto* other = static_cast<tIMK_Image*>(pointer);
            if (other == nullptr || !isLiveRecord(other))
                return fail(kName, IMK_ERR_BAD_PARAMETER, "Not an image record");
            // Pointing a handle at its own record changes nothing.
            if (other != rec) {
                g_images[image] = other;
                // The new record's count rises before the old one's falls, so the old record is
                // freed here if this handle was its last holder.
                ++g_holders.find(other)->second;
                release(rec);
            }
            return 0;
        }
        default:
            return fail(kName, IMK_ERR_BAD_PARAMETER, "Unrecognized pointer type");
        }
    });
}

IMK_API void* IMK_image_get_ptr(uint32_t image, uint16_t id)
{
    return imk::Guarded("IMK_image_get_ptr", [&]() -> void* {
        tIMK_Image* rec = imk::record(image);
        // A bad handle gives null with no failure reported.
        if (rec == nullptr) return nullptr;
        switch (id) {
        case IMK_PTR_DATA:
            return rec->data;
        case IMK_PTR_CMAP:
            return rec->cmap;
        case IMK_PTR_RECORD:
            return rec;
        case IMK_PTR_JPEG:
            return rec->jpeg;
        case IMK_PTR_JPEG_DATA:
        case IMK_PTR_JPEG_POSITION: {
            uint8_t** field = jpegPointer(*rec, id);
            return field ? *field : nullptr;
        }
        case IMK_PTR_JPEG_BLOCK:
            return jpegBlock(*rec);
        default:
            return nullptr;
        }
    });
}

IMK_API uint32_t IMK_image_set_flags(uint32_t image, uint32_t bits, uint32_t set)
{
    return imk::Guarded("IMK_image_set_flags", [&]() -> uint32_t {
        auto apply = [bits, set](tIMK_Image& rec) {
            // Only a value of 1 sets the bits; any other value, 0 or 2 alike, clears them.
            if (set == 1)
                rec.flags |= bits;
            else
                rec.flags &= ~bits;
        };
        // The change is applied slot by slot, so a record shared by several handles gets the same
        // change more than once, with the same result.
        if (image == IMK_ALL_IMAGES) {
            imk::LockGuard lock;
            if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
            for (uint32_t h = 1; h < kSlots; ++h) {
                if (g_images[h]) apply(*g_images[h]);
            }
            return 0;
        }
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail("IMK_image_set_flags", IMK_ERR_INVALID_HANDLE);
        apply(*rec);
        return 0;
    });
}

IMK_API uint32_t IMK_image_get_flags(uint32_t image, uint32_t bits)
{
    return imk::Guarded("IMK_image_get_flags", [&]() -> uint32_t {
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail("IMK_image_get_flags", IMK_ERR_INVALID_HANDLE);
        // Returns 1 if any of the given bits is set, not only when all of them are.
        return (rec->flags & bits) ? 1 : 0;
    });
}

IMK_API uint32_t IMK_image_calc_skip_bytes(uint32_t width, uint16_t depth, uint32_t alignment)
{
    return imk::Guarded("IMK_image_calc_skip_bytes", [&]() -> uint32_t {
        if (alignment == 0) return 0; // no padding
        // Padding tops the line data up to the next multiple of alignment. For example, 30 bytes
        // with alignment 4 leave a remainder of 2, giving 2 skip bytes; a line that is already a
        // multiple needs none.
        uint32_t r = uint32_t(imk::lineDataBytes(width, depth) % alignment);
        return r ? alignment - r : 0;
    });
}

IMK_API uint32_t IMK_image_check(uint32_t image)
{
    return imk::Guarded("IMK_image_check", [&]() -> uint32_t {
        tIMK_Image* rec = imk::record(image);
        // A bad handle returns the corrupt-image code without reporting a failure.
        if (rec == nullptr) return IMK_ERR_CORRUPT_IMAGE;
        const char* message = "";
        uint32_t code = checkRecord(*rec, &message);
        return code ? fail("IMK_image_check", code, message) : 0;
    });
}

IMK_API uint32_t IMK_image_calc_total_strips(uint32_t image)
{
    return imk::Guarded("IMK_image_calc_total_strips", [&]() -> uint32_t {
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail("IMK_image_calc_total_strips", IMK_ERR_INVALID_HANDLE);
        if (rec->lines_in_strip == 0) return 0;
        // The division rounds up: height 100 with 8 lines a strip gives 13 strips, and a fresh
        // record's 32767 lines give 4096. The count is cut to 16 bits.
        return static_cast<uint16_t>((rec->height + rec->lines_in_strip - 1) / rec->lines_in_strip);
    });
}

IMK_API uint32_t IMK_image_malloc_a_strip(uint32_t image)
{
    return imk::Guarded("IMK_image_malloc_a_strip", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_malloc_a_strip";
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // A locked buffer that is already present is kept as it is.
        if ((rec->flags & IMK_FLAG_LOCKED) && rec->data != nullptr) return 0;
        // The check also recomputes bytes_per_line, which the size below uses.
        uint32_t code = IMK_image_check(image);
        if (code) return fail(kName, code, "Corrupt image");
        uint64_t size = uint64_t(rec->bytes_per_line) * rec->lines_in_strip;
        void* data = size <= 0xFFFFFFFFu ? imk::allocate(size) : nullptr;
        // Sizes above 32 bits fail here too, and the failure code carries the low 16 bits of the
        // requested size.
        if (data == nullptr) return fail(kName, IMK_ERR_NO_MEMORY | uint32_t(size & 0xFFFF));
        rec->data = static_cast<uint8_t*>(data);
        return 0;
    });
}

IMK_API uint32_t IMK_image_free_data(uint32_t image)
{
    return imk::Guarded("IMK_image_free_data", [&]() -> uint32_t {
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail("IMK_image_free_data", IMK_ERR_INVALID_HANDLE);
        // The freeing runs under the lock; freeRecordData leaves locked data in place.
        imk::LockGuard lock;
        if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
        freeRecordData(*rec);
        return 0;
    });
}

IMK_API uint32_t IMK_image_set_infilename(uint32_t image, const char* name)
{
    return imk::Guarded("IMK_image_set_infilename", [&]() -> uint32_t {
        return setName(image, &tIMK_Image::in_filename, name, "IMK_image_set_infilename");
    });
}

IMK_API uint32_t IMK_image_set_outfilename(uint32_t image, const char* name)
{
    return imk::Guarded("IMK_image_set_outfilename", [&]() -> uint32_t {
        return setName(image, &tIMK_Image::out_filename, name, "IMK_image_set_outfilename");
    });
}

IMK_API char* IMK_image_get_infilename(uint32_t image)
{
    return imk::Guarded("IMK_image_get_infilename", [&]() -> char* {
        tIMK_Image* rec = imk::record(image);
        return rec ? rec->in_filename : nullptr;
    });
}

IMK_API char* IMK_image_get_outfilename(uint32_t image)
{
    return imk::Guarded("IMK_image_get_outfilename", [&]() -> char* {
        tIMK_Image* rec = imk::record(image);
        return rec ? rec->out_filename : nullptr;
    });
}

IMK_API uint32_t IMK_copy_outfilename(uint32_t destination, uint32_t source)
{
    return imk::Guarded("IMK_copy_outfilename", [&]() -> uint32_t {
        tIMK_Image* dst = imk::record(destination);
        tIMK_Image* src = imk::record(source);
        if (dst == nullptr || src == nullptr) return fail("IMK_copy_outfilename", IMK_ERR_INVALID_HANDLE);
        // The whole array is copied and its last byte forced to zero, so the copy ends in a
        // terminator whatever the source holds.
        std::memcpy(dst->out_filename, src->out_filename, IMK_NAME_LENGTH);
        dst->out_filename[IMK_NAME_LENGTH - 1] = '\0';
        return 0;
    });
}

// Each getter returns 0 for a bad handle with no failure reported; otherwise it returns the field
// widened to 32 bits.
#define IMK_FIELD_GETTER(name, field)                                                                                  \
    IMK_API uint32_t name(uint32_t image)                                                                              \
    {                                                                                                                  \
        return imk::Guarded(#name, [&] {                                                                               \
            tIMK_Image* rec = imk::record(image);                                                                      \
            return rec ? uint32_t(rec->field) : 0u;                                                                    \
        });                                                                                                            \
    }
// IMK_get_lines_this_strip reads lines_in_strip, the configured number of lines a strip.
IMK_FIELD_GETTER(IMK_get_width, width)
IMK_FIELD_GETTER(IMK_get_height, height)
IMK_FIELD_GETTER(IMK_get_depth, depth)
IMK_FIELD_GETTER(IMK_get_bytes_per_line, bytes_per_line)
IMK_FIELD_GETTER(IMK_get_lines_this_strip, lines_in_strip)

IMK_API uint32_t IMK_Init(void)
{
    return imk::Guarded("IMK_Init", [&]() -> uint32_t {
        // Unlike ensureInitialised, this runs the initialisation on every call, and it sets the
        // flag that makes later creations skip it.
        runInitialisation();
        return 0;
    });
}

IMK_API uint32_t IMK_InitLibrary(void)
{
    // Delegates to IMK_Init.
    return imk::Guarded("IMK_InitLibrary", [&]() -> uint32_t { return IMK_Init(); });
}
