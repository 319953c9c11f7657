// Mirror and rotation: whole pixels move, values stay. Lines are mirrored
// strip by strip; a rectangle is mirrored in place through crop, mirror and
// insert; rotation by 90, 180 or 270 degrees gathers the source's strips and
// delivers the turned image, in one strip, with the source's last strip.
#include "barrier.h"
#include "proc_frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imk::proc {
namespace {

constexpr const char* kMirrorName = "IMK_IP_mirror_image";
constexpr const char* kRotateName = "IMK_IP_rotate_image";

// True for formats whose enum values lie from IMK_Y8 to IMK_XRGB32 inclusive; both mirror and
// rotate require this.
bool movesWholePixels(uint16_t format) { return format >= IMK_Y8 && format <= IMK_XRGB32; }

// A nonzero output_alignment on the source becomes the destination's alignment; zero leaves the
// destination's alignment as copied.
void applyOutputAlignment(uint32_t source, uint32_t destination)
{
    uint32_t alignment = record(source)->output_alignment;
    if (alignment != 0) record(destination)->alignment = alignment;
}

// Copies the source's parameters to the destination and applies the output alignment only when
// that copy succeeds; it serves both for empty strips and at the start of a walk.
uint32_t describe(uint32_t source, uint32_t destination)
{
    uint32_t rc = copyParametersKeepLock(source, destination);
    if (rc == 0) applyOutputAlignment(source, destination);
    return rc;
}

// ---------------------------------------------------------------------------
// Mirror

void mirrorLine(const uint8_t* in, uint8_t* out, uint32_t width, uint16_t format)
{
    // YUV 4:2:2 stores two pixels in four bytes, Y0 U Y1 V, so whole pairs are reversed and Y0 and
    // Y1 are swapped inside each pair, keeping U and V with it. Example: width 4 has two pairs,
    // and output pair 0 is input pair 1 with its lumas swapped. An odd last pixel is not written.
    if (format == IMK_YUV422) {
        uint32_t pairs = width / 2;
        for (uint32_t g = 0; g < pairs; ++g) {
            const uint8_t* p = in + 4 * size_t(pairs - 1 - g);
            uint8_t* o = out + 4 * size_t(g);
            o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
        }
        return;
    }
    // Other formats copy pixel width-1-i into place i, pixelBytes bytes at a time; width 3 gives
    // outputs 0, 1, 2 from inputs 2, 1, 0.
    uint32_t unit = pixelBytes(format);
    for (uint32_t i = 0; i < width; ++i) std::memcpy(out + size_t(i) * unit, in + size_t(width - 1 - i) * unit, unit);
}

// Shared strip-walk state for IMK_IP_mirror_image; its dest member is passed on to
// allocDestination.
StripWalk gMirrorWalk;

// Mirrors each line of the current strip into a destination strip with the same number of lines;
// no state carries between strips.
uint32_t mirrorStrip(uint32_t source, uint32_t destination)
{
    tIMK_Image* src = record(source);
    if (!src->data) return fail(kMirrorName, IMK_ERR_CORRUPT_IMAGE, "No image data");
    uint32_t rc = allocDestination(destination, src->lines_in_strip, gMirrorWalk.dest, "IMK_IP_mirror_image_1_strip");
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    for (uint32_t y = 0; y < src->lines_in_strip; ++y)
        mirrorLine(lineOf(src, y), lineOf(dst, y), src->width, src->format);
    return 0;
}

// ---------------------------------------------------------------------------
// Rotation

// Destination line j, pixel i, for W x H source pixels of `Unit` bytes.
template <size_t Unit>
void rotatePixels(const uint8_t* src, size_t srcBpl, uint32_t W, uint32_t H, uint8_t* dst, size_t dstBpl,
                  uint32_t angle)
{
    // The destination is filled in 64 by 64 tiles, and each tile reads a matching 64 by 64 area of
    // the source.
    constexpr uint32_t kBlock = 64;
    // Angles 90 and 270 swap width and height; 180 keeps them.
    const uint32_t dstW = angle == 180 ? W : H, dstH = angle == 180 ? H : W;
    for (uint32_t j0 = 0; j0 < dstH; j0 += kBlock)
        for (uint32_t i0 = 0; i0 < dstW; i0 += kBlock) {
            uint32_t j1 = std::min(dstH, j0 + kBlock), i1 = std::min(dstW, i0 + kBlock);
            for (uint32_t j = j0; j < j1; ++j) {
                uint8_t* out = dst + j * dstBpl;
                for (uint32_t i = i0; i < i1; ++i) {
                    uint32_t x, y;
                    // Source pixel for destination (i, j); any angle other than 90 or 180 takes
                    // the 270 branch. Example with W = 3, H = 2: at 90, (0,0) comes from (x 0, y
                    // 1); at 180, from (x 2, y 1); at 270, from (x 2, y 0).
                    if (angle == 90)
                        x = j, y = H - 1 - i;
                    else if (angle == 180)
                        x = W - 1 - i, y = H - 1 - j;
                    else
                        x = W - 1 - j, y = i;
                    // Offsets use each image's bytes per line, so a line may be longer than width
                    // times the pixel size.
                    std::memcpy(out + size_t(i) * Unit, src + y * srcBpl + size_t(x) * Unit, Unit);
                }
            }
        }
}

// Picks the template for 1-, 2- or 3-byte pixels; any other size is handled as 4 bytes.
void rotateImage(const uint8_t* src, size_t srcBpl, uint32_t W, uint32_t H, uint32_t unit, uint8_t* dst, size_t dstBpl,
                 uint32_t angle)
{
    switch (unit) {
    case 1:
        rotatePixels<1>(src, srcBpl, W, H, dst, dstBpl, angle);
        break;
    case 2:
        rotatePixels<2>(src, srcBpl, W, H, dst, dstBpl, angle);
        break;
    case 3:
        rotatePixels<3>(src, srcBpl, W, H, dst, dstBpl, angle);
        break;
    default:
        rotatePixels<4>(src, srcBpl, W, H, dst, dstBpl, angle);
        break;
    }
}

// Remembers the image and angle being gathered, so a call for a different image or angle can be
// detected.
struct RotateState {
    StripWalk walk;
    uint32_t source = 0, width = 0, height = 0, angle = 0;
    uint16_t format = 0;
    std::vector<uint8_t> gathered; // the source's lines received so far
} gRotate;

// Drops the gathered lines and asks the vector to release their memory.
void resetRotate()
{
    gRotate.gathered.clear();
    gRotate.gathered.shrink_to_fit();
}

// Checks the angle and format, describes the destination as one strip holding the whole turned
// image, and records what is being rotated. YUV 4:2:2 is refused because its pixels come in pairs
// that share U and V bytes.
uint32_t prepareRotation(uint32_t source, uint32_t destination, uint32_t angle)
{
    tIMK_Image* src = record(source);
    if (angle != 90 && angle != 180 && angle != 270)
        return fail(kRotateName, IMK_ERR_NOT_SUPPORTED, "Only angles of 0, 90, 180 and 270 supported");
    if (src->format == IMK_YUV422)
        return fail("IMK_IP_rotate_image_1_strip", IMK_ERR_NOT_SUPPORTED | 1,
                    "Unsupported image type (convert to non-YUV first)");
    uint32_t rc = describe(source, destination);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    if (angle != 180) {
        dst->width = src->height;
        dst->height = src->width;
    }
    dst->lines_in_strip = dst->height;
    rc = checkOrReport(destination, kRotateName, "Corrupt image");
    if (rc != 0) return rc;
    gRotate.source = source;
    gRotate.width = src->width;
    gRotate.height = src->height;
    gRotate.format = src->format;
    gRotate.angle = angle;
    return 0;
}

// A source held whole in one strip is rotated straight from its data. Otherwise each strip's lines
// are appended to gathered; until the last strip the destination gets zero lines, and on the last
// strip the gathered image is rotated. Reading uses the current strip's bytes per line, so every
// strip must share it.
uint32_t rotateStrip(uint32_t source, uint32_t destination, const StripPos& pos)
{
    tIMK_Image* src = record(source);
    if (!src->data) return fail("IMK_IP_rotate_image_1_strip", IMK_ERR_CORRUPT_IMAGE, "No image data");
    const size_t bpl = src->bytes_per_line;
    if (!(pos.first == 0 && pos.last)) {
        gRotate.gathered.insert(gRotate.gathered.end(), src->data, src->data + size_t(pos.lines) * bpl);
        if (!pos.last) return allocDestination(destination, 0, gRotate.walk.dest, kRotateName);
    }
    const uint8_t* whole = pos.first == 0 && pos.last ? src->data : gRotate.gathered.data();
    tIMK_Image* dst = record(destination);
    // The destination strip is allocated for the full destination height.
    uint32_t rc = allocDestination(destination, dst->height, gRotate.walk.dest, "IMK_IP_rotate_image_1_strip");
    if (rc != 0) return rc;
    rotateImage(whole, bpl, src->width, src->height, pixelBytes(src->format), dst->data, dst->bytes_per_line,
                gRotate.angle);
    return 0;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

// Checks the source first; an empty strip only describes the destination. The preparation
// describes the destination and then checks it.
IMK_API uint32_t IMK_IP_mirror_image(uint32_t source, uint32_t destination, int16_t mode)
{
    return guardWalk("IMK_IP_mirror_image", gMirrorWalk, noReset, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(source, kMirrorName, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* src = imk::record(source);
        if (src->lines_in_strip == 0) return describe(source, destination);
        if (!movesWholePixels(src->format))
            return imk::fail(kMirrorName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        auto prepare = [&]() -> uint32_t {
            uint32_t r = describe(source, destination);
            if (r == 0) r = checkOrReport(destination, kMirrorName, "Corrupt image");
            return r;
        };
        auto step = [&](const StripPos&) { return mirrorStrip(source, destination); };
        return walkStrips(gMirrorWalk, source, destination, mode, prepare, step, noReset);
    });
}

// Copies the image to destination, crops the rectangle into a temporary image, mirrors that into a
// second temporary, and inserts the result back into destination. Each step runs only if the
// previous one returned 0, and both temporaries are destroyed whatever the outcome. The image must
// be held whole in one strip.
IMK_API uint32_t IMK_IP_mirror(uint32_t image, uint32_t destination, const int16_t* rectangle, uint16_t mode)
{
    return imk::Guarded("IMK_IP_mirror", [&]() -> uint32_t {
        const char* name = "IMK_IP_mirror";
        if (!rectangle) return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Rectangle pointer is NULL");
        // Negative values are refused, so the later cast to uint16_t keeps each value.
        for (int i = 0; i < 4; ++i)
            if (rectangle[i] < 0) return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Invalid rectangle");
        const tIMK_Image* img = imk::record(image);
        if (img && (img->lines_in_strip < img->height || !img->data))
            return imk::fail(name, IMK_ERR_NOT_SUPPORTED, "Image must be held whole in one strip");
        uint32_t crop = IMK_image_create();
        if (imk::isError(crop)) return imk::fail(name, crop, "IMK_image_create(hCropImage) failed");
        uint32_t mirrored = IMK_image_create();
        // If the second create fails, the first temporary is destroyed before returning.
        if (imk::isError(mirrored)) {
            IMK_image_destroy(crop);
            return imk::fail(name, mirrored, "IMK_image_create(hMirroredImage) failed");
        }
        const uint16_t rect[4] = {uint16_t(rectangle[0]), uint16_t(rectangle[1]), uint16_t(rectangle[2]),
                                  uint16_t(rectangle[3])};
        uint32_t rc = copyImageKeepLock(image, destination, name);
        if (rc == 0) rc = IMK_IP_crop(image, crop, rect, mode);
        if (rc == 0) rc = IMK_IP_mirror_image(crop, mirrored, int16_t(mode));
        // The insert position is the rectangle's first two values, each plus one.
        if (rc == 0) rc = IMK_IP_image_insert(destination, mirrored, rect[0] + 1u, rect[1] + 1u);
        IMK_image_destroy(mirrored);
        IMK_image_destroy(crop);
        return rc;
    });
}

// Angle 0 is a plain copy; other angles gather the source strip by strip. Rotation takes no mode,
// always walks with IMK_STRIP_PROCESS, and uses resetRotate as its reset.
IMK_API uint32_t IMK_IP_rotate_image(uint32_t source, uint32_t destination, uint32_t angle)
{
    return guardWalk("IMK_IP_rotate_image", gRotate.walk, resetRotate, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(source, kRotateName, "Corrupt image");
        if (rc != 0) return rc;
        tIMK_Image* src = imk::record(source);
        if (src->lines_in_strip == 0) return describe(source, destination);
        if (angle == 0) return copyImageKeepLock(source, destination, kRotateName);
        if (!movesWholePixels(src->format))
            return imk::fail(kRotateName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        // A different image (or angle) than the one being gathered starts afresh.
        if (gRotate.walk.state.running &&
            (gRotate.source != source || gRotate.width != src->width || gRotate.height != src->height ||
             gRotate.format != src->format || gRotate.angle != angle)) {
            gRotate.walk.state = imk::StripState{};
            resetRotate();
        }
        auto prepare = [&] { return prepareRotation(source, destination, angle); };
        auto step = [&](const StripPos& pos) { return rotateStrip(source, destination, pos); };
        return walkStrips(gRotate.walk, source, destination, IMK_STRIP_PROCESS, prepare, step, resetRotate);
    });
}
