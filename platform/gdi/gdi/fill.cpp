// Fills: rectangles in a brush's colour, frames, patterns and our controls'
// 3-D edges; the system colours.
#include "fill.h"

#include "blit.h"
#include "kinds.h"

#include <array>
#include <cstring>
#include <mutex>

namespace qvl::gdi {

namespace {

// The system colours in COLOR_x order, one entry per QVL_SYSCOLOUR line of the table file.
// GetSysColor, the brush-handle shortcut and DrawEdge all index this array directly.
constexpr Rgb kSysColours[] = {
#define QVL_SYSCOLOUR(name, index, r, g, b) {r, g, b},
#include "../tables/syscolours.def"
#undef QVL_SYSCOLOUR
};
constexpr int kSysColourCount = static_cast<int>(std::size(kSysColours));

// The stock brushes of the system colours.
HBRUSH SysBrush(int index)
{
    // Built once, on the first call, as a function-local static. Each brush is stock, so
    // DeleteObject leaves it in the table and it is not counted among live brushes. The index must
    // already be in range; GetSysColorBrush checks it.
    static std::array<HBRUSH, kSysColourCount> brushes = [] {
        std::array<HBRUSH, kSysColourCount> b{};
        for (int i = 0; i < kSysColourCount; ++i) {
            auto brush = std::make_shared<BrushObj>();
            brush->colour = RGB(kSysColours[i].r, kSysColours[i].g, kSysColours[i].b);
            brush->stock = true;
            b[i] = AddObject(brush);
        }
        return b;
    }();
    return brushes[index];
}

// The colour of a brush handle, or of COLOR_x + 1; false for none.
bool BrushColour(const DcObj& dc, HBRUSH handle, Rgb& colour)
{
    // A handle value 1..count stands for system colour value - 1, so COLOR_WINDOW + 1 resolves to
    // kSysColours[COLOR_WINDOW] without a table lookup. Such small values never carry the GDI tag,
    // so they could not be real handles anyway.
    const auto value = reinterpret_cast<uintptr_t>(handle);
    if (value >= 1 && value <= static_cast<uintptr_t>(kSysColourCount)) {
        colour = kSysColours[value - 1];
        return true;
    }
    auto brush = Find<BrushObj>(handle);
    // Null, stale, non-brush and hollow handles all give false, so the callers paint nothing.
    if (brush == nullptr || brush->hollow) return false;
    // The stored COLORREF is resolved through ColourOf for this DC at fill time, not when the
    // brush was made.
    colour = ColourOf(dc, brush->colour);
    return true;
}

} // namespace

// Fills a device rectangle with one colour, encoded once.
bool FillDevice(DcObj& dc, const RECT& device, Rgb colour)
{
    if (dc.surface == nullptr) return false;
    Surface& s = *dc.surface;
    // The colour is encoded only once, against the surface's colour table. The nearest-index
    // lookup is passed along so that indexed formats can pick a table entry.
    const TableSnapshot colours = ColoursOf(s);
    NearestIndex nearest(colours.Table());
    const int bpp = BitsPerPixel(s.format);
    uint8_t pixel[4] = {};
    EncodePixel(s.format, colour, pixel, 0, &nearest);
    return Draw(dc, device, nullptr, [&](const DrawSpan& span) {
        const RECT& r = span.surfaceRect;
        for (int y = r.top; y < r.bottom; ++y) {
            uint8_t* row = s.Row(y);
            // Formats under 8 bits pack several pixels into a byte, so each pixel is encoded in
            // place. An 8-bit row is one memset of the index byte. Wider formats copy bpp/8
            // encoded bytes per pixel, for example 3 on a 24-bit surface.
            if (bpp < 8) {
                for (int x = r.left; x < r.right; ++x) EncodePixel(s.format, colour, row, x, &nearest);
            } else if (bpp == 8) {
                std::memset(row + r.left, pixel[0], r.right - r.left);
            } else {
                const int bytes = bpp / 8;
                for (int x = r.left; x < r.right; ++x) std::memcpy(row + x * bytes, pixel, bytes);
            }
        }
    });
}

bool FillLogical(DcObj& dc, const RECT& r, Rgb colour)
{
    // Each corner goes through the DC's mapping on its own, and the result is passed on as mapped,
    // without reordering.
    const POINT a = ToDevice(dc, r.left, r.top), b = ToDevice(dc, r.right, r.bottom);
    return FillDevice(dc, {a.x, a.y, b.x, b.y}, colour);
}

} // namespace qvl::gdi

using namespace qvl::gdi;

