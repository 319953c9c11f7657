// Circular region extraction: the YUV 4:2:2 pixel pairs of an image that lie
// inside a circle are gathered, in line order, into a single output line.
// Lines are counted through the whole image, so a walk in strips finds the
// same pairs as one whole-image call; each strip delivers the pairs it holds.
#include "barrier.h"
#include "proc_frame.h"

#include <cstring>

namespace imk::proc {
namespace {

// Only YUV 4:2:2 sources are accepted. When the source holds no strip lines, the destination is
// only described, as a 2r by 2r image in the source's format. Otherwise walkStrips, which keeps
// its state and destination memory in gRegionWalk, calls prepare to describe and check the
// destination, and calls regionStrip for each strip. regionStrip scans its strip twice with the
// same Circle test: first to count the inside pairs and resize the destination to one line of two
// pixels per pair, then to copy each pair's four bytes.
constexpr const char* kName = "IMK_IP_extract_region";

StripWalk gRegionWalk;

struct Circle {
    int64_t cx, cy, r;
    bool holds(int64_t x, int64_t y) const
    {
        if (r <= 0) return false;
        // The square test is half-open, [cx - r, cx + r), and the distance test is strict. With cx
        // = cy = 10 and r = 4, x = 13 gives fx = 0.75, which is inside; x = 6 gives fx = -1, and
        // 1.0 is not below 1, so it is outside.
        if (y < cy - r || y >= cy + r || x < cx - r || x >= cx + r) return false;
        float fx = float(x - cx) / float(r), fy = float(y - cy) / float(r);
        return fx * fx + fy * fy < 1.0f;
    }
};

uint32_t describe(uint32_t source, uint32_t destination, uint32_t r)
{
    uint32_t rc = copyParametersKeepLock(source, destination);
    if (rc == 0) rc = setFormat(destination, record(source)->format);
    if (rc != 0) return rc;
    tIMK_Image* dst = record(destination);
    dst->width = 2 * r;
    dst->height = 2 * r;
    return 0;
}

uint32_t regionStrip(uint32_t source, uint32_t destination, const StripPos& pos, const Circle& circle)
{
    tIMK_Image* src = record(source);
    if (!src->data) return fail(kName, IMK_ERR_CORRUPT_IMAGE, "No image data");
    auto forEachInside = [&](auto&& visit) {
        for (uint32_t line = 0; line < pos.lines; ++line) {
            // y counts from the strip's first line in the whole image, so the circle sits in image
            // coordinates while line indexes the strip's own data.
            int64_t y = int64_t(pos.first) + line;
            // Only even x are tested, each standing for the pair at byte 2x; a last odd pixel is
            // never visited.
            for (uint32_t x = 0; x + 1 < src->width; x += 2)
                if (circle.holds(x, y)) visit(lineOf(src, line) + 2 * size_t(x));
        }
    };
    uint32_t pairs = 0;
    // This is the counting pass. Both passes visit the same pairs in the same order, so the copy
    // fills exactly 4 x pairs bytes.
    forEachInside([&](const uint8_t*) { ++pairs; });
    tIMK_Image* dst = record(destination);
    dst->width = 2 * pairs;
    dst->height = 1;
    uint32_t rc = allocDestination(destination, 1, gRegionWalk.dest, kName);
    if (rc != 0) return rc;
    uint8_t* out = dst->data;
    forEachInside([&](const uint8_t* pair) {
        std::memcpy(out, pair, 4);
        out += 4;
    });
    return 0;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_IP_extract_region(uint32_t source, uint32_t destination, uint32_t /*reserved*/, uint32_t cx,
                                       uint32_t cy, uint32_t r, uint16_t mode)
{
    return guardWalk("IMK_IP_extract_region", gRegionWalk, noReset, [&]() -> uint32_t {
        uint32_t rc = checkOrReport(source, kName, "Corrupt image");
        if (rc != 0) return rc;
        if (imk::record(source)->format != IMK_YUV422)
            return imk::fail(kName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        if (imk::record(source)->lines_in_strip == 0) return describe(source, destination, r);
        Circle circle{cx, cy, r};
        auto prepare = [&]() -> uint32_t {
            uint32_t r2 = describe(source, destination, r);
            if (r2 == 0) r2 = checkOrReport(destination, kName, "Corrupt image");
            return r2;
        };
        auto step = [&](const StripPos& pos) { return regionStrip(source, destination, pos, circle); };
        return walkStrips(gRegionWalk, source, destination, mode, prepare, step, noReset);
    });
}
