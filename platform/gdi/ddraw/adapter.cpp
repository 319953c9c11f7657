// The display adapter: its knobs, the pixel-format records, memory blocks,
// result names and the counters every DirectDraw object keeps.
#include "ddraw.h"

#include "gdi/gdi/dc.h"
#include "gdi/screen/desktop.h"
#include "sim/faults.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qvl::ddraw {

namespace {

// Only the exact text "yes" counts as true; the fallback is passed to DesktopKnob as "yes" or
// "no".
bool Yes(const std::string& name, bool fallback) { return gdi::DesktopKnob(name, fallback ? "yes" : "no") == "yes"; }

DWORD Number(const std::string& name, DWORD fallback)
{
    // Parsed as base 10 with strtoul: text that does not start with digits gives 0, and anything
    // after the digits is ignored, so "64k" gives 64.
    return static_cast<DWORD>(std::strtoul(gdi::DesktopKnob(name, std::to_string(fallback)).c_str(), nullptr, 10));
}

// Splits on commas and trims spaces and tabs, dropping blank items; for example, " YUY2, ,RGB16 "
// gives {"YUY2", "RGB16"}.
std::vector<std::string> List(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
        if (a != std::string::npos) items.push_back(item.substr(a, b - a + 1));
    }
    return items;
}

PrimaryDcHook g_primaryHook = nullptr;
// Read and written atomically so WindowIsLive can run alongside SetWindowCheckHook.
std::atomic<bool (*)(HWND)> g_isWindow{nullptr};
std::mutex g_lockHooksLock;
// Copied in and out only while g_lockHooksLock is held, so readers always get a whole set of
// hooks.
PrimaryLockHooks g_lockHooks;

} // namespace

// Every knob is read again on each call, so a changed setting takes effect the next time a caller
// asks.
Knobs CurrentKnobs()
{
    Knobs k;
    k.hardware = Yes("hardware", true);
    k.overlay = Yes("overlay", true);
    k.overlayStretch = Yes("overlay-stretch", true);
    k.bltStretch = Yes("blt-stretch", true);
    k.overlayKey = Yes("overlay-key", true);
    k.bltKey = Yes("blt-key", true);
    k.bob = Yes("bob", true);
    k.ddraw4 = Yes("ddraw4", true);
    k.surface4 = Yes("surface4", true);
    k.convertBlits = Yes("convert-blits", true);
    k.overlayFormats = List(gdi::DesktopKnob("overlay-formats", "YUY2, RGB16, RGB32"));
    k.alignSrcBoundary = Number("align-src-boundary", 0);
    k.alignSrcSize = Number("align-src-size", 0);
    k.alignDstBoundary = Number("align-dst-boundary", 0);
    k.alignDstSize = Number("align-dst-size", 0);
    k.maxOverlays = Number("max-overlays", 1);
    // Defaults to 64 MiB.
    k.videoMemory = Number("video-memory", 64u << 20);
    const std::vector<std::string> pitch = List(gdi::DesktopKnob("pitch-align", "64, 4"));
    // The first pitch-align item applies to video memory and the second to system memory; each is
    // raised to at least 1, so 0 or unparsable text becomes 1, and missing items leave the Knobs
    // defaults.
    if (!pitch.empty()) k.pitchAlignVideo = std::max<DWORD>(1, std::strtoul(pitch[0].c_str(), nullptr, 10));
    if (pitch.size() > 1) k.pitchAlignSystem = std::max<DWORD>(1, std::strtoul(pitch[1].c_str(), nullptr, 10));
    k.refresh = gdi::Desktop().refresh;
    return k;
}

Block::Block(size_t size)
{
    // Rounds the size up to whole 4096-byte pages, because aligned_alloc needs a size that is a
    // multiple of the alignment; for example, 5000 becomes 8192.
    bytes = (size + 4095) / 4096 * 4096;
    bits = static_cast<uint8_t*>(std::aligned_alloc(4096, bytes));
    // The memory is zero-filled on success; if allocation fails, bits stays null.
    if (bits != nullptr) std::memset(bits, 0, bytes);
}

