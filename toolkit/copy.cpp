// Parameter copies, strip copy, data move, filled images and line buffers.
#include "barrier.h"
#include "imk_internal.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using imk::fail;

// The description a parameter copy carries (everything but the data
// pointer, its companion word, the strip size and the JPEG structure).
void copyDescription(const tIMK_Image& src, tIMK_Image& dst)
{
    // Copying field by field leaves the destination's data pointer, its companion word, strip_size
    // and jpeg structure as they were, so the destination keeps its own memory.
    dst.format = src.format;
    dst.data_width = src.data_width;
    // The text and both file names are copied as whole fixed buffers of IMK_NAME_LENGTH bytes, not
    // as strings, so any bytes after a terminator come along too.
    std::memcpy(dst.text, src.text, IMK_NAME_LENGTH);
    std::memcpy(dst.in_filename, src.in_filename, IMK_NAME_LENGTH);
    std::memcpy(dst.out_filename, src.out_filename, IMK_NAME_LENGTH);
    dst.width = src.width;
    dst.height = src.height;
    dst.depth = src.depth;
    dst.alignment = src.alignment;
    dst.output_alignment = src.output_alignment;
    dst.skip_bytes = src.skip_bytes;
    dst.frame_count = src.frame_count;
    dst.current_frame = src.current_frame;
    dst.flags = src.flags;
    dst.field = src.field;
    // copyOneStrip depends on this strip geometry: it sizes the copy as the source's
    // bytes_per_line times lines_in_strip and checks that against the caller's capacity.
    dst.lines_in_strip = src.lines_in_strip;
    dst.bytes_per_line = src.bytes_per_line;
}

// Both public parameter copies use this; withJpeg decides whether the JPEG service also copies its
// parameters, and errors are reported under the caller's function name.
uint32_t copyParameters(uint32_t source, uint32_t destination, const char* function, bool withJpeg)
{
    tIMK_Image* src = imk::record(source);
    if (src == nullptr) return fail(function, IMK_ERR_INVALID_HANDLE, "Input image does not exist");
    tIMK_Image* dst = imk::record(destination);
    if (dst == nullptr) return fail(function, IMK_ERR_INVALID_HANDLE, "Output image does not exist");
    // Copying an image onto itself returns success with nothing done, not even the colour map
    // copy.
    if (src == dst) return 0;
    copyDescription(*src, *dst);
    // The colour map copy's return code is not checked, so the call does not fail because of it.
    IMK_cmap_copy(source, destination);
    auto jpegCopy = imk::services().jpegCopyParameters;
    // The JPEG step runs only when both records carry a JPEG structure and the service exists, and
    // its code then becomes the result; otherwise the call succeeds with only the description and
    // colour map copied.
    if (withJpeg && src->jpeg && dst->jpeg && jpegCopy) return jpegCopy(source, destination);
    return 0;
}

// What the destination's memory is before a copy: the caller's (locked, with
// data) and how many bytes the caller described, or the toolkit's.
struct Destination {
    // Holds only the IMK_FLAG_LOCKED bit of the destination's flags, either zero or that bit, so
    // it can be ORed straight back into the flags.
    uint32_t lock = 0;
    // True only when the destination was locked and already held data, meaning memory the caller
    // supplied, whose size must be respected.
    bool callerMemory = false;
    // The destination's strip_size before the copy: the number of bytes the caller's block can
    // take.
    uint64_t capacity = 0;
};

// Must be read before the parameter copy, which overwrites flags with the source's; an unknown
// handle gives the defaults of unlocked, toolkit memory and zero capacity.
Destination destinationBefore(uint32_t destination)
{
    Destination before;
    if (tIMK_Image* dst = imk::record(destination)) {
        before.lock = dst->flags & IMK_FLAG_LOCKED;
        before.callerMemory = before.lock && dst->data != nullptr;
        before.capacity = dst->strip_size;
    }
    return before;
}

// The parameter copy of IMK_image_copy: the destination keeps its own lock,
// whatever the source's, so that memory it owns is never taken for the
// caller's (and kept, too small, for the copy).
uint32_t copyParametersKeepingLock(uint32_t source, uint32_t destination, const Destination& before)
{
    uint32_t code = IMK_image_copy_parameters(source, destination);
    // Clears the lock bit copied from the source and puts back the one recorded before. For
    // example, with the source locked and the destination not, before.lock is 0, so the
    // destination ends unlocked. The parameter copy's code is returned either way.
    if (tIMK_Image* dst = imk::record(destination)) dst->flags = (dst->flags & ~IMK_FLAG_LOCKED) | before.lock;
    return code;
}

