// DirectDraw objects inside the platform: the adapter's knobs, the device
// state its surfaces and clippers share, surfaces with fixed memory, flip
// chains and overlays.
#pragma once

#include "directdraw.h"

#include "gdi/gdi/gdi_export.h"
#include "gdi/gdi/pixel_format.h"
#include "gdi/gdi/surface.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qvl::ddraw {

// The adapter's knobs, read from the desktop's [display] values.
struct Knobs {
    bool hardware = true, overlay = true, overlayStretch = true, bltStretch = true, overlayKey = true, bltKey = true,
         bob = true, ddraw4 = true, surface4 = true, convertBlits = true;
    std::vector<std::string> overlayFormats{"YUY2", "RGB16", "RGB32"};
    DWORD alignSrcBoundary = 0, alignSrcSize = 0, alignDstBoundary = 0, alignDstSize = 0;
    DWORD maxOverlays = 1;
    size_t videoMemory = size_t(64) << 20;
    DWORD pitchAlignVideo = 64, pitchAlignSystem = 4;
    int refresh = 60;
};
Knobs CurrentKnobs();

// What every object made by one DirectDraw object shares; dead once that
// object is released (every call of its surfaces and clippers then answers
// DDERR_INVALIDOBJECT).
struct DeviceState {
    std::mutex lock;
    bool alive = true;
    bool cooperative = false;
    bool primaryMade = false;
    size_t videoUsed = 0;
};

// Page-aligned memory that never moves.
struct Block {
    uint8_t* bits = nullptr;
    size_t bytes = 0;
    Block() = default;
    explicit Block(size_t size);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

// The blocks of a surface or flip chain; the front moves on Flip.
struct Chain {
    std::vector<std::unique_ptr<Block>> blocks;
    std::atomic<int> front{0};
    std::atomic<DWORD> lastFlip{0}; // DDFLIP_ODD or DDFLIP_EVEN of the last flip, for scan-out
};

// Maps a pixel-format record to a format of ours; false for unknown ones.
bool FormatOfRecord(const DDPIXELFORMAT& record, gdi::PixelFormat& format, gdi::Colours& colours);
// The record of the desktop's format.
DDPIXELFORMAT DesktopRecord();
// The overlay-format name of a record ("YUY2", "RGB16", "RGB32", ...).
std::string FormatName(const DDPIXELFORMAT& record);

// The primary surface's road to the screen: a DC whose device coordinates
// are screen coordinates, drawing through a clipper's window (clipped to its
// client area, into its buffer) or, for null, over the whole screen. The
// windowing layer sets it; the default draws on the screen surface itself.
using PrimaryDcHook = HDC (*)(HWND clipWindow);
QVL_PLAT_CXX void SetPrimaryDcHook(PrimaryDcHook hook);
HDC PrimaryDc(HWND clipWindow);
// Locking the primary gives the screen surface's memory: compose runs
// before (the screen made current), writeBack after Unlock (what was
// written goes into the windows' buffers). The windowing layer sets them.
struct PrimaryLockHooks {
    void (*compose)() = nullptr;
    void (*writeBack)() = nullptr;
};
QVL_PLAT_CXX void SetPrimaryLockHooks(const PrimaryLockHooks& hooks);
PrimaryLockHooks CurrentPrimaryLockHooks();

// Whether a window handle names a live window (SetHWnd refuses others with
// DDERR_INVALIDPARAMS). The windowing layer sets it; without it every
// non-null handle passes.
QVL_PLAT_CXX void SetWindowCheckHook(bool (*isWindow)(HWND window));
bool WindowIsLive(HWND window);

// Leak counters and the lost-surface knob.
QVL_PLAT_CXX size_t LiveDirectDrawObjects();
QVL_PLAT_CXX size_t LiveSurfaceBytes();
// Marks the primaries and every video-memory surface lost.
QVL_PLAT_CXX void LoseSurfaces();

// An overlay shown on the primary, for scan-out.
struct OverlayView {
    std::shared_ptr<gdi::Surface> pixels; // the front block
    RECT src{}, dst{};
    bool keyDest = false;
    DDCOLORKEY key{};
    bool bob = false;
    DWORD field = 0; // DDFLIP_ODD or DDFLIP_EVEN
};
QVL_PLAT_CXX std::vector<OverlayView> VisibleOverlays();
// Scan-out's last step: lays the visible overlays over the composed screen
// (a surface of the desktop's format). Inside each destination rectangle,
// where the screen's raw pixel lies in the key range (everywhere without
// DDOVER_KEYDEST), the overlay's source rectangle shows, stretched and
// converted; a bob overlay whose last flip was DDFLIP_ODD or DDFLIP_EVEN
// shows only that field's lines, each doubled.
QVL_PLAT_CXX void LayOverlays(gdi::Surface& screen);

// Faults by name through the machine's fault registry.
bool Faulted(const char* call, HRESULT& result);

} // namespace qvl::ddraw
