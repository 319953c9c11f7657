// The screen view: hand-over of screen writes to the owners' buffers.
#include "screen_view.h"

#include <mutex>

#include "compose.h"
#include "damage.h"
#include "desktop.h"
#include "gdi/gdi/dc.h"
#include "winui.h"

namespace qvl::ui {

using qvl::gdi::Region;

void HandOverScreenPixels(const RECT& screenRect)
{
    auto screen = qvl::gdi::ScreenSurface();
    if (!screen) return;
    std::lock_guard<std::mutex> lk(ComposeLock());
    std::vector<Layer> const layers = ScreenLayers();
    // Topmost first: each pixel goes to the first window that shows there;
    // a window's frame takes its pixels out of what lies below.
    Region remaining(screenRect);
    for (auto it = layers.rbegin(); it != layers.rend() && !remaining.Empty(); ++it) {
        Region piece = remaining;
        piece.Intersect(qvl::gdi::RectIntersection(it->clip, it->client));
        for (const RECT& r : piece.Rects()) CopyLayerPixels(*screen, POINT{0, 0}, *it, r, true);
        remaining.Subtract(qvl::gdi::RectIntersection(it->clip, it->desktop ? it->client : it->window));
    }
    AddDamage(screenRect);
}

HDC CreateScreenViewDC()
{
    GetDesktopWindow(); // the desktop's buffer exists before anything is handed to it
    qvl::gdi::TargetDesc target;
    target.surface = qvl::gdi::ScreenSurface();
    target.hooks.afterWrite = [](const RECT& r) { HandOverScreenPixels(r); };
    return qvl::gdi::CreateTargetDC(target);
}

} // namespace qvl::ui