// The caller has already checked the destination handle, so the record is dereferenced without a
// null test.
uint32_t copyOneStrip(tIMK_Image& src, uint32_t destination, const Destination& before)
{
    tIMK_Image& dst = *imk::record(destination);
    // The product is taken in 64 bits: 65536 bytes per line by 65536 lines is 2^32, one past the
    // 32-bit range.
    const uint64_t bytes = uint64_t(src.bytes_per_line) * src.lines_in_strip;
    // Caller memory smaller than the source strip is refused before anything is freed, so the
    // destination's data stays as it was.
    if (before.callerMemory && bytes > before.capacity) {
        return fail("IMK_image_copy", IMK_ERR_BAD_PARAMETER, "Locked output image is too small for the result");
    }
    // Locked without memory: what the toolkit allocates here is its own.
    if (!before.callerMemory) dst.flags &= ~IMK_FLAG_LOCKED;
    IMK_image_free_data(destination);
    if (uint32_t code = IMK_image_malloc_a_strip(destination)) return code;
    // A source with no data leaves the new strip as the allocation left it; otherwise the source
    // strip's bytes are copied whole.
    if (src.data != nullptr) std::memcpy(dst.data, src.data, size_t(bytes));
    return 0;
}

// Fills the image with one drawing colour: the bottom line pixel by pixel
// through the drawing service, then every other line as a copy of it.
uint32_t fillWithColour(uint32_t image, tIMK_Image& rec, uint32_t colour)
{
    // An empty image has nothing to draw, so the call succeeds without calling the drawing
    // service.
    if (rec.height == 0 || rec.width == 0) return 0;
    auto drawPixel = imk::services().drawPixel;
    if (drawPixel == nullptr) return fail("IMK_ImageMake", IMK_ERR_NOT_SUPPORTED, "Drawing is not available");
    for (uint32_t x = 0; x < rec.width; ++x) {
        // The first drawing failure ends the fill with that code; rows not yet filled keep
        // whatever the allocation left.
        if (uint32_t code = drawPixel(image, colour, int32_t(x), 0)) return code;
    }
    // Row height-1 in memory is taken as the line the drawing service wrote at y 0. For example,
    // height 480 at 640 bytes per line puts it at offset 479*640 = 306560.
    const uint8_t* bottom = rec.data + size_t(rec.height - 1) * rec.bytes_per_line;
    // The test line + 1 < height fills rows 0 to height-2 and never the bottom row itself, so the
    // source and destination of each memcpy never overlap.
    for (uint32_t line = 0; line + 1 < rec.height; ++line) {
        std::memcpy(rec.data + size_t(line) * rec.bytes_per_line, bottom, rec.bytes_per_line);
    }
    return 0;
}

} // namespace

// This is the full parameter copy, including the JPEG service's parameters when both images have
// JPEG structures.
IMK_API uint32_t IMK_image_copy_parameters(uint32_t source, uint32_t destination)
{
    return imk::Guarded("IMK_image_copy_parameters", [&]() -> uint32_t {
        return copyParameters(source, destination, "IMK_image_copy_parameters", true);
    });
}

// The same copy as IMK_image_copy_parameters, but without the JPEG step.
IMK_API uint32_t IMK_image_copy_parameters_raw(uint32_t source, uint32_t destination)
{
    return imk::Guarded("IMK_image_copy_parameters_raw", [&]() -> uint32_t {
        return copyParameters(source, destination, "IMK_image_copy_parameters_raw", false);
    });
}

IMK_API uint32_t IMK_image_copy(uint32_t source, uint32_t destination)
{
    return imk::Guarded("IMK_image_copy", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_copy";
        // The source must pass IMK_image_check before anything is read from it; its record is then
        // dereferenced without a null test.
        uint32_t code = IMK_image_check(source);
        if (code) return fail(kName, code, "Corrupt image");
        tIMK_Image& src = *imk::record(source);
        if (imk::record(destination) == &src) return 0;
        // Taken before the parameter copy overwrites the destination's flags with the source's.
        const Destination before = destinationBefore(destination);
        // A source with no strip lines has no data to copy, so only its description goes across,
        // with the destination's lock kept.
        if (src.lines_in_strip == 0) return copyParametersKeepingLock(source, destination, before);
        if ((code = copyParametersKeepingLock(source, destination, before))) return code;
        // This checks the destination as it now stands, carrying the source's description.
        if ((code = IMK_image_check(destination))) return fail(kName, code, "Corrupt image");
        tIMK_Image& dst = *imk::record(destination);
        // A JPEG source going into a destination that has a JPEG structure is built by the service
        // in one strip-processing call instead of a byte copy.
        if ((src.flags & IMK_FLAG_JPEG) && dst.jpeg != nullptr) {
            auto build = imk::services().jpegBuildImage;
            if (build == nullptr) return fail(kName, IMK_ERR_NOT_SUPPORTED, "JPEG decoding is not available");
            return build(source, destination, IMK_STRIP_PROCESS);
        }
        return copyOneStrip(src, destination, before);
    });
}

