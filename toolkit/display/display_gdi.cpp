// Showing images on a toolkit display through GDI: the path choice, the DIB
// path, the device-dependent bitmap path fed strip by strip, and printing.
#include "barrier.h"
#include "display_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imk::display {
namespace {

constexpr uint32_t kDibHeader = 40;

// The bitmap path's process-wide state: one display at a time is fed strip
// by strip. The staging rows and the bitmap are kept from frame to frame while
// the geometry holds; each strip writes only as far as what changed reaches.
struct BitmapPath {
    bool running = false;
    uint32_t linesDone = 0;
    Display* owner = nullptr;
    std::vector<uint8_t> rows; // the bitmap's bytes, rows padded as the device's
    size_t stride = 0;         // bytes of a row of the bitmap
    uint32_t stagedRows = 0;   // rows of `rows` that may hold an earlier frame's lines
    uint32_t bitmapRows = 0;   // rows of the bitmap that may hold anything but zeros
};
BitmapPath g_bitmapPath;

size_t bytesPerPixel(const tIMK_Image& image) { return (image.depth + 7) / 8; }
size_t deviceStride(const tIMK_Image& image) { return (size_t(image.width) * bytesPerPixel(image) + 1) & ~size_t(1); }

// The DIB of a DIB image: its header and rows, checked against the image's
// geometry and the memory it holds; null when they do not agree.
const BITMAPINFOHEADER* dibOf(const tIMK_Image& image)
{
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image.data);
    const uint64_t rowBytes = (uint64_t(image.width) * 3 + 3) & ~uint64_t(3);
    // A DIB image holds its header in extra lines after its own (as the
    // conversion to a DIB allocates it).
    const uint64_t perLine = image.bytes_per_line;
    const uint64_t held = perLine == 0 ? 0 : perLine * (image.lines_in_strip + kDibHeader / perLine + 1);
    if (image.data == nullptr || held < kDibHeader || header->biSize != kDibHeader || header->biBitCount != 24 ||
        header->biWidth != LONG(image.width) || header->biHeight != LONG(image.height) ||
        kDibHeader + rowBytes * image.height > held)
        return nullptr;
    return header;
}

bool drawn(int lines) { return lines != 0 && lines != int(GDI_ERROR); }

// A strip whose lines are the whole bitmap, laid out as its rows with no
// padding: it goes into the bitmap as it is.
bool wholeFrameAsRows(const Display& d, const tIMK_Image& image, uint32_t lines)
{
    const size_t lineBytes = size_t(image.width) * bytesPerPixel(image);
    return g_bitmapPath.linesDone == 0 && lines == d.bitmapHeight && image.width == d.bitmapWidth &&
           lineBytes == g_bitmapPath.stride && image.bytes_per_line == lineBytes;
}

// Puts the strip's lines into the bitmap below the lines already shown; the
// bitmap's lines below them are black, as in a new bitmap. Only the rows up to
// the last one that changes are written.
void writeStrip(Display& d, const tIMK_Image& image, uint32_t lines)
{
    BitmapPath& p = g_bitmapPath;
    if (wholeFrameAsRows(d, image, lines)) {
        SetBitmapBits(d.bitmap, DWORD(size_t(lines) * p.stride), image.data);
        p.bitmapRows = lines;
        return;
    }
    const size_t lineBytes =
        std::min(size_t(image.width) * bytesPerPixel(image), size_t(d.bitmapWidth) * bytesPerPixel(image));
    for (uint32_t y = 0; y < lines; ++y)
        std::memcpy(p.rows.data() + (p.linesDone + y) * p.stride, image.data + size_t(y) * image.bytes_per_line,
                    lineBytes);
    const uint32_t done = p.linesDone + lines;
    if (p.stagedRows > done)
        std::fill(p.rows.begin() + ptrdiff_t(done * p.stride), p.rows.begin() + ptrdiff_t(p.stagedRows * p.stride),
                  uint8_t(0));
    p.stagedRows = done;
    SetBitmapBits(d.bitmap, DWORD(std::max(done, p.bitmapRows) * p.stride), p.rows.data());
    p.bitmapRows = done;
}

// Starts a frame on the bitmap path. The bitmap, its memory DC and the
// staging rows of the frame before are kept while the geometry holds: a new
// bitmap and fresh staging memory for every frame cost many times the copy.
bool startBitmapPath(Display& d, const tIMK_Image& image)
{
    const bool sameGeometry = d.bitmap != nullptr && d.memoryDc != nullptr && d.bitmapWidth == image.width &&
                              d.bitmapHeight == image.height && g_bitmapPath.stride == deviceStride(image);
    if (!(sameGeometry && g_bitmapPath.owner == &d)) releaseBitmapPath(d);
    if (d.paintDc == nullptr) {
        d.paintDc = GetDC(d.window);
        d.paintDcTaken = d.paintDc != nullptr;
    }
    if (d.bitmap != nullptr) {
        g_bitmapPath.running = true;
        g_bitmapPath.linesDone = 0;
        return true;
    }
    d.memoryDc = CreateCompatibleDC(d.paintDc);
    d.bitmap = CreateCompatibleBitmap(d.paintDc, int(image.width), int(image.height));
    if (d.memoryDc == nullptr || d.bitmap == nullptr) {
        releaseBitmapPath(d);
        return false;
    }
    d.previousBitmap = static_cast<HBITMAP>(SelectObject(d.memoryDc, d.bitmap));
    d.bitmapWidth = uint16_t(image.width);
    d.bitmapHeight = uint16_t(image.height);
    BitmapPath& p = g_bitmapPath;
    p.running = true;
    p.linesDone = 0;
    p.owner = &d;
    p.stride = deviceStride(image);
    p.rows.assign(p.stride * image.height, uint8_t(0));
    p.stagedRows = 0;
    p.bitmapRows = image.height; // its first frame writes it whole
    return true;
}

