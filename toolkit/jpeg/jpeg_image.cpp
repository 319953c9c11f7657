// JPEG images: the JPEG structure behind an image record, its compressed-data
// buffer, parameter copies and the preparation of a record for coding.
#include <cstdlib>
#include <new>
#include <cstring>

#include "barrier.h"
#include "jpeg_global_tables.h"
#include "jpeg_internal.h"

namespace imk::jpeg {

// On failure `code` is non-zero; `image` stays set when the record exists but has no JPEG
// structure.
JpegImage findJpeg(const char* function, uint32_t handle, const char* invalidMessage)
{
    JpegImage found;
    found.image = record(handle);
    if (!found.image) {
        found.code = fail(function, IMK_ERR_INVALID_HANDLE, invalidMessage);
        return found;
    }
    found.tj = found.image->jpeg;
    if (!found.tj) found.code = fail(function, IMK_ERR_INVALID_HANDLE, "Not a JPEG image");
    return found;
}

// A caller's pointer in data, differing from allocated, gives 0, since its size is not known.
size_t dataCapacity(const Tjpeg& tj) { return tj.data && tj.data == tj.allocated ? tj.allocated_size : 0; }

bool allocateData(Tjpeg& tj, size_t size)
{
    // allocated_size is 32-bit, so larger requests are refused rather than truncated.
    if (size > UINT32_MAX) return false;
    // A zero size still asks for one byte, so a null result can only mean failure.
    auto* buffer = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!buffer) return false;
    tj.data = tj.position = tj.allocated = buffer;
    tj.allocated_size = static_cast<uint32_t>(size);
    return true;
}

void freeData(tIMK_Image& image)
{
    Tjpeg& tj = *image.jpeg;
    // A locked image keeps both its data and its toolkit buffer untouched.
    if (isLocked(image)) return;
    // A toolkit buffer replaced by a caller's pointer is released as well.
    if (tj.allocated && tj.allocated != tj.data) std::free(tj.allocated);
    tj.allocated = nullptr;
    tj.allocated_size = 0;
    // Unlocked, data is freed whoever supplied it; when allocated equalled data it was skipped
    // above, so that buffer is freed once.
    if (!tj.data) return;
    std::free(tj.data);
    tj.data = tj.position = nullptr;
    tj.length = 0;
}

bool mayReplaceData(const tIMK_Image& image)
{
    const Tjpeg& tj = *image.jpeg;
    // A locked image's own buffer cannot be replaced; an absent or toolkit buffer always can.
    return !isLocked(image) || !tj.data || tj.data == tj.allocated;
}

bool replaceData(tIMK_Image& image, size_t size, size_t keep)
{
    Tjpeg& tj = *image.jpeg;
    if (size > UINT32_MAX) return false;
    uint8_t* old = tj.data;
    // The offset is taken before the old buffer may be freed, so position can be rebuilt in the
    // new one.
    const size_t offset = tj.position && old ? static_cast<size_t>(tj.position - old) : 0;
    auto* buffer = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!buffer) return false;
    // keep bytes are read from the old buffer, so keep must be 0 without one and within both
    // sizes.
    if (keep) std::memcpy(buffer, old, keep);
    // A locked image's buffer is freed only when it is the toolkit's own.
    if (old && (!isLocked(image) || old == tj.allocated)) std::free(old);
    // A toolkit buffer left behind when a caller's pointer replaced data is released too.
    if (tj.allocated && tj.allocated != old) std::free(tj.allocated);
    tj.data = tj.allocated = buffer;
    tj.allocated_size = static_cast<uint32_t>(size);
    // Position is clamped to the kept bytes: an offset of 300 with keep 100 puts it at buffer +
    // 100.
    tj.position = buffer + std::min(offset, keep);
    return true;
}

