// Device contexts: creation, state, clipping, bounds and the drawing frame
// every drawing call runs in.
#include "dc.h"

#include "bitmap.h"
#include "kinds.h"
#include "palette.h"
#include "page_printer.h"
#include "stock.h"

#include "gdi/screen/desktop.h"
#include "sim/faults.h"

#include <algorithm>

namespace qvl::gdi {

DcObj::~DcObj() = default;

// True when the fault registry has a fault armed for this function name on this call; result then
// holds the value the call answers with instead of running.
bool CallFailed(const char* function, int64_t& result) { return sim::CallFaultStrikes(function, &result); }

// The DC's extent cut to what lies on its surface, in device coordinates. Example: origin (10,
// 20), extent 100x50, surface 80x60 gives {0,0,100,50} and {-10,-20,70,40}, so {0,0,70,40}. A DC
// with no surface has an empty extent.
RECT ExtentRect(const DcObj& dc)
{
    if (dc.surface == nullptr) return {0, 0, 0, 0};
    const RECT asked{0, 0, dc.extent.cx, dc.extent.cy};
    const RECT onSurface{-dc.origin.x, -dc.origin.y, dc.surface->width - dc.origin.x, dc.surface->height - dc.origin.y};
    return RectIntersection(asked, onSurface);
}

// Each clip only narrows the extent; an absent target or application clip puts no limit of its
// own.
Region EffectiveClip(const DcObj& dc)
{
    Region clip(ExtentRect(dc));
    if (dc.targetClip) clip.Intersect(*dc.targetClip);
    if (dc.attr.appClip) clip.Intersect(*dc.attr.appClip);
    return clip;
}

POINT ToDevice(const DcObj& dc, int x, int y)
{
    // The sum is taken in 64 bits so a large viewport offset cannot overflow int before Clamp
    // narrows it back.
    return {Clamp(int64_t(x) + dc.attr.viewport.x), Clamp(int64_t(y) + dc.attr.viewport.y)};
}

void AccumulateBounds(DcObj& dc, const RECT& deviceRect)
{
    // Nothing accumulates unless DCB_ENABLE is set, and empty rectangles never count. The first
    // rectangle replaces whatever bounds held; later ones grow the union.
    if ((dc.boundsFlags & DCB_ENABLE) == 0 || RectIsEmpty(deviceRect)) return;
    dc.bounds = dc.boundsSet ? RectBounds(dc.bounds, deviceRect) : deviceRect;
    dc.boundsSet = true;
}

bool Draw(DcObj& dc, const RECT& deviceRect, const Surface* source, const std::function<void(const DrawSpan&)>& paint)
{
    if (dc.surface == nullptr) return false;
    Region visible = EffectiveClip(dc);
    visible.Intersect(deviceRect);
    if (visible.Empty()) return false;
    Surface& target = *dc.surface;
    {
        // With a separate source, std::lock takes both pixel mutexes together, so two blits
        // running in opposite directions between the same two surfaces cannot deadlock. A blit
        // within one surface takes its single lock once.
        std::unique_lock<std::mutex> mine(target.pixels, std::defer_lock);
        std::unique_lock<std::mutex> theirs;
        if (source != nullptr && source != &target) {
            theirs = std::unique_lock<std::mutex>(source->pixels, std::defer_lock);
            std::lock(mine, theirs);
        } else {
            mine.lock();
        }
        // Each visible rectangle is passed in device coordinates and shifted by the DC's origin
        // onto the surface.
        for (const RECT& r : visible.Rects()) paint({RectOffset(r, dc.origin.x, dc.origin.y), r});
    }
    // Bounds and the after-write hook run once, on the box of everything visible, after the pixel
    // lock is released; the hook gets surface coordinates.
    const RECT box = visible.Box();
    AccumulateBounds(dc, box);
    if (dc.hooks.afterWrite) dc.hooks.afterWrite(RectOffset(box, dc.origin.x, dc.origin.y));
    return true;
}

HGDIOBJ SwapSelection(HGDIOBJ& slot, HGDIOBJ next)
{
    // FindObject takes the table lock itself, so both lookups happen before the lock is held here.
    // Stock objects are never counted. Swapping an object for itself decrements and then
    // increments its count, leaving it unchanged.
    auto previous = FindObject(slot);
    auto object = FindObject(next);
    std::lock_guard<std::mutex> lock(TableLock());
    if (previous != nullptr && !previous->stock) --previous->selections;
    if (object != nullptr && !object->stock) ++object->selections;
    HGDIOBJ old = slot;
    slot = next;
    return old;
}

COLORREF ToColorRef(Rgb c) { return RGB(c.r, c.g, c.b); }

Rgb ColourOf(const DcObj& dc, COLORREF colour)
{
    // A top byte of 0x01 is the palette-index form: the low 16 bits index the selected palette, so
    // 0x01000005 reads entry 5. A missing palette or an index past its end gives a
    // default-constructed Rgb. Any other top byte is ignored and the low three bytes are read as
    // red, green and blue.
    if ((colour >> 24) == 0x01) {
        const unsigned index = colour & 0xFFFF;
        auto palette = Find<PaletteObj>(dc.attr.palette);
        std::lock_guard<std::mutex> lock(TableLock());
        if (palette != nullptr && index < palette->entries.size()) {
            const PALETTEENTRY& e = palette->entries[index];
            return {e.peRed, e.peGreen, e.peBlue};
        }
        return {};
    }
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

namespace {

// Selects the defaults into a new DC.
void SelectDefaults(DcObj& dc)
{
    // Assigned directly rather than through SwapSelection; these are stock objects, and stock
    // objects are never counted.
    dc.attr.brush = GetStockObject(WHITE_BRUSH);
    dc.attr.pen = GetStockObject(BLACK_PEN);
    dc.attr.font = GetStockObject(SYSTEM_FONT);
    dc.attr.palette = GetStockObject(DEFAULT_PALETTE);
}

} // namespace

// Drops the DC's selections (its objects may then be deleted). FindObject
// takes the table lock itself, so the objects are looked up first.
static void ReleaseSelections(DcObj& dc)
{
    // The DC's bitmap is released with its four drawing objects, and its selectedIn link is
    // cleared so it no longer points at this DC. Null or already deleted handles find no object
    // and are skipped.
    std::vector<std::shared_ptr<Object>> held;
    for (HGDIOBJ h : {dc.attr.brush, dc.attr.pen, dc.attr.font, dc.attr.palette, HGDIOBJ(dc.bitmap)})
        if (auto object = FindObject(h)) held.push_back(std::move(object));
    std::lock_guard<std::mutex> lock(TableLock());
    for (auto& object : held) {
        if (object->stock) continue;
        --object->selections;
        if (object->kind == Kind::Bitmap) static_cast<BitmapObj&>(*object).selectedIn = nullptr;
    }
}

HDC CreateTargetDC(const TargetDesc& target)
{
    if (target.surface == nullptr) return nullptr;
    auto dc = std::make_shared<DcObj>();
    dc->dcKind = DcKind::Target;
    dc->surface = target.surface;
    dc->origin = target.origin;
    // An extent that is zero or negative in either axis means the rest of the surface from the
    // origin. Example: a 640x480 surface with origin (100, 50) gets 540x430.
    dc->extent = target.extent.cx > 0 && target.extent.cy > 0
                     ? target.extent
                     : SIZE{target.surface->width - target.origin.x, target.surface->height - target.origin.y};
    dc->targetClip = target.clip;
    dc->window = target.window;
    dc->hooks = target.hooks;
    SelectDefaults(*dc);
    return AddObject(dc);
}

bool SetTargetClip(HDC handle, const std::optional<Region>& clip)
{
    auto dc = Find<DcObj>(handle);
    // Only target DCs carry a target clip; memory and page DCs are refused.
    if (dc == nullptr || dc->dcKind != DcKind::Target) return false;
    dc->targetClip = clip;
    return true;
}

bool RetargetDC(HDC handle, std::shared_ptr<Surface> surface, POINT origin, SIZE extent)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || dc->dcKind != DcKind::Target || surface == nullptr) return false;
    // The extent is worked out before the surface is moved from, because the moved-from pointer is
    // empty. The DC's attributes, clip, window and hooks are kept.
    dc->extent = extent.cx > 0 && extent.cy > 0 ? extent : SIZE{surface->width - origin.x, surface->height - origin.y};
    dc->surface = std::move(surface);
    dc->origin = origin;
    return true;
}

