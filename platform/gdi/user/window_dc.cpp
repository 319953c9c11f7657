// Window buffers and the DCs over them: GetDC, ReleaseDC, BeginPaint,
// EndPaint; the layers composition reads; mode changes.
#include <algorithm>
#include <cstring>

#include "gdi/ddraw/ddraw.h"
#include "gdi/gdi/dc.h"
#include "gdi/gdi/palette.h"
#include "gdi/screen/compose.h"
#include "gdi/screen/desktop.h"
#include "gdi/screen/screen_view.h"
#include "user_internal.h"
#include "user_testapi.h"

namespace qvlui {

using qvl::gdi::Region;
using qvl::gdi::Surface;

namespace {

// Fills a buffer with a system colour (no hooks, no USER lock needed).
void fillWithColour(const std::shared_ptr<Surface>& buffer, int colour)
{
    if (!buffer) return;
    qvl::gdi::TargetDesc t;
    t.surface = buffer;
    HDC dc = qvl::gdi::CreateTargetDC(t);
    if (!dc) return;
    RECT const all{0, 0, buffer->width, buffer->height};
    FillRect(dc, &all, (HBRUSH)(INT_PTR)(colour + 1));
    qvl::gdi::ReleaseTargetDC(dc);
}

std::shared_ptr<Surface> newBuffer(int width, int height)
{
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    auto s = Surface::Make(d.format, std::max(width, 1), std::max(height, 1), 4);
    if (s) s->colours = d.colours;
    return s;
}

// Composes the part of a window's client area a DC wrote.
void composeClient(HWND hwnd, const RECT& clientRect)
{
    POINT origin;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return;
        origin = clientOriginLocked(w);
    }
    qvl::ui::ComposeScreen(qvl::gdi::RectOffset(clientRect, origin.x, origin.y));
}

// A DC over the client buffer (USER lock held); registered on the window.
HDC windowDcLocked(Window* w, const std::optional<Region>& clip)
{
    if (!w->buffer) return nullptr;
    RECT const client = clientRectLocked(w);
    qvl::gdi::TargetDesc t;
    t.surface = w->buffer;
    t.extent = SIZE{client.right, client.bottom};
    t.clip = clip;
    t.window = w->hwnd;
    HWND const hwnd = w->hwnd;
    t.hooks.afterWrite = [hwnd](const RECT& r) { composeClient(hwnd, r); };
    HDC dc = qvl::gdi::CreateTargetDC(t);
    if (dc) w->dcs.push_back(dc);
    return dc;
}

bool dropDcLocked(Window* w, HDC dc)
{
    auto it = std::find(w->dcs.begin(), w->dcs.end(), dc);
    if (it == w->dcs.end()) return false;
    w->dcs.erase(it);
    return true;
}

// Converts a buffer into the current desktop format.
std::shared_ptr<Surface> convertBuffer(const std::shared_ptr<Surface>& old)
{
    auto fresh = newBuffer(old->width, old->height);
    if (!fresh) return old;
    qvl::gdi::TableSnapshot const from = qvl::gdi::ColoursOf(*old);
    qvl::gdi::TableSnapshot const to = qvl::gdi::ColoursOf(*fresh);
    qvl::gdi::NearestIndex nearest(to.Table());
    std::vector<qvl::gdi::Rgb> row((size_t)old->width);
    std::lock_guard<std::mutex> lk(old->pixels);
    for (int y = 0; y < old->height; ++y) {
        qvl::gdi::DecodeRow(old->format, old->Row(y), 0, old->width, from.Table(), row.data());
        qvl::gdi::EncodeRow(fresh->format, row.data(), old->width, fresh->Row(y), 0, &nearest);
    }
    return fresh;
}

struct Retarget {
    HDC dc;
    std::shared_ptr<Surface> surface;
    SIZE extent;
};

// A mode change: buffers converted, the desktop resized, every window
// painted again.
void onModeChange(const qvl::gdi::DesktopInfo&, const qvl::gdi::DesktopInfo& after)
{
    std::vector<Retarget> retarget;
    {
        UserGuard lk(userLock());
        Window* desktop = desktopLocked();
        desktop->rect = RECT{0, 0, after.width, after.height};
        desktop->buffer = newBuffer(after.width, after.height);
        std::vector<Window*> all = allWindowsLocked();
        for (Window* w : all) {
            if (w->buffer) w->buffer = convertBuffer(w->buffer);
            RECT const c = clientRectLocked(w);
            for (HDC dc : w->dcs) retarget.push_back({dc, w->buffer, SIZE{c.right, c.bottom}});
            invalidateLocked(w, nullptr, true);
        }
    }
    for (const auto& r : retarget) qvl::gdi::RetargetDC(r.dc, r.surface, POINT{0, 0}, r.extent);
    std::shared_ptr<Surface> desktopBuffer;
    {
        UserGuard lk(userLock());
        desktopBuffer = desktopLocked()->buffer;
    }
    fillWithColour(desktopBuffer, COLOR_BACKGROUND);
    qvl::ui::ComposeWholeScreen();
}

} // namespace

