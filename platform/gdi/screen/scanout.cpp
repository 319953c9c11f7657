// The scan-out.
#include "scanout.h"

#include <mutex>

#include "compose.h"
#include "desktop.h"

namespace qvl::ui {

qvl::gdi::Picture ScanoutPicture(const RECT& screenRect)
{
    auto screen = qvl::gdi::ScreenSurface();
    if (!screen) return {};
    std::lock_guard<std::mutex> lk(ComposeLock());
    return qvl::gdi::PictureOf(*screen, screenRect);
}

} // namespace qvl::ui
