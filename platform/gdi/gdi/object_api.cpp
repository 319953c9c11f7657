// Selecting, deleting and describing objects; solid brushes.
#include "bitmap.h"
#include "dc.h"
#include "font.h"
#include "kinds.h"
#include "palette.h"

#include <cstring>

using namespace qvl::gdi;

namespace {

// Only memory DCs take bitmaps; any other DC returns null and keeps its selection.
HGDIOBJ SelectBitmap(DcObj& dc, HDC dcHandle, const std::shared_ptr<BitmapObj>& bitmap, HGDIOBJ handle)
{
    if (dc.dcKind != DcKind::Memory) return nullptr;
    // This lookup happens before the table lock is taken, because Find takes that same
    // non-recursive lock itself.
    auto previous = Find<BitmapObj>(dc.bitmap);
    {
        std::lock_guard<std::mutex> lock(TableLock());
        // A non-stock bitmap is held by one DC at a time, though reselecting it into its own DC is
        // allowed. Stock bitmaps carry no owner and no count.
        if (!bitmap->stock && bitmap->selectedIn != nullptr && bitmap->selectedIn != dcHandle) return nullptr;
        if (previous != nullptr && !previous->stock) {
            --previous->selections;
            previous->selectedIn = nullptr;
        }
        if (!bitmap->stock) {
            ++bitmap->selections;
            bitmap->selectedIn = dcHandle;
        }
    }
    // From here the DC draws straight onto the bitmap's surface, with origin and extent reset to
    // cover the whole bitmap.
    HGDIOBJ old = dc.bitmap;
    dc.bitmap = handle;
    dc.initialBitmap = bitmap->stock;
    dc.surface = bitmap->surface;
    dc.origin = {0, 0};
    dc.extent = {bitmap->surface->width, bitmap->surface->height};
    return old;
}

} // namespace

HGDIOBJ SelectObject(HDC dcHandle, HGDIOBJ handle)
{
    QVL_GDI_FAULT_POINT(HGDIOBJ);
    auto dc = Find<DcObj>(dcHandle);
    auto object = FindObject(handle);
    if (dc == nullptr || object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // For brushes, pens and fonts this only swaps the handle in the DC's attributes; no selection
    // count is kept for them here.
    switch (object->kind) {
    case Kind::Brush:
        return SwapSelection(dc->attr.brush, handle);
    case Kind::Pen:
        return SwapSelection(dc->attr.pen, handle);
    case Kind::Font:
        return SwapSelection(dc->attr.font, handle);
    case Kind::Bitmap:
        return SelectBitmap(*dc, dcHandle, std::static_pointer_cast<BitmapObj>(object), handle);
    case Kind::Region:
        // A region is not kept as a selection; SelectClipRgn's result code is returned cast to a
        // handle value.
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(dcHandle, handle)));
    default:
        return nullptr; // palettes go through SelectPalette
    }
}

BOOL DeleteObject(HGDIOBJ handle)
{
    QVL_GDI_FAULT_POINT(BOOL);
    auto object = FindObject(handle);
    if (object == nullptr || object->kind == Kind::Dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Stock objects report success but stay in the table.
    if (object->stock) return TRUE;
    {
        std::lock_guard<std::mutex> lock(TableLock());
        // This is checked under the same lock that SelectBitmap uses to update the counts.
        if (object->selections > 0) return FALSE; // selected into a DC: kept
    }
    return RemoveObject(handle) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ handle)
{
    auto object = FindObject(handle);
    if (object == nullptr) return 0;
    // Memory DCs are told apart from other DCs. Every other kind answers its Kind value, which
    // equals its OBJ_ constant.
    if (object->kind == Kind::Dc && static_cast<DcObj&>(*object).dcKind == DcKind::Memory) return OBJ_MEMDC;
    return static_cast<DWORD>(object->kind);
}

namespace {

template <class T> int CopyOut(const T& record, int size, LPVOID buffer)
{
    // A null buffer asks for the size. A buffer that is too short gets 0, and nothing is copied.
    if (buffer == nullptr) return sizeof(T);
    if (size < static_cast<int>(sizeof(T))) return 0;
    std::memcpy(buffer, &record, sizeof(T));
    return sizeof(T);
}

} // namespace

int GetObjectA(HGDIOBJ handle, int size, LPVOID buffer)
{
    auto object = FindObject(handle);
    if (object == nullptr || size < 0) return 0;
    switch (object->kind) {
    case Kind::Bitmap: {
        const auto& b = static_cast<BitmapObj&>(*object);
        // The record has type 0, one plane and no bits pointer; its width in bytes is the surface
        // stride.
        BITMAP record{0,
                      b.surface->width,
                      b.surface->height,
                      static_cast<LONG>(b.surface->stride),
                      1,
                      static_cast<WORD>(b.bitsPixel),
                      nullptr};
        return CopyOut(record, size, buffer);
    }
    case Kind::Font:
        return CopyOut(static_cast<FontObj&>(*object).log, size, buffer);
    case Kind::Palette: {
        // The entry vector is shared, so its size is read under the table lock. For a palette,
        // only the 2-byte entry count is returned.
        std::lock_guard<std::mutex> lock(TableLock());
        const WORD count = static_cast<WORD>(static_cast<PaletteObj&>(*object).entries.size());
        return CopyOut(count, size, buffer);
    }
    default:
        return 0;
    }
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    QVL_GDI_FAULT_POINT(HBRUSH);
    // The colour is kept as given and resolved only when a fill uses it.
    auto brush = std::make_shared<BrushObj>();
    brush->colour = colour;
    return AddObject(brush);
}
