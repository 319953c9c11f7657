// Region objects.
#include "kinds.h"

using namespace qvl::gdi;

namespace {

std::shared_ptr<RegionObj> RegionOf(HRGN handle) { return Find<RegionObj>(handle); }

// Swaps the edges so that a rectangle given right-to-left or bottom-to-top still describes the
// same area.
RECT Normalised(int left, int top, int right, int bottom)
{
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    return {left, top, right, bottom};
}

} // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    QVL_GDI_FAULT_POINT(HRGN);
    auto region = std::make_shared<RegionObj>();
    // A normalised rectangle with equal edges is still empty and gives an empty region.
    region->region = Region(Normalised(left, top, right, bottom));
    return AddObject(region);
}

HRGN CreateRectRgnIndirect(const RECT* rect)
{
    return rect == nullptr ? nullptr : CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN handle, int left, int top, int right, int bottom)
{
    // The handle lookup happens before the table lock is taken; only the change to the region is
    // made under it.
    auto region = RegionOf(handle);
    if (region == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(TableLock());
    region->region = Region(Normalised(left, top, right, bottom));
    return TRUE;
}

int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode)
{
    auto dst = RegionOf(destination), a = RegionOf(source1);
    // RGN_COPY reads only the first source, so source2 may be an invalid handle for it.
    auto b = mode == RGN_COPY ? a : RegionOf(source2);
    if (dst == nullptr || a == nullptr || b == nullptr || mode < RGN_AND || mode > RGN_COPY) return ERROR;
    std::lock_guard<std::mutex> lock(TableLock());
    // The result is built in a copy and assigned at the end, so the destination may also be one of
    // the sources.
    Region result = a->region;
    switch (mode) {
    case RGN_AND:
        result.Intersect(b->region);
        break;
    case RGN_OR:
        result.Unite(b->region);
        break;
    case RGN_XOR:
        result.Xor(b->region);
        break;
    case RGN_DIFF:
        result.Subtract(b->region);
        break;
    default:
        break;
    }
    dst->region = result;
    // Returns the type of the new region: NULLREGION, SIMPLEREGION or COMPLEXREGION.
    return result.Type();
}

int OffsetRgn(HRGN handle, int dx, int dy)
{
    auto region = RegionOf(handle);
    if (region == nullptr) return ERROR;
    std::lock_guard<std::mutex> lock(TableLock());
    region->region.Offset(dx, dy);
    return region->region.Type();
}

int GetRgnBox(HRGN handle, LPRECT box)
{
    auto region = RegionOf(handle);
    if (region == nullptr || box == nullptr) return ERROR;
    std::lock_guard<std::mutex> lock(TableLock());
    *box = region->region.Box();
    return region->region.Type();
}

BOOL PtInRegion(HRGN handle, int x, int y)
{
    auto region = RegionOf(handle);
    if (region == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(TableLock());
    return region->region.Contains(x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN handle, const RECT* rect)
{
    auto region = RegionOf(handle);
    if (region == nullptr || rect == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(TableLock());
    // The rectangle is normalised first, so reversed edges still test the same area.
    return region->region.Overlaps(Normalised(rect->left, rect->top, rect->right, rect->bottom)) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b)
{
    auto ra = RegionOf(a), rb = RegionOf(b);
    if (ra == nullptr || rb == nullptr) return ERROR;
    std::lock_guard<std::mutex> lock(TableLock());
    // The regions are compared by area, so the same area split into different rectangles still
    // counts as equal.
    return ra->region.SameArea(rb->region) ? TRUE : FALSE;
}
