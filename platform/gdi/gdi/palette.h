// Logical palettes and the system palette of palette desktops.
#pragma once

#include "objects.h"
#include "pixel_format.h"

#include <vector>

namespace qvl::gdi {

struct QVL_PLAT_CXX PaletteObj : Object {
    static constexpr Kind kKind = Kind::Palette;
    PaletteObj() : Object(kKind) { }
    std::vector<PALETTEENTRY> entries; // guarded by the table lock
};

// The system palette: 256 entries on 8-bit palette desktops, 16 on the 4-bit
// one, none elsewhere.
QVL_PLAT_CXX std::vector<Rgb> SystemPaletteSnapshot();
// The system palette as it was before its last change (UpdateColors).
QVL_PLAT_CXX std::vector<Rgb> PreviousSystemPalette();
// Back to the static entries and the default free entries (mode changes).
QVL_PLAT_CXX void ResetSystemPalette();

// What windows add to palettes; the windowing layer sets these hooks.
struct PaletteHooks {
    // Whether a DC of this window realises in the foreground (the window is
    // the active window or inside it). Null: every window DC does.
    bool (*isForeground)(HWND window) = nullptr;
    // The system palette changed through a realisation on this window's DC:
    // WM_PALETTECHANGED goes to every top-level window. Called with no GDI
    // lock held.
    void (*paletteChanged)(HWND realiser) = nullptr;
};
QVL_PLAT_CXX void SetPaletteHooks(const PaletteHooks& hooks);

} // namespace qvl::gdi
