// The DirectDraw object and clippers, the registry of live objects, lost
// surfaces and mode changes.
#include "objects.h"

#include "platform_clock.h"

#include <algorithm>
#include <cstring>

namespace qvl::ddraw {

namespace {

// Live objects and surface bytes are counted here for leak checks, and each live surface is listed
// so losing and scan-out can reach it. All of it is guarded by `lock`.
struct Registry {
    std::mutex lock;
    size_t objects = 0;
    size_t bytes = 0;
    std::vector<Surface*> surfaces;
};

Registry& TheRegistry()
{
    // Allocated once and never deleted, so `Register` and `Unregister` still find it when objects
    // are released during static destruction.
    static Registry* registry = new Registry;
    return *registry;
}

// Compares the 16 bytes of the two IIDs directly.
bool SameIid(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// Applies a function to every live surface while they cannot go.
template <class F> void ForEachSurface(F f)
{
    // The registry lock is held while `f` runs, so no listed surface can be unregistered and
    // deleted meanwhile. By the surfaces' lock order, `f` may take a surface's `overlayLock_` but
    // never its `lock_`.
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    for (Surface* s : r.surfaces) f(*s);
}

// A mode change loses every primary and video-memory surface. Only a change of format or depth
// makes the loss permanent, and then only for surfaces that took the desktop's format implicitly.
// For example, 640x480 to 800x600 at the same depth can be restored, while 16 to 32 bits cannot.
void OnModeChange(const gdi::DesktopInfo& before, const gdi::DesktopInfo& after)
{
    const bool formatChanged = before.format != after.format || before.depth != after.depth;
    ForEachSurface([&](Surface& s) {
        if (s.Primary() || s.Video()) s.Lose(formatChanged);
    });
}

// Runs at static initialisation; the comma expression installs the hook and yields `true` for the
// otherwise unused flag.
[[maybe_unused]] const bool g_hooked = (gdi::AddModeChangeHook(&OnModeChange), true);

// Adds the reference before handing the pointer out, so the caller owns one reference.
template <class T> HRESULT Answer(T* self, void** out)
{
    self->AddRef();
    *out = self;
    return S_OK;
}

} // namespace

// The object pointer is unused. Clippers and devices pass a null surface and zero bytes, so they
// count only as objects.
void Register(IDirectDrawUnknown*, Surface* surface, size_t bytes)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    ++r.objects;
    r.bytes += bytes;
    if (surface != nullptr) r.surfaces.push_back(surface);
}

// `bytes` must match what was registered, or the byte counter drifts; removal erases every entry
// for the surface.
void Unregister(IDirectDrawUnknown*, Surface* surface, size_t bytes)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    --r.objects;
    r.bytes -= bytes;
    if (surface != nullptr)
        r.surfaces.erase(std::remove(r.surfaces.begin(), r.surfaces.end(), surface), r.surfaces.end());
}

size_t LiveDirectDrawObjects()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.objects;
}

size_t LiveSurfaceBytes()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.bytes;
}

// Passes `false`, so no surface is marked wrong-mode and `Restore` can bring each one back.
void LoseSurfaces()
{
    ForEachSurface([](Surface& s) {
        if (s.Primary() || s.Video()) s.Lose(false);
    });
}

// Views are copied out under the registry lock. `OverlayShown` may take each surface's
// `overlayLock_`, which comes after the registry in the lock order.
std::vector<OverlayView> VisibleOverlays()
{
    std::vector<OverlayView> views;
    ForEachSurface([&](Surface& s) {
        OverlayView view;
        if (s.OverlayShown(view)) views.push_back(view);
    });
    return views;
}

namespace {
// A separate lock from the registry's, so counting can happen from `Lose` while the registry lock
// is held.
std::mutex g_overlayLock;
DWORD g_shownOverlays = 0;
} // namespace

// With limit 1 and one overlay shown, +1 returns `false` and leaves the count at 1. A -1 at zero
// stays at zero and still returns `true`, so extra releases cannot wrap the unsigned count.
bool CountShownOverlay(int delta, DWORD limit)
{
    std::lock_guard<std::mutex> lock(g_overlayLock);
    if (delta > 0 && g_shownOverlays >= limit) return false;
    g_shownOverlays = delta > 0 ? g_shownOverlays + 1 : g_shownOverlays - (g_shownOverlays > 0);
    return true;
}

