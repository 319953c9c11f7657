// Composition of the screen from the windows' own buffers: the desktop's
// buffer, then top-level windows bottom to top, each its frame (drawn from
// its state) and its client buffer, its children composed into it in
// z-order and clipped to it. Drawing on a parent never covers its
// children; a picture of one window does not depend on what covers it.
//
// The screen surface is kept composed: every write to a window buffer, and
// every change of geometry, z-order, visibility or title, composes the
// screen rectangles it touched and records them as damage.
#pragma once

#include "gdi/gdi/gdi_export.h"
#include "gdi/gdi/surface.h"
#include "winui.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::ui {

// One window as composition sees it, screen coordinates.
struct Layer {
    HWND hwnd = nullptr;
    RECT window{}; // frame included
    RECT client{}; // the client area, where the buffer shows
    RECT clip{};   // what the ancestors' client areas (and the screen) leave visible
    DWORD style = 0;
    bool desktop = false;
    std::string title;
    SCROLLINFO scroll[2]{}; // the frame bars' state, by SB_HORZ and SB_VERT
    std::shared_ptr<qvl::gdi::Surface> buffer;
};

// The visible windows in painting order, the desktop first (USER builds it).
std::vector<Layer> ScreenLayers();
// A window and its visible descendants alone, in painting order (empty for
// a dead window).
QVL_PLAT_CXX std::vector<Layer> WindowLayers(HWND hwnd);

// Composes a screen rectangle into the screen surface and records it as damage.
QVL_PLAT_CXX void ComposeScreen(const RECT& screenRect);
QVL_PLAT_CXX void ComposeWholeScreen();

// Serialises composition and screen-view hand-over: whoever holds it sees
// the screen surface and the buffers agree.
std::mutex& ComposeLock();

// Composes layers into a surface of the desktop format whose (0, 0) shows
// the screen point origin, inside the screen rectangle area.
QVL_PLAT_CXX void ComposeLayersInto(const std::shared_ptr<qvl::gdi::Surface>& target, POINT origin, const RECT& area,
                                    const std::vector<Layer>& layers);

// Copies the pixels of a screen rectangle between a surface showing the
// screen from origin and a layer's buffer (same pixel format); toBuffer
// picks the direction.
void CopyLayerPixels(qvl::gdi::Surface& target, POINT origin, const Layer& layer, const RECT& screenRect,
                     bool toBuffer);

} // namespace qvl::ui