namespace {

// The primary surface's road to the screen: through a clipper's window, a
// DC over its buffer whose device coordinates are screen coordinates,
// clipped to its client area; without one, the desktop DC.
HDC primaryDc(HWND clipWindow)
{
    if (clipWindow == nullptr) return qvl::ui::CreateScreenViewDC();
    qvl::gdi::TargetDesc t;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(clipWindow);
        if (w == nullptr || w->parent == nullptr || !w->buffer) return nullptr;
        POINT const o = clientOriginLocked(w);
        RECT const c = clientRectLocked(w);
        t.surface = w->buffer;
        t.origin = POINT{-o.x, -o.y};
        t.extent = SIZE{o.x + c.right, o.y + c.bottom};
        t.window = clipWindow;
    }
    t.hooks.afterWrite = [clipWindow](const RECT& r) { composeClient(clipWindow, r); };
    return qvl::gdi::CreateTargetDC(t);
}

// A lock of the primary hands out the screen surface itself: it is kept
// composed, and what was written there while locked goes to the windows
// showing there at the unlock.
void composeForLock() { GetDesktopWindow(); }

void writeBackAfterUnlock()
{
    auto screen = qvl::gdi::ScreenSurface();
    if (screen) qvl::ui::HandOverScreenPixels(RECT{0, 0, screen->width, screen->height});
}

bool windowIsLive(HWND hwnd) { return IsWindow(hwnd) != FALSE; }

// A realisation changed the system palette: every top-level window hears of
// it, sent on the own thread and notify-sent to the others.
void broadcastPaletteChanged(HWND realiser)
{
    for (HWND top : topLevelHandles()) SendNotifyMessageA(top, WM_PALETTECHANGED, (WPARAM)realiser, 0);
}

// What windows give the GDI and DirectDraw. Every window DC realises in the
// foreground until windows are activated by input.
void installHooks()
{
    qvl::gdi::SetPaletteHooks(qvl::gdi::PaletteHooks{nullptr, broadcastPaletteChanged});
    qvl::ddraw::SetPrimaryDcHook(primaryDc);
    qvl::ddraw::SetPrimaryLockHooks({composeForLock, writeBackAfterUnlock});
    qvl::ddraw::SetWindowCheckHook(windowIsLive);
}

// Installed at load, before any surface or DC can be made.
[[maybe_unused]] bool const g_hooksInstalled = (installHooks(), true);

} // namespace

void setUpDesktopLocked(Window* desktop)
{
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    desktop->rect = RECT{0, 0, d.width, d.height};
    desktop->buffer = newBuffer(d.width, d.height);
    fillWithColour(desktop->buffer, COLOR_BACKGROUND);
    fillWithColour(qvl::gdi::ScreenSurface(), COLOR_BACKGROUND); // the screen as composed of the desktop alone
    qvl::gdi::AddModeChangeHook(onModeChange);
}

void makeBufferLocked(Window* w)
{
    RECT const c = clientRectLocked(w);
    w->buffer = newBuffer(c.right, c.bottom);
}

namespace {

void resizeBufferHere(const WindowPtr& w)
{
    std::vector<HDC> dcs;
    std::shared_ptr<Surface> old, fresh;
    SIZE extent;
    {
        UserGuard lk(userLock());
        RECT const c = clientRectLocked(w.get());
        extent = SIZE{c.right, c.bottom};
        old = w->buffer;
        if (old && old->width == std::max<LONG>(c.right, 1) && old->height == std::max<LONG>(c.bottom, 1)) return;
        fresh = newBuffer(c.right, c.bottom);
        if (!fresh) return;
        if (old && old->format == fresh->format) {
            std::lock_guard<std::mutex> pl(old->pixels);
            size_t const bpp = (size_t)qvl::gdi::BitsPerPixel(old->format) / 8;
            size_t const bytes = (size_t)std::min(old->width, fresh->width) * bpp;
            for (int y = 0; y < std::min(old->height, fresh->height); ++y) memcpy(fresh->Row(y), old->Row(y), bytes);
        }
        w->buffer = fresh;
        dcs = w->dcs;
    }
    for (HDC dc : dcs) qvl::gdi::RetargetDC(dc, fresh, POINT{0, 0}, extent);
}

} // namespace

// The window's DCs are retargeted on its own thread, between its messages:
// a paint in progress there keeps the surface it began with.
void resizeBuffer(const WindowPtr& w)
{
    runOnWindowThread(w->hwnd, [w] {
        resizeBufferHere(w);
        return LRESULT{0};
    });
}

