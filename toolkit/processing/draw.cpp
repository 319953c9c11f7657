// Drawing of pixels, horizontal and vertical lines, boxes and circles in
// paletted, RGB24, BGRX32 and YUV 4:2:2 images. Positions count from the
// bottom-left corner: column x, row y upwards from the last line in memory.
// Points outside the image (or outside the lines held in memory) are not
// drawn.
#include "barrier.h"
#include "proc_frame.h"

#include <vector>

namespace imk::proc {
namespace {

// Used by every format except paletted, which takes any value 0..255 directly as its byte.
constexpr uint32_t kColours = 8;

// Drawing colours 0..7 as RGB24 bytes (also BGRX32 bytes 2, 1, 0) and as a
// YUV 4:2:2 pair Y, U, Y, V.
constexpr uint8_t kRgb[kColours][3] = {{0, 0, 0},   {0, 0, 240},   {0, 240, 0},   {0, 240, 240},
                                       {240, 0, 0}, {240, 0, 240}, {240, 240, 0}, {240, 240, 240}};
constexpr uint8_t kYuv[kColours][4] = {{0, 128, 0, 128},    {47, 212, 47, 100},  {149, 72, 149, 58},
                                       {174, 156, 174, 44}, {86, 100, 86, 212},  {112, 184, 112, 198},
                                       {215, 44, 215, 142}, {255, 128, 255, 128}};

// Also returned by IMK_DrawLine for lines a paletted image refuses.
constexpr uint32_t kErrUnknownFormat = IMK_ERR_BAD_PARAMETER | 1;

// What one drawing colour writes into one image.
struct Pen {
    tIMK_Image* image = nullptr;
    bool visible = true; // BGRX32 draws nothing for a colour above 7
    uint8_t bytes[4] = {0, 0, 0, 0};

