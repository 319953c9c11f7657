// Pictures: RGB888 images of surfaces, written as PPM (our own writer) or
// PNG (libpng), read back from PNG for golden comparisons.
#pragma once

#include "gdi/gdi/gdi_export.h"
#include "gdi/gdi/surface.h"
#include "winui_types.h"

#include <string>
#include <vector>

namespace qvl::gdi {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // top-down rows of R, G, B

    Rgb At(int x, int y) const
    {
        const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
    bool operator==(const Picture&) const = default;
};

// The pixels of a rectangle of a surface (clipped to it), converted through
// the surface's colours (the system palette for palette surfaces). The
// caller holds no pixel lock; this takes it.
QVL_PLAT_CXX Picture PictureOf(const Surface& surface, const RECT& rect);

QVL_PLAT_CXX bool WritePpm(const Picture& picture, const std::string& path);
QVL_PLAT_CXX bool WritePng(const Picture& picture, const std::string& path, std::string* error = nullptr);
QVL_PLAT_CXX bool ReadPng(const std::string& path, Picture& picture, std::string* error = nullptr);

} // namespace qvl::gdi
