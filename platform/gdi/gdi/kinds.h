// The simple object kinds: brushes, pens and regions.
#pragma once

#include "objects.h"
#include "dc.h"
#include "region.h"

namespace qvl::gdi {

struct QVL_PLAT_CXX BrushObj : Object {
    static constexpr Kind kKind = Kind::Brush;
    BrushObj() : Object(kKind) { }
    COLORREF colour = 0;
    bool hollow = false; // NULL_BRUSH paints nothing
};

// Pens are stock only: lines of our controls' frames.
struct QVL_PLAT_CXX PenObj : Object {
    static constexpr Kind kKind = Kind::Pen;
    PenObj() : Object(kKind) { }
    COLORREF colour = 0;
    bool hollow = false;
};

// Guarded by the table lock.
struct QVL_PLAT_CXX RegionObj : Object {
    static constexpr Kind kKind = Kind::Region;
    RegionObj() : Object(kKind) { }
    Region region;
};

} // namespace qvl::gdi
