// Composition of the screen surface from window buffers and frames.
#include "compose.h"

#include <cstring>
#include <mutex>

#include "damage.h"
#include "desktop.h"
#include "gdi/gdi/dc.h"
#include "gdi/gdi/region.h"
#include "gdi/user/input.h"
#include "gdi/user/user_internal.h"

namespace qvl::ui {

using qvl::gdi::RectIntersection;
using qvl::gdi::RectIsEmpty;
using qvl::gdi::Region;

std::mutex& ComposeLock()
{
    // Never deleted, so the mutex stays valid through static destruction.
    static auto* lock = new std::mutex;
    return *lock;
}

// Copies a layer's client pixels between its buffer and the target in the direction toBuffer
// chooses. screenRect is in screen coordinates and origin is the target's position on screen.
// Example: origin (100,50) and r.left 120 give target column 20.
void CopyLayerPixels(qvl::gdi::Surface& target, POINT origin, const Layer& layer, const RECT& screenRect, bool toBuffer)
{
    auto& buffer = layer.buffer;
    // Formats must match, because rows are copied byte for byte.
    if (!buffer || target.format != buffer->format) return;
    RECT r = RectIntersection(screenRect, layer.client);
    r = RectIntersection(r, qvl::gdi::RectOffset(RECT{0, 0, target.width, target.height}, origin.x, origin.y));
    r = RectIntersection(
        r, qvl::gdi::RectOffset(RECT{0, 0, buffer->width, buffer->height}, layer.client.left, layer.client.top));
    if (RectIsEmpty(r)) return;
    size_t const bpp = (size_t)qvl::gdi::BitsPerPixel(target.format) / 8;
    size_t const bytes = (size_t)(r.right - r.left) * bpp;
    // scoped_lock takes both pixel mutexes without an ordering deadlock.
    std::scoped_lock lk(target.pixels, buffer->pixels);
    for (LONG y = r.top; y < r.bottom; ++y) {
        uint8_t* s = target.Row(y - origin.y) + (size_t)(r.left - origin.x) * bpp;
        uint8_t* b = buffer->Row(y - layer.client.top) + (size_t)(r.left - layer.client.left) * bpp;
        if (toBuffer)
            memcpy(b, s, bytes);
        else
            memcpy(s, b, bytes);
    }
}

namespace {

constexpr int kCaptionHeight = 18;

void fill(HDC dc, RECT r, int colour)
{
    // System colours are passed as brushes encoded as index + 1.
    if (!RectIsEmpty(r)) FillRect(dc, &r, (HBRUSH)(INT_PTR)(colour + 1));
}

// The frame of a window, drawn from its style and title.
void drawFrame(HDC dc, const Layer& l)
{
    RECT const in = qvlui::frameInsets(l.style);
    // Styles without insets have no frame, so nothing is drawn.
    if (in.left == 0 && in.top == 0 && in.right == 0 && in.bottom == 0) return;
    fill(dc, l.window, COLOR_BTNFACE);
    if (l.style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME))
        FrameRect(dc, &l.window, (HBRUSH)(INT_PTR)(COLOR_WINDOWFRAME + 1));
    // WS_CAPTION spans two style bits, and both must be set.
    if ((l.style & WS_CAPTION) == WS_CAPTION) {
        LONG const f = in.left;
        // The caption is inset by the left frame width on the left, top and right, and is
        // kCaptionHeight tall.
        RECT const caption{l.window.left + f, l.window.top + f, l.window.right - f, l.window.top + f + kCaptionHeight};
        fill(dc, caption, COLOR_ACTIVECAPTION);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        TextOutA(dc, caption.left + 4, caption.top + 3, l.title.c_str(), (int)l.title.size());
        RECT const closeBox = qvlui::closeBoxRect(l.window, l.style);
        if (!RectIsEmpty(closeBox)) qvlui::paintCloseBox(dc, closeBox);
    }
    // Scroll bars are 16 pixels wide, placed just outside the client area on the right or bottom.
    if (l.style & WS_VSCROLL)
        qvlui::paintScrollBar(dc, RECT{l.client.right, l.client.top, l.client.right + 16, l.client.bottom}, true,
                              l.scroll[SB_VERT]);
    if (l.style & WS_HSCROLL)
        qvlui::paintScrollBar(dc, RECT{l.client.left, l.client.bottom, l.client.right, l.client.bottom + 16}, false,
                              l.scroll[SB_HORZ]);
}

} // namespace

void ComposeLayersInto(const std::shared_ptr<qvl::gdi::Surface>& target, POINT origin, const RECT& area,
                       const std::vector<Layer>& layers)
{
    qvl::gdi::TargetDesc desc;
    desc.surface = target;
    HDC dc = qvl::gdi::CreateTargetDC(desc);
    RECT const local = qvl::gdi::RectOffset(area, -origin.x, -origin.y);
    // Each Layer is copied, so the offsets leave the caller's vector unchanged; later layers
    // overwrite earlier ones where they overlap.
    for (Layer l : layers) { // in the target's coordinates
        l.window = qvl::gdi::RectOffset(l.window, -origin.x, -origin.y);
        l.client = qvl::gdi::RectOffset(l.client, -origin.x, -origin.y);
        l.clip = qvl::gdi::RectOffset(l.clip, -origin.x, -origin.y);
        RECT const visible = RectIntersection(local, l.clip);
        if (RectIsEmpty(visible)) continue;
        // Desktop layers get no frame, and frame drawing is clipped to the visible part of the
        // window rectangle.
        if (!l.desktop && dc) {
            qvl::gdi::SetTargetClip(dc, Region(RectIntersection(visible, l.window)));
            drawFrame(dc, l);
        }
        // The layer is already in target coordinates, so the origin passed is {0,0}.
        CopyLayerPixels(*target, POINT{0, 0}, l, visible, false);
    }
    if (dc) qvl::gdi::ReleaseTargetDC(dc);
}

void ComposeScreen(const RECT& screenRect)
{
    auto screen = qvl::gdi::ScreenSurface();
    if (!screen) return;
    RECT const area = RectIntersection(screenRect, RECT{0, 0, screen->width, screen->height});
    if (RectIsEmpty(area)) return;
    // Screen compositions run one at a time, and the damage is added after them so the presenter's
    // next push picks up the area.
    std::lock_guard<std::mutex> lk(ComposeLock());
    ComposeLayersInto(screen, POINT{0, 0}, area, ScreenLayers());
    AddDamage(area);
}

void ComposeWholeScreen()
{
    auto screen = qvl::gdi::ScreenSurface();
    if (screen) ComposeScreen(RECT{0, 0, screen->width, screen->height});
}

} // namespace qvl::ui