DWORD ShownOverlays()
{
    std::lock_guard<std::mutex> lock(g_overlayLock);
    return g_shownOverlays;
}

// ---------------------------------------------------------------------------

Clipper::Clipper(std::shared_ptr<DeviceState> device) : device_(std::move(device)) { Register(this, nullptr, 0); }

// Clippers count as live objects only, with no surface and no bytes.
Clipper::~Clipper() { Unregister(this, nullptr, 0); }

HRESULT Clipper::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    // Any other IID gets `E_NOINTERFACE` with `*out` already cleared.
    if (!SameIid(iid, IID_IDirectDrawClipper)) return E_NOINTERFACE;
    return Answer(this, out);
}

ULONG Clipper::Release() { return ReleaseObject(this, refs_); }

// The device is checked before and again after the window check. The device may be released while
// no lock is held, and a dead device must not take the handle.
HRESULT Clipper::SetHWnd(DWORD, HWND window)
{
    HRESULT failed;
    if (Faulted("IDirectDrawClipper::SetHWnd", failed)) return failed;
    {
        std::lock_guard<std::mutex> lock(device_->lock);
        if (!device_->alive) return DDERR_INVALIDOBJECT;
    }
    if (!WindowIsLive(window)) return DDERR_INVALIDPARAMS; // asked with no lock held
    std::lock_guard<std::mutex> lock(device_->lock);
    if (!device_->alive) return DDERR_INVALIDOBJECT;
    window_ = window;
    return DD_OK;
}

HRESULT Clipper::GetHWnd(HWND* window)
{
    if (window == nullptr) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(device_->lock);
    if (!device_->alive) return DDERR_INVALIDOBJECT;
    *window = window_;
    return DD_OK;
}

// No liveness check; surfaces call this to find the window to clip to.
HWND Clipper::Window()
{
    std::lock_guard<std::mutex> lock(device_->lock);
    return window_;
}

// ---------------------------------------------------------------------------

Device::Device() : state_(std::make_shared<DeviceState>()) { Register(this, nullptr, 0); }

// Surfaces and clippers hold the shared state by `shared_ptr`, so it outlives the device, and they
// read `alive` from it to refuse later calls.
Device::~Device()
{
    {
        // Its surfaces and clippers die with it; their memory lives on.
        std::lock_guard<std::mutex> lock(state_->lock);
        state_->alive = false;
    }
    Unregister(this, nullptr, 0);
}

HRESULT Device::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (SameIid(iid, IID_IDirectDraw)) return Answer(static_cast<IDirectDraw*>(this), out);
    // `IDirectDraw4` is offered only while the `ddraw4` knob is on.
    if (SameIid(iid, IID_IDirectDraw4) && CurrentKnobs().ddraw4) return Answer(static_cast<IDirectDraw4*>(this), out);
    return E_NOINTERFACE;
}

ULONG Device::Release() { return ReleaseObject(this, refs_); }

// Only the normal windowed level is accepted. Fullscreen or exclusive bits are refused even
// alongside `DDSCL_NORMAL`, and the window is ignored.
HRESULT Device::SetCooperativeLevel(HWND, DWORD flags)
{
    HRESULT failed;
    if (Faulted("IDirectDraw::SetCooperativeLevel", failed)) return failed;
    if (flags & (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE)) return DDERR_UNSUPPORTED;
    if ((flags & DDSCL_NORMAL) == 0) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->cooperative = true;
    return DD_OK;
}

// Aggregation is refused. The cooperative level must have been set first. The new clipper starts
// with the one reference handed to the caller.
HRESULT Device::CreateClipper(DWORD, IDirectDrawClipper** out, void* outer)
{
    HRESULT failed;
    if (Faulted("IDirectDraw::CreateClipper", failed)) return failed;
    if (out == nullptr || outer != nullptr) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    {
        std::lock_guard<std::mutex> lock(state_->lock);
        if (!state_->cooperative) return DDERR_NOCOOPERATIVELEVELSET;
    }
    *out = new Clipper(state_);
    return DD_OK;
}