void releaseWindowDcs(const WindowPtr& w)
{
    std::vector<HDC> dcs;
    {
        UserGuard lk(userLock());
        dcs.swap(w->dcs);
    }
    for (HDC dc : dcs) qvl::gdi::ReleaseTargetDC(dc);
}

RECT screenRectOf(HWND hwnd)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr || w->parent == nullptr) return RECT{0, 0, 0, 0};
    POINT const o = clientOriginLocked(w->parent);
    return qvl::gdi::RectOffset(w->rect, o.x, o.y);
}

namespace {

// Layers of w and its visible descendants, bottom first (USER lock held).
void layersOfLocked(const Window* w, const RECT& clip, std::vector<qvl::ui::Layer>& out)
{
    qvl::ui::Layer l;
    l.hwnd = w->hwnd;
    POINT const o = w->parent ? clientOriginLocked(w->parent) : POINT{0, 0};
    l.window = qvl::gdi::RectOffset(w->rect, o.x, o.y);
    POINT const c = clientOriginLocked(w);
    RECT const client = w->parent ? clientRectLocked(w) : w->rect;
    l.client = qvl::gdi::RectOffset(client, c.x, c.y);
    l.clip = clip;
    l.style = w->style;
    l.desktop = w->parent == nullptr;
    l.title = w->text;
    l.scroll[SB_HORZ] = w->scroll[SB_HORZ];
    l.scroll[SB_VERT] = w->scroll[SB_VERT];
    l.buffer = w->buffer;
    RECT const inner = qvl::gdi::RectIntersection(clip, l.client);
    out.push_back(std::move(l));
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
        if ((*it)->style & WS_VISIBLE) layersOfLocked(*it, inner, out);
}

} // namespace

} // namespace qvlui

namespace qvl::ui {

std::vector<Layer> ScreenLayers()
{
    using namespace qvlui;
    std::vector<Layer> out;
    UserGuard lk(userLock());
    Window* desktop = desktopLocked();
    layersOfLocked(desktop, desktop->rect, out);
    return out;
}

std::vector<Layer> WindowLayers(HWND hwnd)
{
    using namespace qvlui;
    std::vector<Layer> out;
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr || w->parent == nullptr) return out;
    POINT const o = clientOriginLocked(w->parent);
    layersOfLocked(w, qvl::gdi::RectOffset(w->rect, o.x, o.y), out);
    return out;
}

} // namespace qvl::ui

using namespace qvlui;

QVL_PLAT_API HDC GetDC(HWND hwnd)
{
    if (int64_t forced; callFaulted("GetDC", forced)) return (HDC)(LONG_PTR)forced;
    if (hwnd == nullptr) return qvl::ui::CreateScreenViewDC();
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (HDC) nullptr);
    if (w->parent == nullptr) {
        lk.unlock();
        return qvl::ui::CreateScreenViewDC();
    }
    return windowDcLocked(w, std::nullopt);
}

QVL_PLAT_API int ReleaseDC(HWND hwnd, HDC dc)
{
    HWND const owner = qvl::gdi::WindowOfDC(dc);
    if (owner != nullptr) {
        if (hwnd != nullptr && hwnd != owner) return 0;
        UserGuard lk(userLock());
        Window* w = findWindowLocked(owner);
        if (w == nullptr || !dropDcLocked(w, dc)) return 0;
    }
    return qvl::gdi::ReleaseTargetDC(dc) ? 1 : 0;
}

QVL_PLAT_API void QvlUiInstallHooks(void) { installHooks(); }

QVL_PLAT_API HWND WindowFromDC(HDC dc) { return qvl::gdi::WindowOfDC(dc); }

QVL_PLAT_API HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint)
{
    if (paint == nullptr) return fail(ERROR_INVALID_PARAMETER, (HDC) nullptr);
    memset(paint, 0, sizeof *paint);
    Region region;
    bool erase;
    HDC eraseDc = nullptr;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr || w->parent == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (HDC) nullptr);
        region = w->update;
        erase = w->erasePending;
        validateLocked(w, nullptr);
        if (erase) eraseDc = windowDcLocked(w, region);
    }
    bool erased = false;
    if (eraseDc) {
        erased = sendMessage(hwnd, WM_ERASEBKGND, (WPARAM)eraseDc, 0) != 0;
        ReleaseDC(hwnd, eraseDc);
    }
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (HDC) nullptr);
    paint->hdc = windowDcLocked(w, region);
    paint->fErase = erase && !erased;
    paint->rcPaint = region.Box();
    return paint->hdc;
}

QVL_PLAT_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint)
{
    if (paint == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (paint->hdc) ReleaseDC(hwnd, paint->hdc);
    return TRUE;
}