// Goes through DeleteDC, so selections are released exactly as for any other DC.
bool ReleaseTargetDC(HDC dc) { return DeleteDC(dc) != FALSE; }

HWND WindowOfDC(HDC handle)
{
    auto dc = Find<DcObj>(handle);
    return dc != nullptr ? dc->window : nullptr;
}

} // namespace qvl::gdi

using namespace qvl::gdi;

HDC CreateCompatibleDC(HDC other)
{
    QVL_GDI_FAULT_POINT(HDC);
    // other is only checked for validity; the new DC takes nothing from it.
    if (other != nullptr && Find<DcObj>(other) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = std::make_shared<DcObj>();
    dc->dcKind = DcKind::Memory;
    // A new memory DC holds a stock monochrome bitmap and a 1x1 extent until a bitmap is selected;
    // initialBitmap marks that state, and CreateDIBitmap relies on it to choose a monochrome
    // format.
    dc->bitmap = StockMonoBitmap();
    dc->initialBitmap = true;
    auto bitmap = Find<BitmapObj>(dc->bitmap);
    dc->surface = bitmap->surface;
    dc->extent = {1, 1};
    SelectDefaults(*dc);
    return AddObject(dc);
}

BOOL DeleteDC(HDC handle)
{
    QVL_GDI_FAULT_POINT(BOOL);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Selection counts are dropped before the handle leaves the table, so the objects the DC held
    // can be deleted afterwards.
    ReleaseSelections(*dc);
    return RemoveObject(handle) ? TRUE : FALSE;
}

int SaveDC(HDC handle)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return 0;
    // Only the attributes are saved; the bitmap, bounds and target state are not. The result is
    // the new depth, counting from 1.
    dc->saved.push_back(dc->attr);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int level)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return FALSE;
    const int count = static_cast<int>(dc->saved.size());
    // A positive level counts from 1 at the oldest save; a negative level counts back from the
    // newest, so with three saves -1 and 3 both pick index 2. Level 0 is rejected.
    const int index = level < 0 ? count + level : level - 1;
    if (level == 0 || index < 0 || index >= count) return FALSE;
    // Copied out before resize, because resize destroys the chosen entry together with every later
    // one.
    const DcAttributes restored = dc->saved[index];
    dc->saved.resize(index);
    // The objects go back through SelectObject so that selections stay counted.
    for (HGDIOBJ h : {restored.brush, restored.pen, restored.font})
        if (FindObject(h) != nullptr) SelectObject(handle, h);
    if (FindObject(restored.palette) != nullptr) SelectPalette(handle, restored.palette, restored.paletteBackground);
    DcAttributes& a = dc->attr;
    a.viewport = restored.viewport;
    a.appClip = restored.appClip;
    a.text = restored.text;
    a.bk = restored.bk;
    a.bkMode = restored.bkMode;
    a.align = restored.align;
    a.stretchMode = restored.stretchMode;
    return TRUE;
}