Block::~Block() { std::free(bits); }

bool FormatOfRecord(const DDPIXELFORMAT& r, gdi::PixelFormat& format, gdi::Colours& colours)
{
    using gdi::PixelFormat;
    // Set before any test, so colours is Direct on every path that does not change it, including
    // failures.
    colours = gdi::Colours::Direct;
    if (r.dwFlags & DDPF_FOURCC) {
        // YUY2 is the only FourCC that is accepted.
        if (r.dwFourCC != MAKEFOURCC('Y', 'U', 'Y', '2')) return false;
        format = PixelFormat::Yuy2;
        return true;
    }
    if (r.dwFlags & DDPF_PALETTEINDEXED8) {
        if (r.dwRGBBitCount != 8) return false;
        format = PixelFormat::Index8;
        colours = gdi::Colours::System;
        return true;
    }
    if (r.dwFlags & DDPF_PALETTEINDEXED4) {
        // The 4-bit palette desktop's primary only: stored as 8-bit indices.
        format = PixelFormat::Index8;
        colours = gdi::Colours::System;
        // format and colours are set even when this returns false on any other desktop depth.
        return gdi::Desktop().depth == gdi::DesktopDepth::D4p;
    }
    const DWORD bits = r.dwRGBBitCount, red = r.dwRBitMask, green = r.dwGBitMask, blue = r.dwBBitMask;
    if (r.dwFlags & DDPF_LUMINANCE) {
        if (bits != 8) return false;
        format = PixelFormat::Grey8;
        return true;
    }
    // After the special cases, only RGB records are matched, and the bit count and all three masks
    // must equal one table row exactly.
    if ((r.dwFlags & DDPF_RGB) == 0) return false;
    struct Known {
        DWORD bits, red, green, blue;
        PixelFormat format;
    } const known[] = {
        {16, 0x7C00, 0x03E0, 0x001F, PixelFormat::Rgb555}, {16, 0xF800, 0x07E0, 0x001F, PixelFormat::Rgb565},
        {24, 0xFF0000, 0xFF00, 0xFF, PixelFormat::Bgr24},  {32, 0xFF0000, 0xFF00, 0xFF, PixelFormat::Bgrx32},
        {32, 0xFF, 0xFF00, 0xFF0000, PixelFormat::Rgbx32}, {8, 0xFF, 0, 0, PixelFormat::Grey8},
    };
    for (const Known& k : known)
        if (k.bits == bits && k.red == red && k.green == green && k.blue == blue) {
            format = k.format;
            return true;
        }
    return false;
}

// The masks chosen for each depth match rows of FormatOfRecord's table, so FormatOfRecord accepts
// the record for every desktop depth listed.
DDPIXELFORMAT DesktopRecord()
{
    DDPIXELFORMAT r{};
    r.dwSize = sizeof r;
    r.dwFlags = DDPF_RGB;
    auto masks = [&](DWORD bits, DWORD red, DWORD green, DWORD blue) {
        r.dwRGBBitCount = bits;
        r.dwRBitMask = red;
        r.dwGBitMask = green;
        r.dwBBitMask = blue;
    };
    switch (gdi::Desktop().depth) {
    case gdi::DesktopDepth::D32:
        masks(32, 0xFF0000, 0xFF00, 0xFF);
        break;
    case gdi::DesktopDepth::D24:
        masks(24, 0xFF0000, 0xFF00, 0xFF);
        break;
    case gdi::DesktopDepth::D16:
        masks(16, 0xF800, 0x07E0, 0x001F);
        break;
    case gdi::DesktopDepth::D15:
        masks(16, 0x7C00, 0x03E0, 0x001F);
        break;
    case gdi::DesktopDepth::D8p:
        // The palette cases set only the flag and the bit count, with no masks.
        r.dwFlags |= DDPF_PALETTEINDEXED8, r.dwRGBBitCount = 8;
        break;
    case gdi::DesktopDepth::D8g:
        masks(8, 0xFF, 0, 0);
        break;
    case gdi::DesktopDepth::D4p:
        r.dwFlags |= DDPF_PALETTEINDEXED4, r.dwRGBBitCount = 4;
        break;
    case gdi::DesktopDepth::D32x:
        masks(32, 0xFF, 0xFF00, 0xFF0000);
        break;
    }
    return r;
}

