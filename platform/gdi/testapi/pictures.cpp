// Pictures of DCs, bitmaps and the screen, and the golden comparisons.
#include "uitest.h"

#include "gdi/gdi/bitmap.h"
#include "gdi/ddraw/ddraw.h"
#include "gdi/gdi/dc.h"
#include "sim/faults.h"

#include <cstdlib>
#include <filesystem>

namespace uitest {

using namespace qvl::gdi;

// A null handle, or a DC without a surface, gives an empty picture. The DC's extent is offset by
// its origin into surface coordinates, and the beforeRead hook, when set, gets that rectangle
// before the pixels are read.
Picture captureDc(HDC handle)
{
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || dc->surface == nullptr) return {};
    const RECT extent = RectOffset(ExtentRect(*dc), dc->origin.x, dc->origin.y);
    if (dc->hooks.beforeRead) dc->hooks.beforeRead(extent);
    return PictureOf(*dc->surface, extent);
}

Picture captureBitmap(HBITMAP handle)
{
    auto bitmap = Find<BitmapObj>(handle);
    if (bitmap == nullptr) return {};
    return PictureOf(*bitmap->surface, {0, 0, bitmap->surface->width, bitmap->surface->height});
}

Picture captureScreen()
{
    auto screen = ScreenSurface();
    return PictureOf(*screen, {0, 0, screen->width, screen->height});
}

Picture crop(const Picture& picture, const RECT& rect)
{
    // The rectangle is clipped to the picture, and rows are copied at 3 bytes a pixel. For a
    // 100x50 picture and the rect {90, 40, 120, 60}, the result is 10x10, taken from (90, 40).
    const RECT r = RectIntersection(rect, RECT{0, 0, picture.width, picture.height});
    Picture out;
    out.width = r.right - r.left;
    out.height = r.bottom - r.top;
    for (int y = r.top; y < r.bottom; ++y) {
        const auto* row = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + r.left) * 3;
        out.rgb.insert(out.rgb.end(), row, row + static_cast<size_t>(out.width) * 3);
    }
    return out;
}

std::string pictureOutputFolder() { return std::string(QVL_BINARY_DIR) + "/pictures"; }

namespace {

// Builds a canvas the larger of both sizes, filled grey (128). Each pixel that differs, or lies
// outside either picture, is painted red. A 10x10 picture against a 12x10 one gets columns 10 and
// 11 fully red.
Picture Difference(const Picture& a, const Picture& b)
{
    Picture d;
    d.width = std::max(a.width, b.width);
    d.height = std::max(a.height, b.height);
    d.rgb.assign(static_cast<size_t>(d.width) * d.height * 3, 128);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const bool inA = x < a.width && y < a.height, inB = x < b.width && y < b.height;
            if (inA && inB && a.At(x, y) == b.At(x, y)) continue;
            uint8_t* p = d.rgb.data() + (static_cast<size_t>(y) * d.width + x) * 3;
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    return d;
}

// A size mismatch is reported without comparing pixels. Otherwise differing pixels are counted,
// and the first one is remembered in row order.
std::string Describe(const Picture& actual, const Picture& golden)
{
    if (actual.width != golden.width || actual.height != golden.height)
        return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", golden " +
               std::to_string(golden.width) + "x" + std::to_string(golden.height);
    long differ = 0;
    int fx = -1, fy = -1;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            if (!(actual.At(x, y) == golden.At(x, y)) && differ++ == 0) fx = x, fy = y;
    return std::to_string(differ) + " pixels differ, the first at (" + std::to_string(fx) + ", " + std::to_string(fy) +
           ")";
}

} // namespace

std::string compareGolden(const Picture& actual, const std::string& name, const std::string& folder)
{
    const std::string golden = std::string(QVL_SOURCE_DIR) + "/" + folder + "/" + name + ".png";
    const char* update = std::getenv("QVL_UPDATE_GOLDEN");
    std::string error;
    // Only the exact value "1" turns on updating. The golden picture is then written without any
    // comparison, and the result is "" or the write error.
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        return WritePng(actual, golden, &error) ? std::string() : error;
    }
    Picture expected;
    // A missing or unreadable golden picture returns the read error, with a hint on how to create
    // it.
    if (!ReadPng(golden, expected, &error)) return error + " (QVL_UPDATE_GOLDEN=1 writes it)";
    if (actual == expected) return {};
    const std::string out = pictureOutputFolder();
    std::filesystem::create_directories(out);
    // On a mismatch, the actual picture and the red-on-grey difference are written as
    // NAME.actual.png and NAME.diff.png into the output folder.
    WritePng(actual, out + "/" + name + ".actual.png");
    WritePng(Difference(actual, expected), out + "/" + name + ".diff.png");
    return name + ": " + Describe(actual, expected) + "; see " + out + "/" + name + ".actual.png";
}

std::vector<PrintedPage> printedPages() { return PrintedPages(); }

bool setDesktop(const std::string& mode)
{
    DesktopConfig config = CurrentDesktopConfig();
    // Parses into a copy of the current configuration, so a bad mode returns false and leaves the
    // desktop as it is.
    if (!ParseDesktopMode(mode, config)) return false;
    SetDesktop(config);
    return true;
}

void setKnob(const std::string& name, const std::string& value) { SetDesktopKnob(name, value); }

void failCall(const char* function, uint32_t nth, int64_t result) { qvl::sim::ArmCallFault(function, nth, result); }

void loseSurfaces() { qvl::ddraw::LoseSurfaces(); }
size_t liveDirectDrawObjects() { return qvl::ddraw::LiveDirectDrawObjects(); }
size_t liveSurfaceBytes() { return qvl::ddraw::LiveSurfaceBytes(); }

size_t liveGdiObjects(int kind) { return LiveObjects(static_cast<Kind>(kind)); }

} // namespace uitest
