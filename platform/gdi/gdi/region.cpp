// Region arithmetic over disjoint rectangles: a difference splits a rectangle
// into at most four, a union adds what the other does not cover yet.
#include "region.h"

#include <algorithm>

namespace qvl::gdi {

// Rectangles are half-open, so a zero or negative width or height is empty.
bool RectIsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

RECT RectIntersection(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Every empty result becomes the all-zero rectangle, so callers see a single form of
    // emptiness.
    return RectIsEmpty(r) ? RECT{0, 0, 0, 0} : r;
}

RECT RectBounds(const RECT& a, const RECT& b)
{
    // An empty rectangle adds nothing to the bounds, which lets Box start from the zero rectangle.
    if (RectIsEmpty(a)) return RectIsEmpty(b) ? RECT{0, 0, 0, 0} : b;
    if (RectIsEmpty(b)) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Keeps coordinates within +-2^29. Example: 2^30 becomes 536870912.
int Clamp(int64_t v) { return static_cast<int>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit)); }

RECT RectOfExtent(int64_t x, int64_t y, int64_t width, int64_t height)
{
    // The right and bottom edges are summed in 64 bits before clamping, so a large width cannot
    // wrap around.
    return {Clamp(x), Clamp(y), Clamp(x + width), Clamp(y + height)};
}

RECT RectOffset(const RECT& r, int dx, int dy)
{
    return {Clamp(int64_t(r.left) + dx), Clamp(int64_t(r.top) + dy), Clamp(int64_t(r.right) + dx),
            Clamp(int64_t(r.bottom) + dy)};
}

namespace {

long long Area(const RECT& r)
{
    return (static_cast<long long>(r.right) - r.left) * (static_cast<long long>(r.bottom) - r.top);
}

// Appends the parts of a that lie outside b.
void AppendDifference(const RECT& a, const RECT& b, std::vector<RECT>& out)
{
    const RECT i = RectIntersection(a, b);
    if (RectIsEmpty(i)) {
        // No overlap: the whole of a survives.
        out.push_back(a);
        return;
    }
    // The top and bottom strips span a's full width. The left and right strips span only the
    // intersection's rows, so the up to four pieces never overlap. Example: a (0,0,10,10) minus
    // (3,3,6,6) gives (0,0,10,3), (0,6,10,10), (0,3,3,6) and (6,3,10,6).
    if (a.top < i.top) out.push_back({a.left, a.top, a.right, i.top});
    if (i.bottom < a.bottom) out.push_back({a.left, i.bottom, a.right, a.bottom});
    if (a.left < i.left) out.push_back({a.left, i.top, i.left, i.bottom});
    if (i.right < a.right) out.push_back({i.right, i.top, a.right, i.bottom});
}

} // namespace

Region::Region(const RECT& r)
{
    // An empty rectangle gives an empty region, so a region never holds empty rectangles.
    if (!RectIsEmpty(r)) rects_.push_back(r);
}

RECT Region::Box() const
{
    RECT box{0, 0, 0, 0};
    for (const RECT& r : rects_) box = RectBounds(box, r);
    return box;
}

int Region::Type() const
{
    if (rects_.empty()) return 1; // NULLREGION
    long long area = 0;
    for (const RECT& r : rects_) area += Area(r);
    // The rectangles are disjoint, so their areas add up to the bounding box's area only when they
    // tile it exactly. Example: (0,0,5,10) and (5,0,10,10) sum to 100, the box area, giving 2;
    // with the second one removed, the box still covers 50, which also equals the area, giving 2.
    return area == Area(Box()) ? 2 : 3; // SIMPLEREGION : COMPLEXREGION
}

void Region::Intersect(const RECT& r)
{
    std::vector<RECT> out;
    for (const RECT& a : rects_) {
        const RECT i = RectIntersection(a, r);
        if (!RectIsEmpty(i)) out.push_back(i);
    }
    rects_.swap(out);
}

void Region::Intersect(const Region& other)
{
    std::vector<RECT> out;
    // Each pairwise intersection lies inside one rectangle from each of two disjoint sets, so the
    // results stay disjoint.
    for (const RECT& a : rects_)
        for (const RECT& b : other.rects_) {
            const RECT i = RectIntersection(a, b);
            if (!RectIsEmpty(i)) out.push_back(i);
        }
    rects_.swap(out);
}

void Region::Subtract(const RECT& r)
{
    if (RectIsEmpty(r)) return;
    std::vector<RECT> out;
    // Each rectangle may split into up to four, so the count can grow with each subtraction.
    for (const RECT& a : rects_) AppendDifference(a, r, out);
    rects_.swap(out);
}

void Region::Subtract(const Region& other)
{
    for (const RECT& b : other.rects_) Subtract(b);
}

void Region::Unite(const RECT& r)
{
    if (RectIsEmpty(r)) return;
    Region added(r);
    // Only the parts of r not yet covered are added, which keeps the rectangles disjoint.
    added.Subtract(*this);
    rects_.insert(rects_.end(), added.rects_.begin(), added.rects_.end());
}

void Region::Unite(const Region& other)
{
    for (const RECT& b : other.rects_) Unite(b);
}

void Region::Xor(const Region& other)
{
    // The part only the other region covers must be taken before this region is changed by the
    // Subtract that follows.
    Region onlyOther = other;
    onlyOther.Subtract(*this);
    Subtract(other);
    rects_.insert(rects_.end(), onlyOther.rects_.begin(), onlyOther.rects_.end());
}

void Region::Offset(int dx, int dy)
{
    for (RECT& r : rects_) r = RectOffset(r, dx, dy);
}

bool Region::Contains(int x, int y) const
{
    return std::any_of(rects_.begin(), rects_.end(),
                       [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
}

bool Region::Overlaps(const RECT& r) const
{
    return std::any_of(rects_.begin(), rects_.end(),
                       [&](const RECT& a) { return !RectIsEmpty(RectIntersection(a, r)); });
}

bool Region::SameArea(const Region& other) const
{
    // Equal when neither region has area outside the other, however each is cut into rectangles.
    Region a = *this, b = other;
    a.Subtract(other);
    b.Subtract(*this);
    return a.Empty() && b.Empty();
}

} // namespace qvl::gdi