std::string FormatName(const DDPIXELFORMAT& r)
{
    gdi::PixelFormat f;
    gdi::Colours c;
    if (!FormatOfRecord(r, f, c)) return "";
    switch (f) {
    case gdi::PixelFormat::Yuy2:
        return "YUY2";
    case gdi::PixelFormat::Rgb565:
        return "RGB16";
    case gdi::PixelFormat::Rgb555:
        return "RGB15";
    case gdi::PixelFormat::Bgr24:
        return "RGB24";
    case gdi::PixelFormat::Bgrx32:
    // Both 32-bit channel orders give the same name.
    case gdi::PixelFormat::Rgbx32:
        return "RGB32";
    case gdi::PixelFormat::Grey8:
        return "Y8";
    default:
        // Reached by Index8, the format both palette flags map to.
        return "PAL8";
    }
}

void SetPrimaryDcHook(PrimaryDcHook hook) { g_primaryHook = hook; }

void SetWindowCheckHook(bool (*isWindow)(HWND window)) { g_isWindow = isWindow; }

bool WindowIsLive(HWND window)
{
    // Loads the hook once, so the null test and the call use the same pointer even if the hook is
    // replaced at the same time.
    bool (*check)(HWND) = g_isWindow;
    // A null window is never live; with no hook installed, any non-null window counts as live.
    return window != nullptr && (check == nullptr || check(window));
}

void SetPrimaryLockHooks(const PrimaryLockHooks& hooks)
{
    std::lock_guard<std::mutex> lock(g_lockHooksLock);
    g_lockHooks = hooks;
}

PrimaryLockHooks CurrentPrimaryLockHooks()
{
    std::lock_guard<std::mutex> lock(g_lockHooksLock);
    return g_lockHooks;
}

HDC PrimaryDc(HWND clipWindow)
{
    // An installed hook supplies the DC; otherwise a new target DC over the screen surface is
    // created, which Fill and Copy release with gdi::ReleaseTargetDC.
    if (g_primaryHook != nullptr) return g_primaryHook(clipWindow);
    gdi::TargetDesc target;
    target.surface = gdi::ScreenSurface();
    return gdi::CreateTargetDC(target);
}

bool Faulted(const char* call, HRESULT& result)
{
    int64_t value;
    // When a simulated fault strikes for this call, its value becomes the HRESULT the caller
    // returns instead of doing the work.
    if (!sim::CallFaultStrikes(call, &value)) return false;
    result = static_cast<HRESULT>(value);
    return true;
}

} // namespace qvl::ddraw

// Returns the symbolic name for a result, or nullptr for a code that is neither listed here nor in
// dd_errors.def.
const char* DirectDrawResultName(HRESULT result)
{
    switch (result) {
    case DD_OK:
        return "DD_OK";
    case E_FAIL:
        return "DDERR_GENERIC";
    case E_OUTOFMEMORY:
        return "DDERR_OUTOFMEMORY";
    case E_INVALIDARG:
        return "DDERR_INVALIDPARAMS";
    case E_NOTIMPL:
        return "DDERR_UNSUPPORTED";
    case E_NOINTERFACE:
        return "E_NOINTERFACE";
// Each QVL_DDERR entry in the table becomes a case that returns its own name as text; the value
// and text arguments are unused here.
#define QVL_DDERR(name, value, text)                                                                                   \
    case name:                                                                                                         \
        return #name;
#include "../tables/dd_errors.def"
#undef QVL_DDERR
    default:
        return nullptr;
    }
}
