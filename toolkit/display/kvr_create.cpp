// Display-layer records: creation with the machine's settings and the
// hardware's capabilities, and destruction.
#include "kvr_barrier.h"

#include "imk_internal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>

namespace kvr {
namespace {

// Guards the set of live displays: live, addLive and removeLive each take it for the whole of
// their set access.
std::mutex g_liveLock;
// The set is a function-local static, so it is built on its first use rather than at load time.
std::set<tKVR_Display*>& liveDisplays()
{
    static std::set<tKVR_Display*> displays;
    return displays;
}

// The machine-wide settings key under HKEY_LOCAL_MACHINE that openDirectDraw opens for reading;
// when it cannot be opened, every setting counts as absent and the hardware's capabilities stand.
constexpr const char* kSettingsKey = "Software\\Tarnwell\\MONVEX32";
// The colour key used when the primary surface is 24- or 32-bit RGB and no ColourKey setting is
// present.
constexpr COLORREF kDefaultKey = 0x614361;

// A REG_DWORD setting; false when absent or of another type.
bool setting(HKEY key, const char* name, uint32_t& value)
{
    // A null key stands for the settings key that could not be opened, so callers pass it on
    // without checking it first.
    if (key == nullptr) return false;
    // size goes in as the buffer's size and comes back as the stored value's size, so a value of
    // any other length is rejected even when its type is REG_DWORD.
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    value = data;
    return true;
}

// A present non-zero value sets flag and zero clears it; when the value is absent the flag keeps
// whatever earlier steps gave it. For example, with KVR_FLAG_BUFFER_CHAINS already set,
// BufferChains = 0 clears it.
void applyFlagSetting(HKEY key, const char* name, tKVR_Display* d, uint32_t flag)
{
    uint32_t v = 0;
    if (!setting(key, name, v)) return;
    d->flags = v != 0 ? d->flags | flag : d->flags & ~flag;
}

void readCapabilities(tKVR_Display* d, const DDCAPS& caps)
{
    // The alignment fields are written only when the hardware reports an overlay; otherwise they
    // are left untouched.
    if (caps.dwCaps & DDCAPS_OVERLAY) {
        d->overlayCapable = 1;
        d->alignSrcBoundary = caps.dwAlignBoundarySrc;
        d->alignSrcSize = caps.dwAlignSizeSrc;
        d->alignDstBoundary = caps.dwAlignBoundaryDest;
        d->alignDstSize = caps.dwAlignSizeDest;
    }
    // Each capability is stored as 0 or 1 so that applySettings can override it.
    d->overlayKey = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) ? 1 : 0;
    d->overlayStretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) ? 1 : 0;
    d->bob = (caps.dwCaps2 & DDCAPS2_CANFLIPODDEVEN) ? 1 : 0;
    d->bltKey = (caps.dwCKeyCaps & DDCKEYCAPS_SRCBLT) ? 1 : 0;
    d->bltStretch = (caps.dwCaps & DDCAPS_BLTSTRETCH) ? 1 : 0;
}

// The settings, in their order; each present value overrides the hardware.
void applySettings(tKVR_Display* d, HKEY key)
{
    uint32_t v = 0;
    if (setting(key, "Overlay", v)) d->overlayCapable = v != 0;
    // KVR_FLAG_OVERLAY follows the overlay capability after its setting has been applied.
    if (d->overlayCapable) d->flags |= KVR_FLAG_OVERLAY;
    if (setting(key, "OverlayKey", v)) d->overlayKey = v != 0;
    if (setting(key, "OverlayStretch", v)) d->overlayStretch = v != 0;
    if (setting(key, "Bob", v)) d->bob = v != 0;
    if (setting(key, "BltKey", v)) d->bltKey = v != 0;
    if (setting(key, "BltStretch", v)) d->bltStretch = v != 0;
    // Buffer chains default on only when both the final overlay and bob values hold. For example,
    // with a bob-capable overlay but Bob = 0, the default stays off. Because this default comes
    // before the BufferChains setting, that setting can still force the flag either way.
    if (d->overlayCapable && d->bob) d->flags |= KVR_FLAG_BUFFER_CHAINS;
    applyFlagSetting(key, "BufferChains", d, KVR_FLAG_BUFFER_CHAINS);
    // Video bob defaults on; only a VideoBob value of 0 turns it off.
    d->flags |= KVR_FLAG_VIDEO_BOB;
    applyFlagSetting(key, "VideoBob", d, KVR_FLAG_VIDEO_BOB);
}