HRESULT Device::GetCaps(LPDDCAPS driver, LPDDCAPS emulation)
{
    HRESULT failed;
    if (Faulted("IDirectDraw::GetCaps", failed)) return failed;
    // At least one of the two records must be given, and each one given must carry the exact
    // `DDCAPS` size.
    if ((driver == nullptr && emulation == nullptr) || (driver != nullptr && driver->dwSize != sizeof(DDCAPS)) ||
        (emulation != nullptr && emulation->dwSize != sizeof(DDCAPS)))
        return DDERR_INVALIDPARAMS;
    // One snapshot of the knobs, so every field describes the same settings.
    const Knobs k = CurrentKnobs();
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    caps.dwCaps = DDCAPS_BLT | DDCAPS_COLORKEY | (k.bltStretch ? DDCAPS_BLTSTRETCH : 0) |
                  (k.overlay ? DDCAPS_OVERLAY : 0) | (k.overlay && k.overlayStretch ? DDCAPS_OVERLAYSTRETCH : 0) |
                  (k.alignSrcBoundary ? DDCAPS_ALIGNBOUNDARYSRC : 0) | (k.alignSrcSize ? DDCAPS_ALIGNSIZESRC : 0) |
                  (k.alignDstBoundary ? DDCAPS_ALIGNBOUNDARYDEST : 0) | (k.alignDstSize ? DDCAPS_ALIGNSIZEDEST : 0);
    caps.dwCaps2 = k.bob ? DDCAPS2_CANFLIPODDEVEN : 0;
    caps.dwCKeyCaps = (k.overlayKey ? DDCKEYCAPS_DESTOVERLAY : 0) | (k.bltKey ? DDCKEYCAPS_SRCBLT : 0);
    caps.dwAlignBoundarySrc = k.alignSrcBoundary;
    caps.dwAlignSizeSrc = k.alignSrcSize;
    caps.dwAlignBoundaryDest = k.alignDstBoundary;
    caps.dwAlignSizeDest = k.alignDstSize;
    caps.dwMaxVisibleOverlays = k.overlay ? k.maxOverlays : 0;
    caps.dwCurrVisibleOverlays = ShownOverlays();
    // Clamped to what a 32-bit field holds.
    caps.dwVidMemTotal = static_cast<DWORD>(std::min<size_t>(k.videoMemory, 0xFFFFFFFFu));
    {
        std::lock_guard<std::mutex> lock(state_->lock);
        // Free memory is the total minus what is used, floored at zero. For example, a 64 MiB knob
        // with 80 MiB used reports 0 rather than wrapping.
        caps.dwVidMemFree = static_cast<DWORD>(
            std::min<size_t>(k.videoMemory - std::min(k.videoMemory, state_->videoUsed), 0xFFFFFFFFu));
    }
    // The same capabilities go to the driver and emulation records.
    if (driver != nullptr) *driver = caps;
    if (emulation != nullptr) *emulation = caps;
    return DD_OK;
}

HRESULT Device::GetScanLine(LPDWORD line)
{
    HRESULT failed;
    if (Faulted("IDirectDraw::GetScanLine", failed)) return failed;
    if (line == nullptr) return DDERR_INVALIDPARAMS;
    const gdi::DesktopInfo desktop = gdi::Desktop();
    // 45 lines past the visible height are treated as the blanking interval. At height 480 and 60
    // Hz that gives a frame of 525 lines and 31500 lines a second, so at 1000 ms the position is
    // 31500 % 525 = 0.
    const ULONGLONG lines = desktop.height + 45;
    const ULONGLONG now = QvlClockNowMs();
    const ULONGLONG position = (now * desktop.refresh * lines / 1000) % lines;
    *line = static_cast<DWORD>(position);
    // Positions from the visible height upward, 480 to 524 in that example, report vertical blank
    // with the line still stored.
    return position >= static_cast<ULONGLONG>(desktop.height) ? DDERR_VERTICALBLANKINPROGRESS : DD_OK;
}

} // namespace qvl::ddraw

// Only the default device is made (a null GUID). Faults come first, then the parameter checks,
// then the `hardware` knob. The device starts with the one reference given to the caller.
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, void* outer)
{
    HRESULT failed;
    if (qvl::ddraw::Faulted("DirectDrawCreate", failed)) return failed;
    if (out == nullptr || outer != nullptr) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (guid != nullptr) return DDERR_INVALIDDIRECTDRAWGUID;
    if (!qvl::ddraw::CurrentKnobs().hardware) return DDERR_NODIRECTDRAWHW;
    *out = new qvl::ddraw::Device();
    return DD_OK;
}
