// The display layer's record and the helpers its exports share.
#pragma once

#include "kvr_display.h"

#include "directdraw.h"
#include "winui.h"

#include <cstdint>

namespace kvr {

constexpr uint32_t kLiveGuard = 0x4B565244u; // "KVRD"
constexpr uint32_t kDeadGuard = 0xDEADD15Bu;

// A failure code of the layer: 0x40000000 | site << 8 | kind.
constexpr uint32_t code(uint32_t site, uint32_t kind) { return 0x40000000u | site << 8 | kind; }

struct Rect4 {
    uint32_t left, top, right, bottom;
};

} // namespace kvr

struct tKVR_Display {
    uint32_t guard;
    CRITICAL_SECTION lock;
    int32_t videoWidth, videoHeight;
    uint32_t bufferCount;
    uint32_t formatCount;
    const tKVR_DisplayFormat* formats;
    kvr::Rect4 videoRegion;
    uint32_t flags;
    uint32_t colourKey; // red | green << 8 | blue << 16
    uint32_t chosenFormat;
    HWND window;
    kvr::Rect4 displayRect;
    ATOM atom; // the reference this display holds on the layer's atom, 0 for none
    HPALETTE palette;
    IDirectDraw* dd;
    IDirectDrawSurface* primary;
    IDirectDrawClipper* clipper;
    IDirectDrawSurface* video;
    IDirectDrawSurface* graphics;
    uint32_t overlayCapable;
    uint32_t alignSrcBoundary, alignSrcSize, alignDstBoundary, alignDstSize;
    uint32_t overlayKey, bltKey, bob, overlayStretch, bltStretch;
    uint32_t started;
    uint32_t overlayInUse;
    uint32_t overlayVisible;
    uint32_t flipChain;
    uint32_t currentBuffer;
    uint32_t textAttributes[4];
    COLORREF textColour, textBackground;
    HFONT font;
    HBRUSH keyBrush;
};

namespace kvr {

// The record behind a pointer when it is live, else null. A pointer is
// looked up among the live displays before its guard word is read, so a
// destroyed display is recognised without reading freed memory.
tKVR_Display* live(tKVR_Display* d);
// False when the display could not be listed (no memory).
bool addLive(tKVR_Display* d);
void removeLive(tKVR_Display* d);

class Hold {
public:
    explicit Hold(tKVR_Display* d) : d_(d) { EnterCriticalSection(&d_->lock); }
    ~Hold() { LeaveCriticalSection(&d_->lock); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    tKVR_Display* d_;
};

template <class T> void release(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

inline RECT toRect(const Rect4& r) { return RECT{LONG(r.left), LONG(r.top), LONG(r.right), LONG(r.bottom)}; }

// The colour key as a raw pixel value of a surface's pixel format, so that
// a DirectDraw key and a GDI brush of the same colour agree.
DWORD keyPixel(IDirectDraw* dd, IDirectDrawSurface* surface, COLORREF colour);
// Fills a surface with the key colour.
void fillWithKey(tKVR_Display* d, IDirectDrawSurface* surface, const RECT* area);
// Sets a colour key (DDCKEY_x) of a surface to the display's key.
HRESULT setKey(tKVR_Display* d, IDirectDrawSurface* surface, DWORD which);

// Window side (display_window.cpp).
// Sets the property, adds the atom and subclasses; false when the window
// already carries a live display or a step failed (no memory among them).
bool windowAttach(tKVR_Display* d);
bool windowHasDisplay(HWND window);
// Undoes the subclassing (only while the procedure is still the layer's),
// removes the property, drops the atom reference, deletes the palette.
void windowDetach(tKVR_Display* d);
void realisePalette(tKVR_Display* d);

// Surfaces and presentation (display_surfaces.cpp, display_present.cpp),
// all under the lock.
void stop(tKVR_Display* d);
bool showOverlay(tKVR_Display* d);
bool hideOverlay(tKVR_Display* d);
void presentByBlit(tKVR_Display* d);

struct Presentation {
    RECT source{};
    RECT destination{};
    bool empty = true;
};
Presentation rectangles(const tKVR_Display* d);

} // namespace kvr