// A grey logical palette for palette-based desktops, realised in the window.
void makeGreyPalette(tKVR_Display* d)
{
    HDC dc = GetDC(d->window);
    // Without a window DC the function returns early, before both the palette and realisePalette.
    if (dc == nullptr) return;
    if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
        int entries = GetDeviceCaps(dc, SIZEPALETTE);
        // An out-of-range palette size is taken as 256. The count is then at most 256, so entry i
        // gets grey level i. For example, a 16-entry device gets greys 0 to 15.
        if (entries < 1 || entries > 256) entries = 256;
        const size_t bytes = sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * size_t(entries);
        auto* lp = static_cast<LOGPALETTE*>(std::calloc(1, bytes));
        if (lp != nullptr) {
            lp->palVersion = 0x300;
            lp->palNumEntries = WORD(entries);
            for (int i = 0; i < entries; ++i) {
                const BYTE grey = BYTE(i % 256);
                lp->palPalEntry[i] = PALETTEENTRY{grey, grey, grey, 0};
            }
            // CreatePalette copies the entries, so the buffer is freed straight after. A failed
            // creation leaves d->palette as it was.
            d->palette = CreatePalette(lp);
            std::free(lp);
        }
    }
    ReleaseDC(d->window, dc);
    realisePalette(d);
}

bool primaryIsDeepRgb(IDirectDrawSurface* primary)
{
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    // A pixel format that cannot be read counts as not deep RGB, which makes the colour key
    // default 0.
    if (primary->GetPixelFormat(&pf) != DD_OK) return false;
    return (pf.dwFlags & DDPF_RGB) && !(pf.dwFlags & DDPF_PALETTEINDEXED8) &&
           (pf.dwRGBBitCount == 24 || pf.dwRGBBitCount == 32);
}

uint32_t openDirectDraw(tKVR_Display* d)
{
    if (DirectDrawCreate(nullptr, &d->dd, nullptr) != DD_OK) {
        // Cleared so that releaseAll skips an object that was never made.
        d->dd = nullptr;
        return code(0x12B, 2);
    }
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    // From here on, d->dd stays set on failure; undoDisplay in the caller releases it.
    if (d->dd->GetCaps(&caps, nullptr) != DD_OK) return code(0x135, 2);
    readCapabilities(d, caps);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
    applySettings(d, key);
    uint32_t colourKey = 0;
    // Computed after applySettings, so OverlayKey and BltKey settings decide it, not the raw
    // hardware bits.
    const bool keyCapable = d->overlayKey || d->bltKey;
    if (d->dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL) != DD_OK) {
        // The settings key is closed on this path and at the end of the function.
        if (key != nullptr) RegCloseKey(key);
        return code(0x199, 2);
    }
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    uint32_t result = 0;
    // Each step runs only if the one before succeeded, and the first failure's code is returned.
    // Objects made before the failure stay in the record for undoDisplay to release. A failed
    // creation nulls its pointer.
    if (d->dd->CreateSurface(&desc, &d->primary, nullptr) != DD_OK) {
        d->primary = nullptr;
        result = code(0x1A5, 2);
    } else if (d->dd->CreateClipper(0, &d->clipper, nullptr) != DD_OK) {
        d->clipper = nullptr;
        result = code(0x1AD, 2);
    } else if (d->clipper->SetHWnd(0, d->window) != DD_OK) {
        result = code(0x1B5, 2);
    } else if (d->primary->SetClipper(d->clipper) != DD_OK) {
        result = code(0x1BD, 2);
    } else if (keyCapable) {
        // The key is kDefaultKey on a deep RGB primary and 0 otherwise. A ColourKey setting then
        // overrides it with its low 24 bits; for example, 0x12ABCDEF gives 0xABCDEF. When neither
        // keying capability is present, d->colourKey is not written.
        colourKey = primaryIsDeepRgb(d->primary) ? kDefaultKey : 0;
        uint32_t v = 0;
        if (setting(key, "ColourKey", v)) colourKey = v & 0xFFFFFF;
        d->colourKey = colourKey;
    }
    if (key != nullptr) RegCloseKey(key);
    return result;
}

void releaseAll(tKVR_Display* d)
{
    if (d->font != nullptr) DeleteObject(d->font);
    if (d->keyBrush != nullptr) DeleteObject(d->keyBrush);
    // Nulled after deletion, so the handles cannot be deleted again by a later releaseAll.
    d->font = nullptr;
    d->keyBrush = nullptr;
    // The surfaces and the clipper are released before the DirectDraw object that made them.
    release(d->graphics);
    release(d->video);
    release(d->clipper);
    release(d->primary);
    release(d->dd);
}

void freeRecord(tKVR_Display* d)
{
    // Called only on records that are not in the live set: Destroy removes them first, and
    // buildDisplay lists a record only as its last step.
    DeleteCriticalSection(&d->lock);
    d->guard = kDeadGuard;
    // The explicit destructor call pairs with the placement new in KVR_DisplayCreate.
    d->~tKVR_Display();
    std::free(d);
}

uint32_t checkArguments(void* window, int32_t width, int32_t height, uint32_t buffers, uint32_t count,
                        const tKVR_DisplayFormat* formats, tKVR_Display** out)
{
    if (out == nullptr) return code(0xEF, 1);
    *out = nullptr;
    // The checks run in order and the first failing one decides the code. For example, width 0
    // together with buffers 3 gives 0xFA.
    if (formats == nullptr) return code(0xF4, 1);
    if (count == 0) return code(0xF7, 1);
    if (width <= 0) return code(0xFA, 1);
    if (height <= 0) return code(0xFD, 1);
    if (buffers != 1 && buffers != 2) return code(0x100, 1);
    // One display per window: a second would subclass over the first.
    if (!IsWindow(static_cast<HWND>(window)) || windowHasDisplay(static_cast<HWND>(window))) return code(0x103, 1);
    return 0;
}

} // namespace