DWORD GetSysColor(int index)
{
    // Out-of-range indices give 0, which is the same value as black.
    if (index < 0 || index >= kSysColourCount) return 0;
    return RGB(kSysColours[index].r, kSysColours[index].g, kSysColours[index].b);
}

HBRUSH GetSysColorBrush(int index) { return index < 0 || index >= kSysColourCount ? nullptr : SysBrush(index); }

int FillRect(HDC handle, const RECT* rect, HBRUSH brush)
{
    QVL_GDI_FAULT_POINT(int);
    auto dc = Find<DcObj>(handle);
    Rgb colour;
    // If the brush cannot be resolved, the call returns 0 before anything is drawn. The
    // FillLogical result is not checked, so a DC with no surface still reports 1.
    if (dc == nullptr || rect == nullptr || !BrushColour(*dc, brush, colour)) return 0;
    FillLogical(*dc, *rect, colour);
    return 1;
}

int FrameRect(HDC handle, const RECT* rect, HBRUSH brush)
{
    auto dc = Find<DcObj>(handle);
    Rgb colour;
    if (dc == nullptr || rect == nullptr || !BrushColour(*dc, brush, colour)) return 0;
    const RECT& r = *rect;
    // The frame is drawn as four one-unit strips. For {0,0,10,5} these are row 0, row 4, column 0
    // and column 9, with each corner painted twice in the same colour.
    if (RectIsEmpty(r)) return 1;
    FillLogical(*dc, {r.left, r.top, r.right, r.top + 1}, colour);
    FillLogical(*dc, {r.left, r.bottom - 1, r.right, r.bottom}, colour);
    FillLogical(*dc, {r.left, r.top, r.left + 1, r.bottom}, colour);
    FillLogical(*dc, {r.right - 1, r.top, r.right, r.bottom}, colour);
    return 1;
}

BOOL PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop)
{
    auto dc = Find<DcObj>(handle);
    Rgb colour;
    // Only PATCOPY is handled. A hollow or unknown selected brush still returns success, with
    // nothing drawn.
    if (dc == nullptr || rop != PATCOPY) return FALSE;
    if (!BrushColour(*dc, dc->attr.brush, colour)) return TRUE;
    // Negative extents name the rectangle from its other corner.
    RECT r = RectOfExtent(x, y, width, height);
    // For example, a left of 10 and a right of 6 become 6 and 10.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    FillLogical(*dc, r, colour);
    return TRUE;
}

namespace {

// One ring of an edge: top and left in one colour, bottom and right in the other.
void EdgeRing(DcObj& dc, RECT& r, UINT flags, Rgb topLeft, Rgb bottomRight)
{
    // The bottom and right strips are drawn last, so the top-right and bottom-left corner pixels
    // end up in bottomRight.
    if (flags & BF_TOP) FillLogical(dc, {r.left, r.top, r.right, r.top + 1}, topLeft);
    if (flags & BF_LEFT) FillLogical(dc, {r.left, r.top, r.left + 1, r.bottom}, topLeft);
    if (flags & BF_BOTTOM) FillLogical(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    if (flags & BF_RIGHT) FillLogical(dc, {r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    // Shrinking only the flagged sides lets the next ring sit just inside this one.
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_BOTTOM) --r.bottom;
    if (flags & BF_RIGHT) --r.right;
}

} // namespace

BOOL DrawEdge(HDC handle, LPRECT rect, UINT edge, UINT flags)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || rect == nullptr) return FALSE;
    const Rgb light = kSysColours[COLOR_3DLIGHT], highlight = kSysColours[COLOR_BTNHIGHLIGHT];
    const Rgb shadow = kSysColours[COLOR_BTNSHADOW], dark = kSysColours[COLOR_3DDKSHADOW];
    RECT r = *rect;
    // The outer ring is drawn first and shrinks r, so the inner ring lands one unit further in.
    // When both the raised and sunken bits of one ring are set, raised wins.
    if (edge & BDR_RAISEDOUTER)
        EdgeRing(*dc, r, flags, light, dark);
    else if (edge & BDR_SUNKENOUTER)
        EdgeRing(*dc, r, flags, shadow, highlight);
    if (edge & BDR_RAISEDINNER)
        EdgeRing(*dc, r, flags, highlight, shadow);
    else if (edge & BDR_SUNKENINNER)
        EdgeRing(*dc, r, flags, dark, light);
    // With BF_ADJUST the caller gets back the rectangle left inside the rings. For example,
    // BDR_RAISED with BF_RECT shrinks each side by 2.
    if (flags & BF_ADJUST) *rect = r;
    return TRUE;
}
