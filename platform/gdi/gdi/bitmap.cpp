// Device-dependent bitmaps and their raw bits.
#include "bitmap.h"

#include "dc.h"
#include "stock.h"

#include "gdi/screen/desktop.h"

#include <algorithm>
#include <cstring>

namespace qvl::gdi {

HBITMAP MakeBitmapOf(PixelFormat format, int width, int height)
{
    auto bitmap = std::make_shared<BitmapObj>();
    // The 2 passed to Surface::Make gives the 2-byte row padding of device-dependent bitmaps. A
    // null surface is reported as ERROR_NOT_ENOUGH_MEMORY.
    bitmap->surface = Surface::Make(format, width, height, 2);
    if (bitmap->surface == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const DesktopInfo desktop = Desktop();
    // Only bitmaps in the desktop's format take over the desktop's colours.
    if (format == desktop.format) bitmap->surface->colours = desktop.colours;
    bitmap->bitsPixel = BitsPerPixel(format);
    // AddObject registers the object and hands back the handle that later Find calls resolve.
    return AddObject(bitmap);
}

HBITMAP MakeBitmap(int width, int height, bool mono)
{
    return MakeBitmapOf(mono ? PixelFormat::Mono1 : Desktop().format, width, height);
}

namespace {

// The format a bit depth asks for: 1 is monochrome, the desktop's own depth
// its format, the others the direct formats.
bool FormatOfDepth(UINT bits, PixelFormat& format)
{
    const DesktopInfo desktop = Desktop();
    // With a 32-bit desktop, 16 gives Rgb565. With an Rgb555 desktop, 16 gives the desktop format.
    // Depths such as 8 on a non-8-bit desktop or 4 fail.
    if (bits == 1)
        format = PixelFormat::Mono1;
    else if (static_cast<int>(bits) == desktop.bitsPixel || (bits == 16 && desktop.format == PixelFormat::Rgb555))
        format = desktop.format;
    else if (bits == 32)
        format = PixelFormat::Bgrx32;
    else if (bits == 24)
        format = PixelFormat::Bgr24;
    else if (bits == 16)
        format = PixelFormat::Rgb565;
    else if (bits == 15)
        format = PixelFormat::Rgb555;
    else
        return false;
    return true;
}

std::shared_ptr<BitmapObj> BitmapOf(HBITMAP handle)
{
    auto bitmap = Find<BitmapObj>(handle);
    // Callers return 0 on a null result, with the last error already set here.
    if (bitmap == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return bitmap;
}

} // namespace

} // namespace qvl::gdi

using namespace qvl::gdi;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    QVL_GDI_FAULT_POINT(HBITMAP);
    PixelFormat format;
    // Only one plane is accepted, and the depth must map to a format.
    if (width < 0 || height < 0 || planes != 1 || !FormatOfDepth(bitsPerPixel, format)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A zero width or height gives a 1×1 monochrome bitmap whatever depth was asked.
    if (width == 0 || height == 0) return MakeBitmapOf(PixelFormat::Mono1, 1, 1);
    HBITMAP bitmap = MakeBitmapOf(format, width, height);
    if (bitmap != nullptr && bits != nullptr) {
        auto b = Find<BitmapObj>(bitmap);
        // The whole padded buffer is copied, so bits must hold owned.size() bytes, rows padded to
        // 2 bytes.
        std::memcpy(b->surface->bits, bits, b->surface->owned.size());
    }
    return bitmap;
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height)
{
    QVL_GDI_FAULT_POINT(HBITMAP);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || width < 0 || height < 0) {
        SetLastError(dc == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zero sizes are raised to 1 with std::max. A memory DC still holding its initial bitmap gives
    // a monochrome result instead of its own format.
    if (width == 0 || height == 0 || (dc->dcKind == DcKind::Memory && dc->initialBitmap))
        return MakeBitmapOf(PixelFormat::Mono1, std::max(width, 1), std::max(height, 1));
    HBITMAP bitmap = MakeBitmapOf(dc->surface->format, width, height);
    // A found bitmap takes the DC's colours and colour table, so indexed pixels decode the same
    // way in both.
    if (auto b = Find<BitmapObj>(bitmap)) {
        b->surface->colours = dc->surface->colours;
        b->surface->table = dc->surface->table;
    }
    return bitmap;
}

LONG GetBitmapBits(HBITMAP handle, LONG count, LPVOID bits)
{
    QVL_GDI_FAULT_POINT(LONG);
    auto bitmap = BitmapOf(handle);
    // A negative count or null buffer copies nothing and returns 0.
    if (bitmap == nullptr || count < 0 || bits == nullptr) return 0;
    const Surface& s = *bitmap->surface;
    std::lock_guard<std::mutex> lock(s.pixels);
    // The copy is clamped to the bitmap's size: count 1000 on a 600-byte bitmap copies and returns
    // 600.
    const size_t n = std::min<size_t>(static_cast<size_t>(count), s.owned.size());
    std::memcpy(bits, s.bits, n);
    return static_cast<LONG>(n);
}

LONG SetBitmapBits(HBITMAP handle, DWORD count, const void* bits)
{
    QVL_GDI_FAULT_POINT(LONG);
    auto bitmap = BitmapOf(handle);
    if (bitmap == nullptr || bits == nullptr) return 0;
    Surface& s = *bitmap->surface;
    std::lock_guard<std::mutex> lock(s.pixels);
    // Extra caller bytes beyond the bitmap are ignored, and the return value is the number
    // actually stored.
    const size_t n = std::min<size_t>(count, s.owned.size());
    std::memcpy(s.bits, bits, n);
    return static_cast<LONG>(n);
}
