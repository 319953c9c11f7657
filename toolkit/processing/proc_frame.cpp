// Shared frame of the image-processing and drawing operations.
#include "proc_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace imk::proc {

// Returns the check's code unchanged so callers can pass it on; only a non-zero code is reported,
// under the caller's function name and message.
uint32_t checkOrReport(uint32_t image, const char* function, const char* message)
{
    uint32_t rc = IMK_image_check(image);
    if (rc != 0) fail(function, rc, message);
    return rc;
}

uint32_t pixelBytes(uint16_t format)
{
    // Formats not listed give 0, so a caller must treat 0 as "no whole-byte pixel" rather than as
    // a size.
    switch (format) {
    case IMK_Y8:
    case IMK_PALETTED:
    case IMK_RGB8:
        return 1;
    case IMK_RGB15:
    case IMK_RGB16:
    case IMK_Y16:
        return 2;
    case IMK_RGB24:
    case IMK_BGR24:
        return 3;
    case IMK_RGBX32:
    case IMK_BGRX32:
    case IMK_XBGR32:
    case IMK_CMYK32:
    case IMK_XRGB32:
    case IMK_HSI:
        return 4;
    case IMK_YUV422:
        return 2;
    default:
        return 0;
    }
}

DestMemory probeDestination(uint32_t destination)
{
    DestMemory memory;
    tIMK_Image* dst = record(destination);
    // Only a locked image that already has a buffer counts as caller-owned; its capacity is the
    // strip size it had when probed, so probing must come before any call that rewrites the
    // record.
    if (dst && (dst->flags & IMK_FLAG_LOCKED) && dst->data) {
        memory.callerOwned = true;
        memory.capacity = dst->strip_size;
    }
    return memory;
}

uint32_t copyParametersKeepLock(uint32_t source, uint32_t destination)
{
    tIMK_Image* dst = record(destination);
    // The lock bit is saved before the parameter copy and put back afterwards, even when the copy
    // fails; a missing record gives no bit to restore.
    uint32_t lock = dst ? (dst->flags & IMK_FLAG_LOCKED) : 0;
    uint32_t rc = IMK_image_copy_parameters(source, destination);
    if (dst) dst->flags = (dst->flags & ~IMK_FLAG_LOCKED) | lock;
    return rc;
}

uint32_t allocDestination(uint32_t destination, uint32_t lines, const DestMemory& memory, const char* function,
                          const char* noMemory)
{
    tIMK_Image* dst = record(destination);
    if (!dst) return fail(function, IMK_ERR_INVALID_HANDLE, "");
    dst->lines_in_strip = lines;
    uint32_t rc = IMK_image_check(destination); // bytes per line of the new geometry
    if (rc != 0) return rc;
    // A caller-owned buffer is never reallocated. The fit is checked in 64 bits: for example, 100
    // lines of 640 bytes need 64000 bytes, so a capacity of 60000 is refused and nothing is
    // written.
    if (memory.callerOwned && (dst->flags & IMK_FLAG_LOCKED) && dst->data) {
        if (uint64_t(lines) * dst->bytes_per_line > memory.capacity)
            return fail(function, IMK_ERR_BAD_PARAMETER, "Locked output image is too small for the result");
        return 0;
    }
    if (dst->flags & IMK_FLAG_LOCKED) {
        // Locked without a buffer of its own: the result goes into toolkit
        // memory, which the image then owns.
        dst->flags &= ~IMK_FLAG_LOCKED;
    }
    if (keepsOwnStrip(destination)) return 0;
    IMK_image_free_data(destination);
    // After the old data is freed, zero lines or a zero line width leave the image with no buffer
    // and still succeed.
    if (lines == 0 || dst->bytes_per_line == 0) return 0;
    // Without a message, allocation and its failure report are left to IMK_image_malloc_a_strip.
    if (noMemory == nullptr) return IMK_image_malloc_a_strip(destination);
    dst->data = static_cast<uint8_t*>(allocate(size_t(dst->bytes_per_line) * lines));
    return dst->data ? 0 : fail(function, IMK_ERR_NO_MEMORY, noMemory);
}

uint32_t copyImageKeepLock(uint32_t source, uint32_t destination, const char* function)
{
    tIMK_Image* src = record(source);
    // JPEG-holding sources skip the check, probe and line copy entirely.
    if (src && (src->flags & IMK_FLAG_JPEG)) return IMK_image_copy(source, destination);
    uint32_t rc = checkOrReport(source, function, "Corrupt image");
    if (rc != 0) return rc;
    const DestMemory memory = probeDestination(destination);
    rc = copyParametersKeepLock(source, destination);
    // A source with no lines in its strip gets only its parameters copied.
    if (rc != 0 || src->lines_in_strip == 0) return rc;
    if (!src->data) return fail(function, IMK_ERR_CORRUPT_IMAGE, "No image data");
    rc = allocDestination(destination, src->lines_in_strip, memory, function);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    for (uint32_t y = 0; y < src->lines_in_strip; ++y)
        std::memcpy(lineOf(dst, y), lineOf(src, y), std::min(src->bytes_per_line, dst->bytes_per_line));
    return 0;
}

} // namespace imk::proc