BOOL SetViewportOrgEx(HDC handle, int x, int y, LPPOINT previous)
{
    QVL_GDI_FAULT_POINT(BOOL);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return FALSE;
    if (previous != nullptr) *previous = dc->attr.viewport;
    dc->attr.viewport = {x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC handle, LPPOINT origin)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || origin == nullptr) return FALSE;
    *origin = dc->attr.viewport;
    return TRUE;
}

namespace {

// Each corner is translated on its own, keeping the order the caller gave.
RECT DeviceRect(const DcObj& dc, int left, int top, int right, int bottom)
{
    const POINT a = ToDevice(dc, left, top), b = ToDevice(dc, right, bottom);
    return {a.x, a.y, b.x, b.y};
}

// The type of the whole effective clip, not just of the application clip.
int ClipType(const DcObj& dc) { return EffectiveClip(dc).Type(); }

} // namespace

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return ERROR;
    const RECT r = DeviceRect(*dc, left, top, right, bottom);
    // The first application clip starts as the whole extent, so the rectangle narrows what is
    // drawable now.
    if (!dc->attr.appClip) dc->attr.appClip = Region(ExtentRect(*dc));
    dc->attr.appClip->Intersect(r);
    return ClipType(*dc);
}

int ExcludeClipRect(HDC handle, int left, int top, int right, int bottom)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return ERROR;
    const RECT r = DeviceRect(*dc, left, top, right, bottom);
    // Subtraction needs a region to start from, so an absent clip is first made the whole extent.
    if (!dc->attr.appClip) dc->attr.appClip = Region(ExtentRect(*dc));
    dc->attr.appClip->Subtract(r);
    return ClipType(*dc);
}

int SelectClipRgn(HDC handle, HRGN region)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return ERROR;
    if (region == nullptr) {
        // A null region removes the application clip and leaves the target clip in force.
        dc->attr.appClip.reset();
        return ClipType(*dc);
    }
    auto rgn = Find<RegionObj>(region);
    if (rgn == nullptr) return ERROR;
    Region copy;
    {
        std::lock_guard<std::mutex> lock(TableLock());
        // The DC keeps its own copy, taken under the table lock, so later changes to the region
        // object do not reach it.
        copy = rgn->region;
    }
    // Region coordinates are device units already.
    dc->attr.appClip = copy;
    return ClipType(*dc);
}