    void plot(int64_t x, int64_t y) const
    {
        if (!visible || x < 0 || y < 0 || x >= image->width || y >= image->height) return;
        // y counts up from the bottom: with height 480, y 0 is memory row 479, and rows outside
        // the lines held in memory are skipped.
        uint64_t row = image->height - 1 - uint64_t(y);
        if (row >= image->lines_in_strip) return;
        uint8_t* line = lineOf(image, uint32_t(row));
        switch (image->format) {
        case IMK_PALETTED:
            line[x] = bytes[0];
            break;
        case IMK_RGB24:
            for (int i = 0; i < 3; ++i) line[3 * x + i] = bytes[i];
            break;
        case IMK_BGRX32:
            for (int i = 0; i < 3; ++i) line[4 * x + i] = bytes[i];
            break;
        case IMK_YUV422: {
            // A YUV pixel shares U and V with its partner, so the whole pair holding x is written;
            // x 5 writes pair 4 at bytes 8..11. A last column without a partner is skipped.
            int64_t pair = x & ~int64_t(1);
            if (pair + 1 >= image->width) return;
            for (int i = 0; i < 4; ++i) line[2 * pair + i] = bytes[i];
            break;
        }
        default:
            break;
        }
    }
};

// Resolves the pen of a colour for an image; reports what the format
// refuses (unknown format, colour above 7) under the operation's name.
uint32_t makePen(uint32_t image, uint32_t colour, const char* name, Pen& pen)
{
    // The order of checks is handle, format, data, then colour.
    pen.image = record(image);
    if (!pen.image) return fail(name, IMK_ERR_INVALID_HANDLE, "");
    const uint16_t format = pen.image->format;
    if (format != IMK_PALETTED && format != IMK_RGB24 && format != IMK_BGRX32 && format != IMK_YUV422)
        return fail(name, kErrUnknownFormat, "Unknown or unsupported pixel format");
    if (!pen.image->data) return fail(name, IMK_ERR_CORRUPT_IMAGE, "No image data");
    if (format == IMK_PALETTED) {
        if (colour > 255) return fail(name, IMK_ERR_BAD_PARAMETER, "Unrecognised colour");
        pen.bytes[0] = uint8_t(colour);
        return 0;
    }
    // For colours 8 and above, BGRX32 gets an invisible pen, so IMK_DrawPixel succeeds without
    // drawing; every other non-paletted format fails.
    if (colour >= kColours) {
        if (format == IMK_BGRX32) {
            pen.visible = false;
            return 0;
        }
        return fail(name, IMK_ERR_BAD_PARAMETER, "Unrecognised colour");
    }
    if (format == IMK_YUV422) {
        for (int i = 0; i < 4; ++i) pen.bytes[i] = kYuv[colour][i];
    } else if (format == IMK_RGB24) {
        for (int i = 0; i < 3; ++i) pen.bytes[i] = kRgb[colour][i];
    } else {
        // BGRX32 stores the RGB bytes reversed, blue first.
        for (int i = 0; i < 3; ++i) pen.bytes[i] = kRgb[colour][2 - i];
    }
    return 0;
}

// One step of the circle walk: the neighbour of (x, y) whose x^2 + y^2 - r^2
// is smallest in magnitude among right, diagonal and down.
void circleStep(int64_t& x, int64_t& y, int64_t r)
{
    auto err = [r](int64_t px, int64_t py) { return px * px + py * py - r * r; };
    int64_t right = err(x + 1, y), diag = err(x + 1, y - 1), down = err(x, y - 1);
    auto mag = [](int64_t v) { return v < 0 ? -v : v; };
    // An exact hit wins in the order right, diagonal, down. Otherwise the smallest magnitude wins,
    // with ties going right before diagonal before down. For r 2 from (0, 2): errors 1, -2, -3
    // choose right; at (1, 2), errors 4, 1, -2 choose diagonal; at (2, 1), down is exactly 0,
    // ending at (2, 0).
    if (right == 0) {
        ++x;
        return;
    }
    if (diag == 0) {
        ++x, --y;
        return;
    }
    if (down == 0) {
        --y;
        return;
    }
    if (mag(right) <= mag(diag) && mag(right) <= mag(down)) {
        ++x;
        return;
    }
    if (mag(diag) <= mag(down)) {
        ++x, --y;
        return;
    }
    --y;
}

} // namespace
} // namespace imk::proc

using namespace imk::proc;

IMK_API uint32_t IMK_DrawPixel(uint32_t image, uint32_t colour, int32_t x, int32_t y)
{
    return imk::Guarded("IMK_DrawPixel", [&]() -> uint32_t {
        Pen pen;
        uint32_t rc = makePen(image, colour, "IMK_DrawPixel", pen);
        if (rc != 0) return rc;
        pen.plot(x, y);
        return 0;
    });
}

