// Cutting a rectangle out of an image, strip by strip, and pasting a whole
// image into another.
#include "barrier.h"
#include "processing/proc_frame.h"

#include <algorithm>
#include <cstring>

namespace imk::proc {
namespace {

constexpr const char* kCrop = "IMK_IP_crop";
constexpr const char* kInsert = "IMK_IP_image_insert";

// Accepts Y8, paletted, and every format value from RGB15 to Y16 inclusive.
bool croppable(uint16_t f) { return f == IMK_Y8 || f == IMK_PALETTED || (f >= IMK_RGB15 && f <= IMK_Y16); }

// State shared between IMK_IP_crop's prepare step, which sets the rectangle before the first
// strip, and each call of cropStrip during the walk.
struct CropState {
    StripWalk walk;
    uint32_t x = 0, y = 0, w = 0, h = 0; // the rectangle, clipped to the image
} gCrop;

uint32_t cropStrip(uint32_t input, uint32_t output, const StripPos& pos)
{
    tIMK_Image* in = record(input);
    if (in->format == IMK_BILEVEL)
        return fail("IMK_IP_crop_1_strip", IMK_ERR_NOT_SUPPORTED, "Bilevel images not supported");
    // unit is the format's bytes per pixel; zero means pixelBytes gives no size for the format,
    // and such a format is refused.
    const uint32_t unit = pixelBytes(in->format);
    if (in->format == 0 || in->format > IMK_Y16 || unit == 0)
        return fail("IMK_IP_crop_1_strip", IMK_ERR_NOT_SUPPORTED | 1, "Unsupported image type");
    if (!in->data) return fail("IMK_IP_crop_1_strip", IMK_ERR_CORRUPT_IMAGE, "No image data");
    // The rows of this strip [d, d + s) that fall in the rectangle's rows.
    const uint64_t d = pos.first, s = pos.lines;
    // The strip's rows are intersected with the rectangle's rows. For example, a strip starting at
    // row 100 with 50 lines and a rectangle at y 120 with h 200 give lo 120 and hi 150: 30 lines,
    // starting 20 lines into the strip.
    const uint64_t lo = std::max<uint64_t>(d, gCrop.y), hi = std::min<uint64_t>(d + s, uint64_t(gCrop.y) + gCrop.h);
    // A strip lying wholly outside the rectangle gives count 0, so no line is copied.
    const uint32_t count = hi > lo ? uint32_t(hi - lo) : 0, skip = uint32_t(lo - d);
    uint32_t rc = allocDestination(output, count, gCrop.walk.dest, "IMK_IP_crop_1_strip");
    if (rc != 0) return rc;
    tIMK_Image* out = record(output);
    for (uint32_t k = 0; k < count; ++k)
        std::memcpy(lineOf(out, k), lineOf(in, skip + k) + size_t(gCrop.x) * unit, size_t(gCrop.w) * unit);
    return 0;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_crop(uint32_t input, uint32_t output, const uint16_t* rectangle, uint16_t mode)
{
    return guardWalk("IMK_IP_crop", gCrop.walk, noReset, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(input, kCrop, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* in = imk::record(input);
        if (!croppable(in->format))
            return imk::fail(kCrop, IMK_ERR_NOT_SUPPORTED | in->format, "Unsupported image format");
        // An image with no strip lines only has its parameters copied; the rectangle is not used
        // and is not even checked for null.
        if (in->lines_in_strip == 0) return copyParametersKeepLock(input, output);
        if (!rectangle) return imk::fail(kCrop, IMK_ERR_BAD_PARAMETER, "Rectangle pointer is NULL");
        uint32_t x = rectangle[0], y = rectangle[1], w = rectangle[2], h = rectangle[3];
        // Only the rectangle's origin must lie inside the image; an oversized width or height is
        // clipped below, not refused.
        if (x >= in->width || y >= in->height)
            return imk::fail(kCrop, IMK_ERR_BAD_PARAMETER, "Crop rectangle lies outside the image");
        // For example, width 640 with x 600 and w 100 clips w to 40.
        w = std::min(w, in->width - x);
        h = std::min(h, in->height - y);
        auto prepare = [&]() -> uint32_t {
            // This runs within the walk before any strip: it stores the clipped rectangle for
            // cropStrip and gives the output the rectangle's size.
            gCrop.x = x, gCrop.y = y, gCrop.w = w, gCrop.h = h;
            uint32_t r = copyParametersKeepLock(input, output);
            if (r != 0) return r;
            imk::record(output)->width = w;
            imk::record(output)->height = h;
            return checkOrReport(output, kCrop, "Corrupt image");
        };
        auto step = [&](const StripPos& pos) { return cropStrip(input, output, pos); };
        return walkStrips(gCrop.walk, input, output, mode, prepare, step, noReset);
    });
}

IMK_API uint32_t IMK_IP_image_insert(uint32_t image, uint32_t insert, uint32_t x, uint32_t y)
{
    return imk::Guarded("IMK_IP_image_insert", [&]() -> uint32_t {
        uint32_t rc = checkOrReport(image, kInsert, "hInImage is corrupt");
        if (rc == 0) rc = checkOrReport(insert, kInsert, "hInsertImage is corrupt");
        if (rc != 0) return rc;
        tIMK_Image* to = imk::record(image);
        tIMK_Image* from = imk::record(insert);
        if (to->format != from->format) return imk::fail(kInsert, IMK_ERR_NOT_SUPPORTED, "Pixel Formats are different");
        const int64_t W = to->width, H = to->height, w = from->width, h = from->height;
        // x and y are 1-based, with 1 meaning the left or top edge, so 0 is refused.
        if (x == 0) return imk::fail(kInsert, IMK_ERR_NOT_SUPPORTED, "Trying to insert image too far left");
        // The largest allowed x is W - w + 1. For example, a 640-wide target with a 100-wide
        // insert allows x up to 541, which covers columns 540 to 639. Using 64 bits keeps W - w
        // meaningful when the insert is wider than the target.
        if (int64_t(x) > W - w + 1)
            return imk::fail(kInsert, IMK_ERR_NOT_SUPPORTED, "Trying to insert image too far right");
        if (y == 0) return imk::fail(kInsert, IMK_ERR_NOT_SUPPORTED, "Trying to insert image too high");
        if (int64_t(y) > H - h + 1) return imk::fail(kInsert, IMK_ERR_NOT_SUPPORTED, "Trying to insert image too low");
        const uint32_t b = pixelBytes(to->format);
        if (b == 0) return imk::fail(kInsert, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        // Lines are addressed directly by row, so both images must sit whole in one strip; an
        // insert with no lines may have no data.
        if (to->lines_in_strip < to->height || from->lines_in_strip < from->height || !to->data || (h && !from->data))
            return imk::fail(kInsert, IMK_ERR_NOT_SUPPORTED, "Both images must be held whole in one strip");
        for (uint32_t line = 0; line < h; ++line)
            std::memcpy(lineOf(to, y - 1 + line) + size_t(x - 1) * b, lineOf(from, line), size_t(w) * b);
        return 0;
    });
}
