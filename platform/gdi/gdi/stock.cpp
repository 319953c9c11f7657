// The stock objects, made on first use.
#include "stock.h"

#include "bitmap.h"
#include "font.h"
#include "kinds.h"
#include "palette.h"

#include <array>
#include <cstring>
#include <mutex>

namespace qvl::gdi {

namespace {

template <class T> HGDIOBJ AddStock(std::shared_ptr<T> object)
{
    // Marks the object as stock before it goes into the table.
    object->stock = true;
    return AddObject(std::move(object));
}

HGDIOBJ Brush(COLORREF colour, bool hollow = false)
{
    auto b = std::make_shared<BrushObj>();
    b->colour = colour;
    b->hollow = hollow;
    return AddStock(b);
}

HGDIOBJ Pen(COLORREF colour, bool hollow = false)
{
    auto p = std::make_shared<PenObj>();
    p->colour = colour;
    p->hollow = hollow;
    return AddStock(p);
}

HGDIOBJ Font(BYTE pitchAndFamily, LONG weight, const char* face, bool proportional = false)
{
    auto f = std::make_shared<FontObj>();
    f->proportional = proportional;
    f->log.lfHeight = kCellHeight;
    f->log.lfWeight = weight;
    f->log.lfPitchAndFamily = pitchAndFamily;
    // Copies at most LF_FACESIZE - 1 characters of the face name.
    std::strncpy(f->log.lfFaceName, face, LF_FACESIZE - 1);
    return AddStock(f);
}

HGDIOBJ DefaultPalette()
{
    auto p = std::make_shared<PaletteObj>();
// Each line of the static palette file expands into one entry in file order, with flags 0.
#define QVL_STATIC_ENTRY(index, r, g, b) p->entries.push_back({r, g, b, 0});
#include "../tables/static_palette.def"
#undef QVL_STATIC_ENTRY
    return AddStock(p);
}

struct Stock {
    // Slots that are not assigned below stay null, and GetStockObject returns null for those
    // indices.
    std::array<HGDIOBJ, 18> objects{};
    HBITMAP mono = nullptr;
};

const Stock& TheStock()
{
    // A function-local static is initialised once, on the first call, even when several threads
    // call at once; every later call returns the same handles.
    static const Stock stock = [] {
        Stock s;
        s.objects[WHITE_BRUSH] = Brush(RGB(255, 255, 255));
        s.objects[LTGRAY_BRUSH] = Brush(RGB(192, 192, 192));
        s.objects[GRAY_BRUSH] = Brush(RGB(128, 128, 128));
        s.objects[DKGRAY_BRUSH] = Brush(RGB(64, 64, 64));
        s.objects[BLACK_BRUSH] = Brush(RGB(0, 0, 0));
        s.objects[NULL_BRUSH] = Brush(0, true);
        s.objects[WHITE_PEN] = Pen(RGB(255, 255, 255));
        s.objects[BLACK_PEN] = Pen(RGB(0, 0, 0));
        s.objects[NULL_PEN] = Pen(0, true);
        s.objects[ANSI_FIXED_FONT] = Font(FIXED_PITCH | FF_MODERN, FW_NORMAL, "Fixed");
        s.objects[SYSTEM_FONT] = Font(VARIABLE_PITCH | FF_SWISS, FW_NORMAL, "System");
        s.objects[DEFAULT_GUI_FONT] = Font(VARIABLE_PITCH | FF_SWISS, FW_NORMAL, "Dialog", true);
        s.objects[DEFAULT_PALETTE] = DefaultPalette();
        auto bitmap = std::make_shared<BitmapObj>();
        // The stock bitmap is a single one-bit pixel.
        bitmap->surface = Surface::Make(PixelFormat::Mono1, 1, 1, 2);
        bitmap->bitsPixel = 1;
        s.mono = AddStock(bitmap);
        return s;
    }();
    return stock;
}

} // namespace

HBITMAP StockMonoBitmap() { return TheStock().mono; }

} // namespace qvl::gdi

HGDIOBJ GetStockObject(int index)
{
    const auto& objects = qvl::gdi::TheStock().objects;
    // Negative indices and indices past the 18 slots give null instead of reading outside the
    // array.
    if (index < 0 || static_cast<size_t>(index) >= objects.size()) return nullptr;
    return objects[index];
}
