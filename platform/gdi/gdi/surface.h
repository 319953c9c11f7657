// A pixel surface: rows of one pixel format, owned or borrowed, with the
// pixel lock that one drawing call holds from start to end.
#pragma once

#include "gdi_export.h"
#include "pixel_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qvl::gdi {

// How the indices of an indexed surface are read.
enum class Colours : uint8_t {
    Direct,  // not indexed
    System,  // the system palette (device surfaces of palette desktops)
    Mono,    // black (0) and white (1)
    Private, // the surface's own table
};

struct QVL_PLAT_CXX Surface {
    PixelFormat format = PixelFormat::Bgrx32;
    Colours colours = Colours::Direct;
    int width = 0;
    int height = 0;
    ptrdiff_t stride = 0;
    uint8_t* bits = nullptr;
    std::vector<Rgb> table;     // Colours::Private
    std::vector<uint8_t> owned; // the memory when the surface owns it
    mutable std::mutex pixels;  // held for one drawing call

    uint8_t* Row(int y) const { return bits + y * stride; }

    // A zeroed surface whose rows are padded to align bytes; null when the
    // size is not positive or past 256 MiB.
    static std::shared_ptr<Surface> Make(PixelFormat format, int width, int height, unsigned align);
    // A surface over memory someone else owns and keeps alive.
    static std::shared_ptr<Surface> Borrow(PixelFormat format, int width, int height, ptrdiff_t stride, uint8_t* bits);
};

// The colours a surface's pixels read with, for one call (a snapshot of the
// system palette for System surfaces).
struct TableSnapshot {
    std::vector<Rgb> colours;
    ColourTable Table() const { return {colours.data(), static_cast<int>(colours.size())}; }
};
QVL_PLAT_CXX TableSnapshot ColoursOf(const Surface& surface);

} // namespace qvl::gdi