int GetClipBox(HDC handle, LPRECT box)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || box == nullptr) return ERROR;
    const Region clip = EffectiveClip(*dc);
    *box = RectOffset(clip.Box(), -dc->attr.viewport.x, -dc->attr.viewport.y);
    return clip.Type();
}

BOOL RectVisible(HDC handle, const RECT* rect)
{
    QVL_GDI_FAULT_POINT(BOOL);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || rect == nullptr) return FALSE;
    return EffectiveClip(*dc).Overlaps(DeviceRect(*dc, rect->left, rect->top, rect->right, rect->bottom)) ? TRUE
                                                                                                          : FALSE;
}

UINT SetBoundsRect(HDC handle, const RECT* rect, UINT flags)
{
    QVL_GDI_FAULT_POINT(UINT);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return 0;
    // The state is read before any flag is applied so the caller gets what was in force before.
    const UINT previous =
        (dc->boundsSet ? DCB_SET : DCB_RESET) | ((dc->boundsFlags & DCB_ENABLE) ? DCB_ENABLE : DCB_DISABLE);
    // Reset is applied before accumulation, so DCB_RESET | DCB_ACCUMULATE leaves exactly the given
    // rectangle. Accumulating here does not require DCB_ENABLE.
    if (flags & DCB_RESET) {
        dc->bounds = {0, 0, 0, 0};
        dc->boundsSet = false;
    }
    if ((flags & DCB_ACCUMULATE) && rect != nullptr) {
        const RECT r = DeviceRect(*dc, rect->left, rect->top, rect->right, rect->bottom);
        if (!RectIsEmpty(r)) {
            dc->bounds = dc->boundsSet ? RectBounds(dc->bounds, r) : r;
            dc->boundsSet = true;
        }
    }
    if (flags & DCB_ENABLE) dc->boundsFlags |= DCB_ENABLE;
    // Applied after DCB_ENABLE, so when both are passed, disabling wins.
    if (flags & DCB_DISABLE) dc->boundsFlags &= ~DCB_ENABLE;
    return previous;
}

UINT GetBoundsRect(HDC handle, LPRECT rect, UINT flags)
{
    QVL_GDI_FAULT_POINT(UINT);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || rect == nullptr) return 0;
    const bool set = dc->boundsSet;
    *rect = set ? RectOffset(dc->bounds, -dc->attr.viewport.x, -dc->attr.viewport.y) : RECT{0, 0, 0, 0};
    if (flags & DCB_RESET) {
        dc->bounds = {0, 0, 0, 0};
        dc->boundsSet = false;
    }
    return set ? DCB_SET : DCB_RESET;
}

// Each setter returns the previous value, and Invalid when the handle is not a DC; values are
// stored without any check.
#define QVL_DC_ATTRIBUTE(Set, Get, Type, field, Invalid)                                                               \
    Type Set(HDC handle, Type value)                                                                                   \
    {                                                                                                                  \
        auto dc = Find<DcObj>(handle);                                                                                 \
        if (dc == nullptr) return Invalid;                                                                             \
        const Type previous = dc->attr.field;                                                                          \
        dc->attr.field = value;                                                                                        \
        return previous;                                                                                               \
    }                                                                                                                  \
    Type Get(HDC handle)                                                                                               \
    {                                                                                                                  \
        auto dc = Find<DcObj>(handle);                                                                                 \
        return dc == nullptr ? Invalid : dc->attr.field;                                                               \
    }

QVL_DC_ATTRIBUTE(SetTextColor, GetTextColor, COLORREF, text, CLR_INVALID)
QVL_DC_ATTRIBUTE(SetBkColor, GetBkColor, COLORREF, bk, CLR_INVALID)
QVL_DC_ATTRIBUTE(SetTextAlign, GetTextAlign, UINT, align, GDI_ERROR)
#undef QVL_DC_ATTRIBUTE

int SetBkMode(HDC handle, int mode)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    // Only TRANSPARENT and OPAQUE are accepted; any other mode leaves the DC unchanged and returns
    // 0.
    if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int previous = dc->attr.bkMode;
    dc->attr.bkMode = mode;
    return previous;
}

int GetBkMode(HDC handle)
{
    auto dc = Find<DcObj>(handle);
    return dc == nullptr ? 0 : dc->attr.bkMode;
}

int SetStretchBltMode(HDC handle, int mode)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    // Modes outside BLACKONWHITE .. HALFTONE return 0; the mode is only stored here.
    if (dc == nullptr || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    const int previous = dc->attr.stretchMode;
    dc->attr.stretchMode = mode;
    return previous;
}

int GetStretchBltMode(HDC handle)
{
    auto dc = Find<DcObj>(handle);
    return dc == nullptr ? 0 : dc->attr.stretchMode;
}
