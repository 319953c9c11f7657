// Pictures of the screen and of windows.
#include "gdi/screen/compose.h"
#include "gdi/screen/desktop.h"
#include "gdi/screen/scanout.h"
#include "uitest_windows.h"

namespace uitest {

// Gives an empty picture when there is no screen surface, otherwise the scanned-out pixels of the
// whole screen.
qvl::gdi::Picture capture()
{
    auto screen = qvl::gdi::ScreenSurface();
    if (!screen) return {};
    return qvl::ui::ScanoutPicture(RECT{0, 0, screen->width, screen->height});
}

qvl::gdi::Picture capture(HWND hwnd, Capture mode, bool withFrame)
{
    std::vector<qvl::ui::Layer> const layers = qvl::ui::WindowLayers(hwnd);
    if (layers.empty()) return {};
    // The front layer's frame or client rectangle is used. Modes other than AsSeen compose the
    // layers into a new surface of that size, in the desktop's format and colours, with the area's
    // top-left as its origin.
    RECT const area = withFrame ? layers.front().window : layers.front().client;
    if (mode == Capture::AsSeen) return qvl::ui::ScanoutPicture(area);
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    auto target = qvl::gdi::Surface::Make(d.format, area.right - area.left, area.bottom - area.top, 4);
    if (!target) return {};
    target->colours = d.colours;
    qvl::ui::ComposeLayersInto(target, POINT{area.left, area.top}, area, layers);
    return qvl::gdi::PictureOf(*target, RECT{0, 0, target->width, target->height});
}

} // namespace uitest