// Ends a frame on the bitmap path: the paint DC taken for it goes back, the
// bitmap and its memory DC stay for the next frame.
void endBitmapFrame(Display& d)
{
    g_bitmapPath.running = false;
    if (d.paintDcTaken) {
        ReleaseDC(d.window, d.paintDc);
        d.paintDc = nullptr;
        d.paintDcTaken = false;
    }
}

void drawBitmap(const Display& d, const tIMK_Image& image)
{
    int width = 0, height = 0;
    destinationSize(d, image.width, image.height, width, height);
    if (d.flags & IMK_DISPLAY_FLAG_STRETCH)
        StretchBlt(d.paintDc, d.regionX, d.regionY, width, height, d.memoryDc, 0, 0, int(image.width),
                   int(image.height), SRCCOPY);
    else
        BitBlt(d.paintDc, d.regionX, d.regionY, width, height, d.memoryDc, 0, 0, SRCCOPY);
}

bool displayFormatShown(uint16_t format)
{
    return format == IMK_BGRX32 || format == IMK_BGR24 || format == IMK_RGB15 || format == IMK_RGB16;
}

// Checks of the operations that take a display and an image.
uint32_t checkPair(const char* name, uint32_t display, uint32_t image, Display*& d, tIMK_Image*& img)
{
    d = displayOf(display);
    if (d == nullptr) return fail(name, IMK_ERR_INVALID_HANDLE, "Display handle not valid");
    img = record(image);
    if (img == nullptr) return fail(name, IMK_ERR_INVALID_HANDLE, "Image handle not valid");
    return 0;
}

} // namespace

void releaseBitmapPath(Display& d)
{
    if (d.memoryDc != nullptr && d.previousBitmap != nullptr) SelectObject(d.memoryDc, d.previousBitmap);
    if (d.bitmap != nullptr) DeleteObject(d.bitmap);
    if (d.memoryDc != nullptr) DeleteDC(d.memoryDc);
    d.memoryDc = nullptr;
    d.bitmap = d.previousBitmap = nullptr;
    if (d.paintDcTaken) {
        ReleaseDC(d.window, d.paintDc);
        d.paintDc = nullptr;
        d.paintDcTaken = false;
    }
    if (g_bitmapPath.owner == &d) {
        g_bitmapPath.running = false;
        g_bitmapPath.linesDone = 0;
        g_bitmapPath.owner = nullptr;
    }
}

} // namespace imk::display

using namespace imk;
using namespace imk::display;

IMK_API uint32_t IMK_display_image(uint32_t display, uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_display_image", [&]() -> uint32_t {
        tIMK_Image* img = record(image);
        if (img == nullptr || (img->field != 4 && img->field != 5)) return IMK_DRV_display_image(display, image, mode);
        const uint32_t frame = IMK_image_create();
        if (isError(frame)) return frame;
        uint32_t code = IMK_SPL_interlace_frame(image, frame, mode);
        if (!isError(code)) code = IMK_DRV_display_image(display, frame, mode);
        IMK_image_destroy(frame);
        return code;
    });
}

IMK_API uint32_t IMK_DRV_display_image(uint32_t display, uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_DRV_display_image", [&]() -> uint32_t {
        Display* d = nullptr;
        tIMK_Image* img = nullptr;
        if (uint32_t code = checkPair("IMK_DRV_display_image", display, image, d, img)) return code;
        if (img->flags & IMK_FLAG_DIB) return IMK_display_DIB(display, image, mode);
        if (!(d->flags & IMK_DISPLAY_FLAG_DIRECTDRAW)) return IMK_display_DDB(display, image, mode);
        return IMK_display_direct_draw_w95(display, image);
    });
}

