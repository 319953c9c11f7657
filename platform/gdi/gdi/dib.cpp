// DIBs: header checks, DIB-to-device blits and DIB-initialised bitmaps.
#include "dib.h"

#include "bitmap.h"
#include "palette.h"

#include "gdi/screen/desktop.h"

#include <algorithm>
#include <cstring>

namespace qvl::gdi {

namespace {

// The largest image, in bytes, ParseDib accepts.
constexpr int64_t kMaxImageBytes = int64_t(1) << 31;

bool FormatOf(const BITMAPINFOHEADER& h, const BITMAPINFO* info, PixelFormat& format)
{
    // Uncompressed 16-bit DIBs are 5-5-5.
    if (h.biCompression == BI_RGB) {
        switch (h.biBitCount) {
        case 1:
            format = PixelFormat::Mono1;
            return true;
        case 4:
            format = PixelFormat::Index4;
            return true;
        case 8:
            format = PixelFormat::Index8;
            return true;
        case 16:
            format = PixelFormat::Rgb555;
            return true;
        case 24:
            format = PixelFormat::Bgr24;
            return true;
        case 32:
            format = PixelFormat::Bgrx32;
            return true;
        }
        return false;
    }
    if (h.biCompression != BI_BITFIELDS) return false;
    DWORD masks[3];
    // Bitfield DIBs carry three DWORD masks right after the header, at biSize; only the four mask
    // sets below are accepted.
    std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + h.biSize, sizeof masks);
    if (h.biBitCount == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
        format = PixelFormat::Rgb565;
    else if (h.biBitCount == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)
        format = PixelFormat::Rgb555;
    else if (h.biBitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)
        format = PixelFormat::Bgrx32;
    else if (h.biBitCount == 32 && masks[0] == 0xFF && masks[1] == 0xFF00 && masks[2] == 0xFF0000)
        format = PixelFormat::Rgbx32;
    else
        return false;
    return true;
}

bool ReadTable(const BITMAPINFO* info, UINT usage, const DcObj* dc, DibLayout& layout)
{
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Formats that are not indexed take no table.
    if (!IsIndexed(layout.format)) return true;
    const uint32_t most = 1u << h.biBitCount;
    // More entries than the bit count can address is an error; 0 means the full 1 << biBitCount,
    // so a 4-bit DIB reads 16.
    if (h.biClrUsed > most) return false;
    const uint32_t count = h.biClrUsed != 0 ? h.biClrUsed : most;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    if (usage == DIB_RGB_COLORS) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* q = table + 4 * i;
            // RGB entries are four bytes stored blue, green, red, reserved.
            layout.table.push_back({q[2], q[1], q[0]});
        }
        return true;
    }
    // Palette indices are two bytes each and resolve through the DC's selected palette, so they
    // need a DC.
    if (usage != DIB_PAL_COLORS || dc == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        WORD index;
        std::memcpy(&index, table + 2 * i, sizeof index);
        layout.table.push_back(ColourOf(*dc, PALETTEINDEX(index)));
    }
    return true;
}

} // namespace

bool ParseDib(const BITMAPINFO* info, UINT usage, const DcObj* dc, DibLayout& layout)
{
    if (info == nullptr) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // INT32_MIN is refused because its negation overflows. A negative height marks a top-down DIB.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096 || h.biPlanes != 1 || h.biWidth <= 0 ||
        h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    if (!FormatOf(h, info, layout.format)) return false;
    layout.width = h.biWidth;
    layout.topDown = h.biHeight < 0;
    layout.height = layout.topDown ? -h.biHeight : h.biHeight;
    layout.stride = RowBytes(layout.format, layout.width, 4);
    const int64_t bytes = static_cast<int64_t>(layout.stride) * layout.height;
    if (layout.stride == 0 || bytes > kMaxImageBytes) return false;
    // A stated image size must cover the computed stride times height; 0 means unstated.
    if (h.biSizeImage != 0 && static_cast<int64_t>(h.biSizeImage) < bytes) return false;
    return ReadTable(info, usage, dc, layout);
}

PixelSource DibSource(const DibLayout& layout, const void* bits, int64_t firstScan, int64_t scanCount)
{
    PixelSource s;
    s.format = layout.format;
    s.table = {layout.table.data(), static_cast<int>(layout.table.size())};
    s.width = layout.width;
    const int64_t h = layout.height;
    // Only scan lines in [first, last) are readable; the result's top and height form that band in
    // top-down rows, with height as its exclusive end.
    const int64_t first = std::clamp<int64_t>(firstScan, 0, h);
    const int64_t last = std::clamp<int64_t>(firstScan + scanCount, 0, h); // one past
    const auto* base = static_cast<const uint8_t*>(bits);
    const auto stride = static_cast<ptrdiff_t>(layout.stride);
    if (layout.topDown) {
        // Row r is scan line r.
        s.top = static_cast<int>(first);
        s.height = static_cast<int>(last);
        // bits points at scan line first, so moving back first rows makes Row(r) land on scan line
        // r.
        s.bits = base - first * stride;
        s.stride = stride;
    } else {
        // Row r (from the top) is scan line h - 1 - r.
        s.top = static_cast<int>(h - last);
        s.height = static_cast<int>(h - first);
        s.bits = base + (h - 1 - first) * stride;
        s.stride = -stride;
    }
    // When the clamps leave no rows, the band collapses to empty.
    if (s.top >= s.height) s.height = s.top; // nothing present
    return s;
}

