// Regions as lists of disjoint rectangles: the update regions of windows and
// the clip regions of device contexts.
#pragma once

#include "gdi_export.h"
#include "winui_types.h"

#include <cstdint>

#include <vector>

namespace qvl::gdi {

QVL_PLAT_CXX bool RectIsEmpty(const RECT& r);
QVL_PLAT_CXX RECT RectIntersection(const RECT& a, const RECT& b);
QVL_PLAT_CXX RECT RectBounds(const RECT& a,
                             const RECT& b); // the smallest rectangle around both (an empty one adds nothing)
QVL_PLAT_CXX RECT RectOffset(const RECT& r, int dx, int dy);

// Coordinates the GDI works with stay within +-2^29, so that sums and
// extents of them never overflow; a coordinate past that is clamped.
constexpr int64_t kCoordinateLimit = int64_t(1) << 29;
QVL_PLAT_CXX int Clamp(int64_t v);
// The rectangle (x, y) + (width, height), clamped.
QVL_PLAT_CXX RECT RectOfExtent(int64_t x, int64_t y, int64_t width, int64_t height);

class QVL_PLAT_CXX Region {
public:
    Region() = default;
    explicit Region(const RECT& r);

    bool Empty() const { return rects_.empty(); }
    const std::vector<RECT>& Rects() const { return rects_; }
    RECT Box() const;
    // NULLREGION, SIMPLEREGION or COMPLEXREGION.
    int Type() const;

    void Intersect(const RECT& r);
    void Intersect(const Region& other);
    void Subtract(const RECT& r);
    void Subtract(const Region& other);
    void Unite(const RECT& r);
    void Unite(const Region& other);
    void Xor(const Region& other);
    void Offset(int dx, int dy);

    bool Contains(int x, int y) const;
    bool Overlaps(const RECT& r) const;
    // Same area, whatever the rectangles.
    bool SameArea(const Region& other) const;

private:
    std::vector<RECT> rects_;
};

} // namespace qvl::gdi
