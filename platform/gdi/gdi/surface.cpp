/*
 * Builds pixel surfaces that either own zeroed memory or wrap rows a caller keeps alive, and
 * reports the colours their pixels read with. Make and Borrow set the colour mode from the format
 * alone: Mono1 reads as black and white, and every other format reads as direct. ColoursOf turns
 * that mode into a table copied for one call, taking a snapshot of the system palette for System
 * surfaces.
 */
#include "surface.h"

#include "palette.h"

namespace qvl::gdi {

std::shared_ptr<Surface> Surface::Make(PixelFormat format, int width, int height, unsigned align)
{
    const size_t row = RowBytes(format, width, align);
    // The product is taken in 64 bits so a huge row times height cannot wrap before the test;
    // exactly 256 MiB is still accepted.
    if (width <= 0 || height <= 0 || row == 0 || static_cast<uint64_t>(row) * height > (uint64_t(256) << 20))
        return nullptr;
    auto s = std::make_shared<Surface>();
    s->format = format;
    s->colours = format == PixelFormat::Mono1 ? Colours::Mono : Colours::Direct;
    s->width = width;
    s->height = height;
    s->stride = static_cast<ptrdiff_t>(row);
    s->owned.assign(row * height, 0);
    s->bits = s->owned.data();
    return s;
}

std::shared_ptr<Surface> Surface::Borrow(PixelFormat format, int width, int height, ptrdiff_t stride, uint8_t* bits)
{
    auto s = std::make_shared<Surface>();
    s->format = format;
    s->colours = format == PixelFormat::Mono1 ? Colours::Mono : Colours::Direct;
    s->width = width;
    s->height = height;
    s->stride = stride;
    // No owned memory is kept, so bits points straight at the caller's rows.
    s->bits = bits;
    return s;
}

TableSnapshot ColoursOf(const Surface& surface)
{
    TableSnapshot snap;
    switch (surface.colours) {
    case Colours::Direct:
        break;
    case Colours::Mono:
        snap.colours = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
        break;
    case Colours::Private:
        snap.colours = surface.table;
        break;
    case Colours::System:
        snap.colours = SystemPaletteSnapshot();
        break;
    }
    return snap;
}

} // namespace qvl::gdi