IMK_API uint32_t IMK_DrawLine(uint32_t image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    return imk::Guarded("IMK_DrawLine", [&]() -> uint32_t {
        const char* name = "IMK_DrawLine";
        Pen pen;
        uint32_t rc = makePen(image, colour, name, pen);
        if (rc != 0) return rc;
        // IMK_DrawLine fails on an invisible pen, whereas IMK_DrawPixel accepts it.
        if (!pen.visible) return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Unrecognised colour");
        // A single point counts as vertical, so for a point, backwards is judged on y.
        const bool vertical = x1 == x2, horizontal = y1 == y2;
        const bool backwards = vertical ? y2 < y1 : x2 < x1;
        // Paletted images fail on diagonal or backwards lines, and YUV images fail on diagonal
        // lines; all remaining diagonal or backwards cases return 0 at the next check without
        // drawing.
        if (pen.image->format == IMK_PALETTED && (!(vertical || horizontal) || backwards))
            return imk::fail(name, kErrUnknownFormat, "Unknown or unsupported pixel format");
        if (pen.image->format == IMK_YUV422 && !(vertical || horizontal))
            return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Diagonal lines not spupported :-(");
        if (!(vertical || horizontal) || backwards) return 0;
        // Both ends are included; the 64-bit counters let an end at INT32_MAX terminate.
        if (vertical)
            for (int64_t y = y1; y <= y2; ++y) pen.plot(x1, y);
        else
            for (int64_t x = x1; x <= x2; ++x) pen.plot(x, y1);
        return 0;
    });
}

IMK_API uint32_t IMK_DrawBox(uint32_t image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    return imk::Guarded("IMK_DrawBox", [&]() -> uint32_t {
        // Draws the edges bottom, right, top, left; the first failure stops the rest, so a
        // paletted box with x1 > x2 fails on the bottom edge.
        uint32_t rc = IMK_DrawLine(image, x1, y1, x2, y1, colour);
        if (rc == 0) rc = IMK_DrawLine(image, x2, y1, x2, y2, colour);
        if (rc == 0) rc = IMK_DrawLine(image, x1, y2, x2, y2, colour);
        if (rc == 0) rc = IMK_DrawLine(image, x1, y1, x1, y2, colour);
        return rc;
    });
}

IMK_API uint32_t IMK_DrawBoxFill(uint32_t image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                                 uint32_t /*unused*/)
{
    return imk::Guarded("IMK_DrawBoxFill", [&]() -> uint32_t {
        // Fills rows y1 up to y2 - 1; y2 itself is not filled, and y2 ≤ y1 fills nothing yet
        // returns 0.
        for (int64_t y = y1; y < y2; ++y) {
            uint32_t rc = IMK_DrawLine(image, x1, int32_t(y), x2, int32_t(y), colour);
            if (rc != 0) return rc;
        }
        return 0;
    });
}

IMK_API uint32_t IMK_DrawCircle(uint32_t image, int32_t cx, int32_t cy, int32_t radius, uint32_t colour)
{
    return imk::Guarded("IMK_DrawCircle", [&]() -> uint32_t {
        const char* name = "IMK_DrawCircle";
        tIMK_Image* img = imk::record(image);
        if (!img) return imk::fail(name, IMK_ERR_INVALID_HANDLE, "");
        // RGB24 is refused here even though makePen accepts it.
        if (img->format != IMK_YUV422 && img->format != IMK_BGRX32 && img->format != IMK_PALETTED)
            return imk::fail(name, IMK_ERR_NOT_SUPPORTED | img->format, "Unsupported image format");
        if (radius < 0) return imk::fail(name, IMK_ERR_BAD_PARAMETER, "Radius must not be negative");
        if (radius > 288)
            return imk::fail(name, IMK_ERR_NOT_SUPPORTED | uint32_t(radius), "Radius too large for optimised function");
        Pen pen;
        uint32_t rc = makePen(image, colour, name, pen);
        if (rc != 0) return rc;
        if (radius == 0) {
            pen.plot(cx, cy);
            return 0;
        }
        std::vector<std::pair<int64_t, int64_t>> points;
        // Walks one quadrant from the top (0, r) down to the x axis, plotting the upper-right arc
        // and keeping each point; the kept points are then mirrored into the other three
        // quadrants.
        int64_t x = 0, y = radius;
        while (y > 0) {
            points.emplace_back(x, y);
            pen.plot(cx + x, cy + y);
            circleStep(x, y, radius);
        }
        // The point where y reaches 0 is kept as well, so its mirror at cx - x is drawn; on that
        // row cy + 0 and cy - 0 plot the same pixels twice.
        points.emplace_back(x, 0);
        pen.plot(cx + x, cy);
        for (auto [px, py] : points) {
            pen.plot(cx + px, cy - py);
            pen.plot(cx - px, cy - py);
            pen.plot(cx - px, cy + py);
        }
        return 0;
    });
}

namespace {

// IMK_ImageMake fills images through the pixel drawing.
const bool gRegistered = [] {
    // Registered during static initialisation, through the shared services record.
    imk::services().drawPixel = &IMK_DrawPixel;
    return true;
}();

} // namespace