// With a file, its size is measured by seeking to the end and back, so the file position is
// unchanged.
size_t defaultDataSize(const tIMK_Image& image)
{
    size_t size = 0;
    if (FILE* file = image.jpeg->file) {
        const long here = std::ftell(file);
        std::fseek(file, 0, SEEK_END);
        const long end = std::ftell(file);
        std::fseek(file, here, SEEK_SET);
        size = end > 0 ? static_cast<size_t>(end) : 0;
        // Rounds to even: 5001 bytes gives 5002.
        size += size & 1;
    } else {
        // For example, 640 bytes per line and 16 lines give 10240 + 10000 = 20240.
        size = size_t{image.bytes_per_line} * image.lines_in_strip + 10000;
    }
    // A 3000-byte file, or a failed ftell giving 0, yields 4200; sizes from 4096 up are kept as
    // they are.
    return size < 4096 ? 4200 : size;
}

uint32_t buildTablesOrFree(const char* fn, void (*build)())
{
    const uint32_t rc = Guarded(
        fn,
        [&] {
            build();
            return 0u;
        },
        "");
    // Clearing the decoding tables on failure leaves decodeBuilt false, so a later ensureTables
    // builds them again.
    if (rc != 0) freeGlobalDecodeTables();
    return rc;
}

uint32_t ensureTables(const char* fn)
{
    GlobalTables& g = globalTables();
    // The flags are checked before taking the lock so the usual case, both tables present, costs
    // no locking.
    if (g.codesBuilt && g.decodeBuilt) return 0;
    LockGuard lock;
    return buildTablesOrFree(fn, &ensureGlobalTables);
}

namespace {

// freeData reads image->jpeg, so it must run before the structure is freed; for a locked image the
// buffer is left to its owner while the structure still goes.
void destroyTjpeg(tIMK_Image* image)
{
    freeData(*image);
    std::free(image->jpeg);
    image->jpeg = nullptr;
}

void freeDataHook(tIMK_Image* image)
{
    LockGuard lock;
    freeData(*image);
}

uint32_t* lengthField(tIMK_Image* image) { return &image->jpeg->length; }

// Only the data and position ids have fields; any other id gives nullptr.
uint8_t** pointerField(tIMK_Image* image, uint16_t id)
{
    if (id == IMK_PTR_JPEG_DATA) return &image->jpeg->data;
    if (id == IMK_PTR_JPEG_POSITION) return &image->jpeg->position;
    return nullptr;
}

uint8_t* commentBlock(tIMK_Image* image) { return image->jpeg->comment; }

void buildTables()
{
    LockGuard lock;
    // The code tables are built outside buildTablesOrFree, so a failure of the decode step leaves
    // them in place.
    buildGlobalCodeTables(kDefaultHuffman);
    // Without memory for them, the decode tables are built again when a
    // decoding needs them.
    buildTablesOrFree("IMK_Init", &buildGlobalDecodeTables);
}

uint32_t buildImageHook(uint32_t source, uint32_t destination, int16_t mode)
{
    return IMK_JPEG_build_image(source, destination, mode);
}

// Runs during static initialisation of this translation unit, installing the JPEG hooks into the
// shared services table.
const bool registered = [] {
    Services& s = services();
    s.jpegFreeData = &freeDataHook;
    s.jpegDestroy = &destroyTjpeg;
    s.jpegLengthField = &lengthField;
    s.jpegPointerField = &pointerField;
    s.jpegCommentBlock = &commentBlock;
    s.jpegCopyParameters = &IMK_JPEG_copy_parameters;
    s.jpegBuildImage = &buildImageHook;
    s.buildJpegTables = &buildTables;
    s.freeJpegDecodeTables = &freeGlobalDecodeTables;
    return true;
}();

// Allocation shared by the two exported allocators.
uint32_t allocateReported(const char* function, uint32_t handle, bool defaultSize, uint32_t size)
{
    JpegImage j = findJpeg(function, handle);
    if (j.code) return j.code;
    const uint32_t check = IMK_image_check(handle);
    if (isError(check)) return fail(function, check, "Corrupt image");
    // A locked image that already has data keeps it, and the call succeeds without allocating.
    if (isLocked(*j.image) && j.tj->data) return 0;
    LockGuard lock;
    const size_t bytes = defaultSize ? defaultDataSize(*j.image) : size;
    // The low 16 bits of the requested size go into the error code: 70000 bytes give 0x1170.
    if (!allocateData(*j.tj, bytes)) return fail(function, IMK_ERR_NO_MEMORY | static_cast<uint32_t>(bytes & 0xFFFF));
    return 0;
}

} // namespace
} // namespace imk::jpeg

