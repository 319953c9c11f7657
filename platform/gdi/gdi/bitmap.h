// Device-dependent bitmaps: the device's format (or 1-bit monochrome), top-
// down rows padded to 2 bytes.
#pragma once

#include "objects.h"
#include "surface.h"

namespace qvl::gdi {

struct QVL_PLAT_CXX BitmapObj : Object {
    static constexpr Kind kKind = Kind::Bitmap;
    BitmapObj() : Object(kKind) { }
    std::shared_ptr<Surface> surface;
    int bitsPixel = 1;        // as GetObject reports it
    HDC selectedIn = nullptr; // the memory DC holding it (under the table lock)
};

// A bitmap of the device format (the desktop's, or 1-bit when mono).
QVL_PLAT_CXX HBITMAP MakeBitmap(int width, int height, bool mono);
// A bitmap of a given format.
QVL_PLAT_CXX HBITMAP MakeBitmapOf(PixelFormat format, int width, int height);

} // namespace qvl::gdi