IMK_API uint32_t IMK_display_DIB(uint32_t display, uint32_t image, int16_t)
{
    return imk::Guarded("IMK_display_DIB", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_DIB";
        Display* d = nullptr;
        tIMK_Image* img = nullptr;
        if (uint32_t code = checkPair(kName, display, image, d, img)) return code;
        if (img->data == nullptr) return fail(kName, IMK_ERR_CORRUPT_IMAGE, "Image is empty (Pdata NULL)");
        const BITMAPINFOHEADER* header = dibOf(*img);
        if (header == nullptr) return fail(kName, IMK_ERR_CORRUPT_IMAGE, "Image is not a DIB of its size");
        HDC dc = d->paintDc != nullptr ? d->paintDc : GetDC(d->window);
        int width = 0, height = 0;
        destinationSize(*d, img->width, img->height, width, height);
        const uint8_t* rows = img->data + kDibHeader;
        const auto* info = reinterpret_cast<const BITMAPINFO*>(header);
        int lines = 0;
        if (!(d->flags & IMK_DISPLAY_FLAG_STRETCH)) {
            lines = SetDIBitsToDevice(dc, d->regionX, d->regionY, DWORD(width), DWORD(height), 0,
                                      int(img->height) - height, 0, img->height, rows, info, DIB_RGB_COLORS);
        } else {
            SetStretchBltMode(dc, COLORONCOLOR);
            lines = StretchDIBits(dc, d->regionX, d->regionY, width, height, 0, 0, int(img->width), int(img->height),
                                  rows, info, DIB_RGB_COLORS, SRCCOPY);
        }
        if (dc != d->paintDc) ReleaseDC(d->window, dc);
        if (!drawn(lines)) return fail(kName, IMK_ERR_SYSTEM_CALL, "Failed to display image");
        return 0;
    });
}

IMK_API uint32_t IMK_display_DDB(uint32_t display, uint32_t image, int16_t mode)
{
    return imk::Guarded("IMK_display_DDB", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_DDB";
        Display* d = nullptr;
        tIMK_Image* img = nullptr;
        if (uint32_t code = checkPair(kName, display, image, d, img)) return code;
        if (!displayFormatShown(d->format) || img->format != d->format)
            return fail(kName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        if (g_bitmapPath.running && g_bitmapPath.owner != d)
            return fail(kName, IMK_ERR_INVALID_STATE, "Another display is being fed");
        if (!g_bitmapPath.running && !startBitmapPath(*d, *img))
            return fail(kName, IMK_ERR_SYSTEM_CALL, "Failed to display image");
        bool finish = mode == IMK_STRIP_FINISH;
        if (mode == IMK_STRIP_PROCESS) {
            if (img->data == nullptr) return fail(kName, IMK_ERR_CORRUPT_IMAGE, "Image is empty (Pdata NULL)");
            // A strip of another image's geometry ends within the bitmap.
            const uint32_t height = std::min<uint32_t>(img->height, d->bitmapHeight);
            const uint32_t left = height > g_bitmapPath.linesDone ? height - g_bitmapPath.linesDone : 0;
            const uint32_t lines = std::min(img->lines_in_strip, left);
            writeStrip(*d, *img, lines);
            g_bitmapPath.linesDone += lines;
            d->stripLinesDone = uint16_t(g_bitmapPath.linesDone);
            drawBitmap(*d, *img);
            finish = g_bitmapPath.linesDone >= height;
        }
        if (finish) endBitmapFrame(*d);
        return 0;
    });
}

IMK_API uint32_t IMK_display_print_DIB(uint32_t display, uint32_t image, uint16_t percentage)
{
    return imk::Guarded("IMK_display_print_DIB", [&]() -> uint32_t {
        constexpr const char* kName = "IMK_display_print_DIB";
        Display* d = displayOf(display);
        if (d == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "Display handle not valid");
        if (d->paintDc == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "Printer device context not set");
        tIMK_Image* img = record(image);
        if (img == nullptr) return fail(kName, IMK_ERR_INVALID_HANDLE, "Image handle not valid");
        if (img->data == nullptr) return fail(kName, IMK_ERR_CORRUPT_IMAGE, "Image is empty (Pdata NULL)");
        const BITMAPINFOHEADER* header =
            img->format == IMK_BGR24 && (img->flags & IMK_FLAG_DIB) ? dibOf(*img) : nullptr;
        if (header == nullptr)
            return fail(kName, IMK_ERR_NOT_SUPPORTED,
                        "24 bit DIBs (BGR24 pixel format) must be supplied to the DIB print function");
        if (percentage > 100) percentage = 100;
        if (d->width == 0 || d->height == 0) return fail(kName, IMK_ERR_BAD_PARAMETER, "Printer dimensions not set up");
        const float iw = float(img->width), ih = float(img->height), pw = float(d->width), ph = float(d->height);
        const float f = iw / pw > ih / ph ? pw / iw : ph / ih;
        const int width = int(int(iw * f) * int(percentage) / 100);
        const int height = int(int(ih * f) * int(percentage) / 100);
        const int x = (int(d->width) - width) / 2, y = (int(d->height) - height) / 2;
        const int lines =
            StretchDIBits(d->paintDc, x, y, width, height, 0, 0, int(img->width), int(img->height),
                          img->data + kDibHeader, reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS, SRCCOPY);
        if ((lines & 0xFFFF) == 0 || lines == int(GDI_ERROR))
            return fail(kName, IMK_ERR_SYSTEM_CALL, "Failed to print image");
        return 0;
    });
}