using namespace imk::jpeg;

IMK_API uint32_t IMK_JPEG_image_create(void)
{
    return imk::Guarded("IMK_JPEG_image_create", [&]() -> uint32_t {
        const uint32_t handle = IMK_image_create();
        if (imk::isError(handle)) return handle;
        // calloc zeroes every field, so pointers, lengths and counts start at zero or null.
        auto* tj = static_cast<Tjpeg*>(std::calloc(1, sizeof(Tjpeg)));
        if (!tj) {
            // The fresh record is destroyed so a failed creation leaves no image behind.
            IMK_image_destroy(handle);
            return imk::fail("IMK_JPEG_image_create", IMK_ERR_NO_MEMORY);
        }
        std::memset(tj->comment, ' ', sizeof tj->comment);
        tj->quality = 32;
        // Component ids 1, 2, 3; each scan byte holds DC and AC table selectors in its two
        // nibbles, table 0 for luminance and 1 for both chrominances.
        static const uint8_t ids[3] = {1, 2, 3}, scan[3] = {0x00, 0x11, 0x11};
        std::memcpy(tj->component_ids, ids, 3);
        std::memcpy(tj->scan_tables, scan, 3);
        imk::record(handle)->jpeg = tj;
        return handle;
    });
}

IMK_API uint32_t IMK_JPEG_destroy_Tjpeg(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_destroy_Tjpeg", [&]() -> uint32_t {
        tIMK_Image* image = imk::record(handle);
        // An unknown handle or a record without a JPEG structure is ignored and still returns 0.
        if (image && image->jpeg) destroyTjpeg(image);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_malloc_data(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_malloc_data",
                        [&]() -> uint32_t { return allocateReported("IMK_JPEG_malloc_data", handle, true, 0); });
}

IMK_API uint32_t IMK_JPEG_malloc_N_bytes_data(uint32_t handle, uint32_t size)
{
    return imk::Guarded("IMK_JPEG_malloc_N_bytes_data", [&]() -> uint32_t {
        return allocateReported("IMK_JPEG_malloc_N_bytes_data", handle, false, size);
    });
}