// The set is checked before the guard is read, so a pointer that was never listed, or was already
// removed, is not dereferenced and gives null.
tKVR_Display* live(tKVR_Display* d)
{
    std::lock_guard<std::mutex> lock(g_liveLock);
    return liveDisplays().count(d) != 0 && d->guard == kLiveGuard ? d : nullptr;
}

bool addLive(tKVR_Display* d)
{
    std::lock_guard<std::mutex> lock(g_liveLock);
    try {
        // A pointer already in the set leaves it unchanged and still counts as success. An
        // allocation failure becomes false, which KVR_DisplayCreate turns into 0x108.
        liveDisplays().insert(d);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void Barrier::Report(const char* call, Status status, const char* what) const
{
    char line[256];
    // snprintf cuts the message to fit the 256-byte buffer, and the line goes to the debugger
    // output.
    std::snprintf(line, sizeof line, "%s: exception caught: %s (error code 0x%08x)\n", call, what, status);
    OutputDebugStringA(line);
}

void removeLive(tKVR_Display* d)
{
    std::lock_guard<std::mutex> lock(g_liveLock);
    // Erasing a pointer that is not in the set has no effect.
    liveDisplays().erase(d);
}

namespace {

// Fills a new record and makes what it holds: the palette, the DirectDraw
// objects, the window side, its place among the live displays. 0, or the
// code of the step that failed.
uint32_t buildDisplay(tKVR_Display* d, HWND window, int32_t width, int32_t height, uint32_t buffers, uint32_t count,
                      const tKVR_DisplayFormat* formats)
{
    d->guard = kLiveGuard;
    d->videoWidth = width;
    d->videoHeight = height;
    d->bufferCount = buffers;
    // The formats array is kept by pointer, not copied.
    d->formats = formats;
    d->formatCount = count;
    d->window = window;
    // The display rectangle and the video region both start as the whole video. For example,
    // 720×576 gives {0, 0, 720, 576} for each.
    d->displayRect = d->videoRegion = Rect4{0, 0, uint32_t(width), uint32_t(height)};
    makeGreyPalette(d);
    if (uint32_t r = openDirectDraw(d); r != 0) return r;
    // The cached font words start as {1, 0, 0, 0} with no font. A first text call whose attributes
    // match these words makes no font, and drawText falls back to SYSTEM_FONT.
    d->textAttributes[0] = 1;
    d->textColour = 0;
    // The text background starts as the colour key set by openDirectDraw.
    d->textBackground = d->colourKey;
    // The atom, the property or the window's hook could not be made, or the
    // display could not be listed.
    if (!windowAttach(d) || !addLive(d)) return code(0x108, 2);
    return 0;
}

// Undoes a display half made by buildDisplay, and frees its record.
void undoDisplay(tKVR_Display* d)
{
    releaseAll(d);
    windowDetach(d);
    freeRecord(d);
}

} // namespace
} // namespace kvr

using namespace kvr;

KVR_API uint32_t KVR_DisplayCreate(void* window, int32_t width, int32_t height, uint32_t buffers, uint32_t format_count,
                                   const tKVR_DisplayFormat* formats, tKVR_Display** display)
{
    return kvr::Guarded("KVR_DisplayCreate", [&]() -> uint32_t {
        if (uint32_t r = checkArguments(window, width, height, buffers, format_count, formats, display); r != 0)
            return r;
        // A failed allocation reports the same code as a failure to list the display.
        void* memory = imk::allocate(sizeof(tKVR_Display));
        if (memory == nullptr) return code(0x108, 2);
        auto* d = new (memory) tKVR_Display{};
        // Initialised before buildDisplay, so freeRecord can delete it on every path that undoes
        // the display.
        InitializeCriticalSection(&d->lock);
        uint32_t r = 0;
        try {
            r = buildDisplay(d, static_cast<HWND>(window), width, height, buffers, format_count, formats);
        } catch (...) {
            // Rethrown so that Guarded turns it into the barrier's code and reports it.
            undoDisplay(d); // nothing of it stays behind; the barrier answers
            throw;
        }
        if (r != 0) {
            undoDisplay(d);
            return r;
        }
        *display = d;
        return 0;
    });
}

KVR_API uint32_t KVR_DisplayDestroy(tKVR_Display* display)
{
    return kvr::Guarded("KVR_DisplayDestroy", [&]() -> uint32_t {
        // A pointer that is stale, unknown or already destroyed gives 0x1FF without being touched.
        tKVR_Display* d = live(display);
        if (d == nullptr) return code(0x1FF, 1);
        // Removed before teardown, so every live lookup from this point fails.
        removeLive(d);
        {
            // The Hold's scope closes before freeRecord destroys the record it refers to.
            Hold hold(d);
            stop(d);
            windowDetach(d);
            releaseAll(d);
        }
        freeRecord(d);
        return 0;
    });
}