IMK_API uint32_t IMK_image_move(uint32_t source, uint32_t destination)
{
    return imk::Guarded("IMK_image_move", [&]() -> uint32_t {
        static const char* const kName = "IMK_image_move";
        tIMK_Image* src = imk::record(source);
        tIMK_Image* dst = imk::record(destination);
        if (src == nullptr || dst == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // Both lock checks come before anything changes, so neither image is touched when one is
        // locked.
        if (src->flags & IMK_FLAG_LOCKED)
            return fail(kName, IMK_ERR_NOT_SUPPORTED, "locked memory can't be moved (in source image)");
        if (dst->flags & IMK_FLAG_LOCKED)
            return fail(kName, IMK_ERR_NOT_SUPPORTED, "Can't free locked memory (in destination image)");
        // The self-move test comes after the lock checks, so a locked image still fails even when
        // moved onto itself.
        if (src == dst) return 0;
        // The destination's data is freed before the parameter copy; if that copy fails, the
        // destination is left without data and the source is unchanged.
        IMK_image_free_data(destination);
        if (uint32_t code = IMK_image_copy_parameters(source, destination)) return code;
        // For a JPEG source, the two JPEG pointers are handed to the destination and cleared in
        // the source; the data pointer itself is not moved on this path.
        if ((src->flags & IMK_FLAG_JPEG) && dst->jpeg != nullptr) {
            for (uint16_t id : {uint16_t(IMK_PTR_JPEG_DATA), uint16_t(IMK_PTR_JPEG_POSITION)}) {
                IMK_image_set_ptr(destination, id, IMK_image_get_ptr(source, id));
                if (src->jpeg) IMK_image_set_ptr(source, id, nullptr);
            }
            return 0;
        }
        // Ownership of the pixel memory and its companion word passes to the destination, and the
        // source is emptied so the block has a single owner.
        dst->data = src->data;
        dst->data_companion = src->data_companion;
        src->data = nullptr;
        src->data_companion = 0;
        return 0;
    });
}

IMK_API uint32_t IMK_ImageMake(uint32_t image, int32_t width, int32_t height, uint16_t format, uint32_t colour)
{
    return imk::Guarded("IMK_ImageMake", [&]() -> uint32_t {
        static const char* const kName = "IMK_ImageMake";
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE);
        // Negative sizes are refused before any parameter is set, so the record is left unchanged.
        if (width < 0 || height < 0) return fail(kName, IMK_ERR_BAD_PARAMETER, "Negative image size");
        uint32_t h = static_cast<uint32_t>(height);
        // The width and height setters' codes are not checked, but the format's code is, and
        // IMK_image_check below rejects a description that does not hold.
        IMK_image_set_parameter(image, IMK_PARAM_WIDTH, static_cast<uint32_t>(width));
        IMK_image_set_parameter(image, IMK_PARAM_HEIGHT, h);
        if (uint32_t code = IMK_image_set_parameter(image, IMK_PARAM_FORMAT, format)) return code;
        // Setting strip lines to the height holds the whole image in one strip, which
        // fillWithColour needs in order to reach every row by offset.
        IMK_image_set_parameter(image, IMK_PARAM_STRIP_LINES, h);
        if (uint32_t code = IMK_image_check(image)) return code;
        // The old data is freed only after the new description has passed its check.
        IMK_image_free_data(image);
        if (uint32_t code = IMK_image_malloc_a_strip(image)) return code;
        return fillWithColour(image, *rec, colour);
    });
}

IMK_API void* IMK_malloc_N_lines(uint32_t image, uint16_t lines)
{
    return imk::Guarded("IMK_malloc_N_lines", [&]() -> void* {
        tIMK_Image* rec = imk::record(image);
        if (rec == nullptr) {
            // Because the result is a pointer, an unknown handle is reported and null is returned
            // instead of an error code.
            fail("IMK_malloc_N_lines", IMK_ERR_INVALID_HANDLE);
            return nullptr;
        }
        // The size is lines times the image's bytes_per_line: 3 lines of 1920 bytes gives 5760
        // bytes, and 0 lines asks for 0 bytes.
        return imk::allocate(size_t(rec->bytes_per_line) * lines);
    });
}