namespace {

// The source rectangle of DIB coordinates in top-down rows.
RECT DibRect(const DibLayout& layout, int x, int y, int w, int h)
{
    if (layout.topDown) return RectOfExtent(x, y, w, h);
    // A bottom-up DIB measures y from its bottom: height 100, y 10, h 20 gives top-down rows 70 ..
    // 89.
    return RectOfExtent(x, int64_t(layout.height) - y - h, w, h);
}

int RowsPresent(const PixelSource& s, const RECT& r)
{
    // Rows of the rectangle that lie inside the present band, or 0 when none do.
    return std::max(0, std::min<int>(r.bottom, s.height) - std::max<int>(r.top, s.top));
}

} // namespace

} // namespace qvl::gdi

using namespace qvl::gdi;

int SetDIBitsToDevice(HDC handle, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    DibLayout layout;
    // Extents above 0x7FFFFFFF are refused because they are narrowed to int below.
    if (dc == nullptr || bits == nullptr || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        !ParseDib(info, usage, dc.get(), layout))
        return 0;
    if (width == 0 || height == 0 || scanLines == 0) return 0;
    const PixelSource source = DibSource(layout, bits, startScan, scanLines);
    const RECT srcRect = DibRect(layout, srcX, srcY, static_cast<int>(width), static_cast<int>(height));
    BlitToDc(*dc, RectOfExtent(x, y, width, height), source, srcRect, nullptr, std::nullopt);
    // Returns the rows present in the source rectangle, whatever BlitToDc drew.
    return RowsPresent(source, srcRect);
}

int StretchDIBits(HDC handle, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    DibLayout layout;
    // Only SRCCOPY is accepted; every scan line of the image is present.
    if (dc == nullptr || bits == nullptr || rop != SRCCOPY || width <= 0 || height <= 0 || srcWidth <= 0 ||
        srcHeight <= 0 || !ParseDib(info, usage, dc.get(), layout))
        return 0;
    const PixelSource source = DibSource(layout, bits, 0, layout.height);
    const RECT srcRect = DibRect(layout, srcX, srcY, srcWidth, srcHeight);
    BlitToDc(*dc, RectOfExtent(x, y, width, height), source, srcRect, nullptr, std::nullopt);
    return RowsPresent(source, srcRect);
}

HBITMAP CreateDIBitmap(HDC handle, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage)
{
    QVL_GDI_FAULT_POINT(HBITMAP);
    auto dc = Find<DcObj>(handle);
    if (header == nullptr || (handle != nullptr && dc == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int width = header->biWidth, height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    if (width <= 0 || height <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A memory DC still holding its initial bitmap yields a monochrome bitmap; another DC gives
    // its surface's format, and no DC gives the desktop's.
    const bool mono = dc != nullptr && dc->dcKind == DcKind::Memory && dc->initialBitmap;
    const PixelFormat format = mono ? PixelFormat::Mono1 : dc != nullptr ? dc->surface->format : Desktop().format;
    HBITMAP bitmap = MakeBitmapOf(format, width, height);
    // Without CBM_INIT the bitmap is returned uninitialised.
    if (bitmap == nullptr || (init & CBM_INIT) == 0) return bitmap;
    DibLayout layout;
    if (bits == nullptr || !ParseDib(info, usage, dc.get(), layout)) {
        // On a bad header or missing bits the new bitmap is deleted, so nothing leaks.
        DeleteObject(bitmap);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = Find<BitmapObj>(bitmap);
    Surface& s = *b->surface;
    const TableSnapshot colours = ColoursOf(s);
    const PixelSource source = DibSource(layout, bits, 0, layout.height);
    PixelDest dst{s.format, s.bits, s.stride, colours.Table()};
    CopyRequest q;
    // The header sizes the bitmap, the info reads the bits: what both cover is copied.
    q.src = {0, 0, std::min(layout.width, width), std::min(layout.height, height)};
    q.dst = q.src;
    q.visible = q.dst;
    q.sameColours = SameColours(source.format, source.table, dst.format, dst.table);
    // The destination's pixel lock is held for the copy.
    std::lock_guard<std::mutex> lock(s.pixels);
    CopyPixels(source, dst, q);
    return bitmap;
}
