// The DirectDraw object, its surfaces and clippers.
#pragma once

#include "ddraw.h"

#include "gdi/screen/desktop.h"

namespace qvl::ddraw {

// One reference count per object, shared by its interfaces.
class RefCount {
public:
    ULONG Add() { return ++count_; }
    ULONG Drop() { return --count_; }

private:
    std::atomic<ULONG> count_{1};
};

// Drops a reference; the last one deletes the object.
template <class T> ULONG ReleaseObject(T* self, RefCount& refs)
{
    const ULONG left = refs.Drop();
    if (left == 0) delete self;
    return left;
}

class Clipper final : public IDirectDrawClipper {
public:
    explicit Clipper(std::shared_ptr<DeviceState> device);
    ~Clipper();
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override;
    HRESULT SetHWnd(DWORD flags, HWND window) override;
    HRESULT GetHWnd(HWND* window) override;
    HWND Window();

private:
    RefCount refs_;
    std::shared_ptr<DeviceState> device_;
    HWND window_ = nullptr; // under the device's lock
};

class Surface final : public IDirectDrawSurface4 {
public:
    struct Layout {
        DWORD caps = 0; // as allocated
        gdi::PixelFormat format = gdi::PixelFormat::Bgrx32;
        gdi::Colours colours = gdi::Colours::Direct;
        DDPIXELFORMAT record{};
        bool implicitFormat = false; // the desktop's format, not asked for
        int width = 0, height = 0;
        LONG pitch = 0;
        uint8_t* client = nullptr; // client memory
        std::shared_ptr<Chain> chain;
        int position = 0; // in the chain: 0 the front
        size_t videoBytes = 0;
    };
    Surface(std::shared_ptr<DeviceState> device, Layout layout);
    ~Surface();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override;
    HRESULT Blt(LPRECT dst, IDirectDrawSurface* src, LPRECT srcRect, DWORD flags, LPDDBLTFX fx) override;
    HRESULT Flip(IDirectDrawSurface* target, DWORD flags) override;
    HRESULT GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out) override;
    HRESULT GetColorKey(DWORD flags, LPDDCOLORKEY key) override;
    HRESULT GetDC(HDC* dc) override;
    HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override;
    HRESULT GetSurfaceDesc(LPDDSURFACEDESC desc) override;
    HRESULT IsLost() override;
    HRESULT Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD flags, HANDLE event) override;
    HRESULT ReleaseDC(HDC dc) override;
    HRESULT Restore() override;
    HRESULT SetClipper(IDirectDrawClipper* clipper) override;
    HRESULT SetColorKey(DWORD flags, LPDDCOLORKEY key) override;
    HRESULT Unlock(LPVOID rect) override;
    HRESULT UpdateOverlay(LPRECT srcRect, IDirectDrawSurface* dst, LPRECT dstRect, DWORD flags,
                          LPDDOVERLAYFX fx) override;
    HRESULT PageLock(DWORD flags) override;
    HRESULT PageUnlock(DWORD flags) override;
    HRESULT SetSurfaceDesc(LPDDSURFACEDESC2 desc, DWORD flags) override;

    // For the adapter: losing, mode changes, scan-out.
    bool Primary() const { return (layout_.caps & DDSCAPS_PRIMARYSURFACE) != 0; }
    bool Video() const { return (layout_.caps & DDSCAPS_VIDEOMEMORY) != 0; }
    void Lose(bool wrongMode);
    bool OverlayShown(OverlayView& view);
    void AttachBack(Surface* back) { attached_.push_back(back); }

private:
    friend struct BltJob;
    HRESULT Usable(bool forPixels);         // dead, lost, busy
    HRESULT Describe(LPDDSURFACEDESC desc); // GetSurfaceDesc without its fault point
    uint8_t* Bits() const;
    std::shared_ptr<gdi::Surface> View() const;
    RECT Whole() const { return {0, 0, layout_.width, layout_.height}; }
    HWND ClipWindow();

    RefCount refs_;
    std::shared_ptr<DeviceState> device_;
    Layout layout_;
    // Locks, outermost first: lock_ (the surface's state), then the registry
    // of live surfaces, then overlayLock_ (what scan-out reads). Losing a
    // surface takes neither lock_ nor anything before it.
    std::mutex lock_;
    std::atomic<bool> lost_{false}, wrongMode_{false};
    bool locked_ = false;
    HDC dc_ = nullptr;
    Clipper* clipper_ = nullptr;
    bool srcKeySet_ = false, overlayKeySet_ = false;
    DDCOLORKEY srcKey_{}, overlayKey_{};
    int pageLocks_ = 0;
    std::mutex overlayLock_;
    bool shown_ = false, keyDest_ = false, bob_ = false;
    RECT overlaySrc_{}, overlayDst_{};
    DDCOLORKEY shownKey_{};
    std::vector<Surface*> attached_; // back buffers of a flip chain (one reference each)
};

class Device final : public IDirectDraw4 {
public:
    Device();
    ~Device();
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override;
    HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** out, void* outer) override;
    HRESULT CreateSurface(LPDDSURFACEDESC desc, IDirectDrawSurface** out, void* outer) override;
    HRESULT GetCaps(LPDDCAPS driver, LPDDCAPS emulation) override;
    HRESULT GetScanLine(LPDWORD line) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;

private:
    RefCount refs_;
    std::shared_ptr<DeviceState> state_;
};

// The live objects (for leak counts, losing surfaces and scan-out).
void Register(IDirectDrawUnknown* object, Surface* surface, size_t bytes);
void Unregister(IDirectDrawUnknown* object, Surface* surface, size_t bytes);
// Counts overlays shown: +1 succeeds only below the limit; -1 always.
bool CountShownOverlay(int delta, DWORD limit = 0xFFFFFFFFu);
DWORD ShownOverlays();

} // namespace qvl::ddraw