IMK_API uint32_t IMK_JPEG_free_data(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_free_data", [&]() -> uint32_t {
        tIMK_Image* image = imk::record(handle);
        // As with destruction, an unknown handle is not reported.
        if (image && image->jpeg) freeDataHook(image);
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_copy_parameters(uint32_t source, uint32_t destination)
{
    return imk::Guarded("IMK_JPEG_copy_parameters", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_copy_parameters";
        tIMK_Image* src = imk::record(source);
        tIMK_Image* dst = imk::record(destination);
        if (!src || !dst || !src->jpeg || !dst->jpeg) return imk::fail(fn, IMK_ERR_INVALID_HANDLE);
        // Copying a structure onto itself would change nothing, so it returns at once.
        if (src->jpeg == dst->jpeg) return 0;
        Tjpeg& d = *dst->jpeg;
        // The destination keeps its file, its data buffer and its place in it.
        FILE* file = d.file;
        uint8_t* data = d.data;
        uint8_t* position = d.position;
        uint8_t* allocated = d.allocated;
        const uint32_t allocatedSize = d.allocated_size;
        // The whole structure is copied, then the destination's buffer and file fields are
        // restored.
        d = *src->jpeg;
        d.file = file;
        d.data = data;
        d.position = position;
        d.allocated = allocated;
        d.allocated_size = allocatedSize;
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_get_parameter(uint32_t handle, uint16_t id)
{
    return imk::Guarded("IMK_JPEG_get_parameter", [&]() -> uint32_t {
        JpegImage j = findJpeg("IMK_JPEG_get_parameter", handle);
        if (j.code) return j.code;
        switch (id) {
        case IMK_JPEG_PARAM_COMPONENTS:
            return j.tj->component_count;
        case IMK_JPEG_PARAM_DATA_OFFSET:
            return j.tj->data_offset;
        case IMK_JPEG_PARAM_QTABLE_COUNT:
            return j.tj->quant_count;
        default:
            // Only the three ids above are readable.
            return imk::fail("IMK_JPEG_get_parameter", IMK_ERR_BAD_PARAMETER, "Unknown parameter");
        }
    });
}

IMK_API FILE* IMK_JPEG_get_file_ptr(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_get_file_ptr", [&]() -> FILE* {
        tIMK_Image* image = imk::record(handle);
        // An invalid handle gives nullptr without a report.
        return image && image->jpeg ? image->jpeg->file : nullptr;
    });
}

IMK_API uint32_t IMK_JPEG_set_file_ptr(uint32_t handle, FILE* file)
{
    return imk::Guarded("IMK_JPEG_set_file_ptr", [&]() -> uint32_t {
        JpegImage j = findJpeg("IMK_JPEG_set_file_ptr", handle);
        if (j.code) return j.code;
        j.tj->file = file;
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_set_image(uint32_t source, uint32_t jpegHandle)
{
    return imk::Guarded("IMK_JPEG_set_image", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_set_image";
        tIMK_Image* src = imk::record(source);
        if (!src) return imk::fail(fn, IMK_ERR_INVALID_HANDLE, "Input image does not exist");
        JpegImage j = findJpeg(fn, jpegHandle);
        if (j.code) return j.code;
        Tjpeg& tj = *j.tj;
        tIMK_Image& out = *j.image;
        tj.quant_count = 0;
        out.width = src->width;
        out.height = src->height;
        out.depth = src->depth;
        out.flags |= IMK_FLAG_JPEG;
        out.frame_count = 1;
        out.lines_in_strip = src->lines_in_strip;
        tj.precision = 8;
        const uint32_t colour = IMK_image_is_colour(source);
        // Only a result of exactly 1 counts as colour; any other value, error codes included,
        // gives a grey image.
        const bool isColour = colour == 1;
        imk::setFormat(jpegHandle, isColour ? IMK_YUV422 : IMK_Y8);
        // Luminance sampled 2x1 against 1x1 chrominance makes each MCU 16x8 with four blocks, the
        // layout the encoder codes; grey has a single 1x1 component.
        tj.h[0] = isColour ? 2 : 1;
        tj.v[0] = 1;
        for (int c = 1; c < 3; ++c) tj.h[c] = tj.v[c] = isColour ? 1 : 0;
        // Frame header length is 8 + 3 per component (17 or 11); scan header length is 6 + 2 per
        // component (12 or 8).
        tj.frame_header_length = isColour ? 17 : 11;
        tj.component_count = isColour ? 3 : 1;
        tj.scan_header_length = isColour ? 12 : 8;
        // Spectral range 0..63 with approximation 0 describes a single baseline scan holding every
        // coefficient.
        tj.spectral_start = 0;
        tj.spectral_end = 63;
        tj.approximation = 0;
        static const uint8_t ids[3] = {1, 2, 3}, scan[3] = {0x00, 0x11, 0x11};
        std::memcpy(tj.component_ids, ids, 3);
        std::memcpy(tj.scan_tables, scan, 3);
        // The image is checked only after every field is set, since the check sees the finished
        // record.
        const uint32_t check = IMK_image_check(jpegHandle);
        if (imk::isError(check)) return imk::fail(fn, check, "Corrupt image - probably an internal error");
        return 0;
    });
}
