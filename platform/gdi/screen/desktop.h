// The one screen of a process: its size, pixel format and refresh, the
// display adapter's knobs and the printers, as the machine file's [display]
// and [printer NAME] sections give them (defaults without a machine), and
// the screen surface in the desktop's format.
#pragma once

#include "gdi/gdi/gdi_export.h"
#include "gdi/gdi/pixel_format.h"
#include "gdi/gdi/surface.h"

#include <map>
#include <memory>
#include <string>

namespace qvl::gdi {

// The desktop formats, named as the machine file names them.
enum class DesktopDepth : uint8_t { D32, D24, D16, D15, D8p, D8g, D4p, D32x };

struct DesktopConfig {
    int width = 1280;
    int height = 1024;
    DesktopDepth depth = DesktopDepth::D32;
    int refresh = 60;
    bool reports15 = false;                   // a 15-bit desktop answers BITSPIXEL 15 instead of 16
    std::map<std::string, std::string> knobs; // the adapter's knobs, as written
};

struct DesktopInfo {
    int width = 0;
    int height = 0;
    DesktopDepth depth = DesktopDepth::D32;
    PixelFormat format = PixelFormat::Bgrx32;
    Colours colours = Colours::Direct;
    int bitsPixel = 32;  // BITSPIXEL
    int paletteSize = 0; // SIZEPALETTE: 0 unless a palette device
    int refresh = 60;
};

struct PrinterConfig {
    std::string name;
    int width = 2480;
    int height = 3508;
    int dpi = 300;
    std::string spool; // folder for the page pictures; empty: the temporary folder
};

QVL_PLAT_CXX DesktopInfo Desktop();
QVL_PLAT_CXX DesktopConfig CurrentDesktopConfig();
// The screen's pixels in the desktop format (replaced by a mode change).
QVL_PLAT_CXX std::shared_ptr<Surface> ScreenSurface();
// A knob of the display adapter, or fallback when the machine sets none.
QVL_PLAT_CXX std::string DesktopKnob(const std::string& name, const std::string& fallback);
// Sets an adapter knob at run time (not a mode change); an empty value
// removes it.
QVL_PLAT_CXX void SetDesktopKnob(const std::string& name, const std::string& value);
// A printer of the machine file, or the default page for an unknown name.
QVL_PLAT_CXX PrinterConfig Printer(const std::string& name);

// A mode change: the screen surface is rebuilt (cleared), the system palette
// reset, then each mode-change hook runs (window buffers, DirectDraw
// surfaces). Called with no GDI lock held.
QVL_PLAT_CXX void SetDesktop(const DesktopConfig& config);
using ModeChangeHook = void (*)(const DesktopInfo& before, const DesktopInfo& after);
QVL_PLAT_CXX void AddModeChangeHook(ModeChangeHook hook);

// Parses "WxHxD" (W and H 1 to 8192, D one of 32 24 16 15 8p 8g 4p 32x);
// false for anything else.
QVL_PLAT_CXX bool ParseDesktopMode(const std::string& text, DesktopConfig& config);
QVL_PLAT_CXX DesktopInfo DescribeDesktop(const DesktopConfig& config);

} // namespace qvl::gdi
