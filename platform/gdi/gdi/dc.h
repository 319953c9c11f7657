// Device contexts: a pixel target, its clip, the selected objects and the
// drawing attributes. A DC is used by one thread at a time; its target's
// pixel lock is held for the length of one drawing call.
//
// Coordinates: logical = what the caller passes; device = logical + the
// viewport origin; surface = device + the DC's origin on its surface. Clip
// regions are kept in device coordinates.
#pragma once

#include "objects.h"
#include "region.h"
#include "surface.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

namespace qvl::gdi {

// The hook for DCs over pixel targets the GDI does not own: a window's client
// buffer, the screen. The windowing layer makes them.
struct TargetHooks {
    // Before pixels of the target are read (a blit from it, GetPixel):
    // rectangle in surface coordinates. Called with no GDI lock held.
    std::function<void(const RECT&)> beforeRead;
    // After a drawing call wrote pixels: the bounding rectangle of what it
    // wrote, in surface coordinates (damage, the screen view). Called once
    // per drawing call, after the pixel lock is dropped.
    std::function<void(const RECT&)> afterWrite;
};

struct TargetDesc {
    std::shared_ptr<Surface> surface; // the pixels, in any format
    POINT origin{0, 0};               // where device (0, 0) lies on the surface
    SIZE extent{0, 0};                // the drawable size from the origin (0, 0: the rest of the surface)
    std::optional<Region> clip;       // device coordinates (the paint region); none: the whole extent
    HWND window = nullptr;            // the window the DC draws for, or null (the screen)
    TargetHooks hooks;
};

enum class DcKind : uint8_t { Memory, Target, Page };

// What SaveDC keeps.
struct DcAttributes {
    POINT viewport{0, 0};
    std::optional<Region> appClip; // device coordinates
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ palette = nullptr;
    bool paletteBackground = false;
    COLORREF text = 0x000000;
    COLORREF bk = 0xFFFFFF;
    int bkMode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
    int stretchMode = BLACKONWHITE;
};

struct PageState; // printing (page_printer.cpp)

struct QVL_PLAT_CXX DcObj : Object {
    static constexpr Kind kKind = Kind::Dc;
    DcObj() : Object(kKind) { }
    ~DcObj() override;

    DcKind dcKind = DcKind::Memory;
    std::shared_ptr<Surface> surface;
    POINT origin{0, 0};
    SIZE extent{0, 0};
    std::optional<Region> targetClip;
    HWND window = nullptr;
    TargetHooks hooks;

    HBITMAP bitmap = nullptr; // memory and page DCs
    bool initialBitmap = false;

    DcAttributes attr;
    std::vector<DcAttributes> saved;

    UINT boundsFlags = 0; // DCB_ENABLE when accumulating
    RECT bounds{0, 0, 0, 0};
    bool boundsSet = false;

    std::shared_ptr<PageState> page;
};

// Makes a DC over a target; the caller deletes it with DeleteDC (or
// ReleaseTargetDC). Null for a missing surface.
QVL_PLAT_CXX HDC CreateTargetDC(const TargetDesc& target);
// Replaces the clip a target DC was made with (BeginPaint's region); none
// lifts it.
QVL_PLAT_CXX bool SetTargetClip(HDC dc, const std::optional<Region>& clip);
// Points a target DC at another surface (a window buffer resized or
// converted by a mode change), keeping its state.
QVL_PLAT_CXX bool RetargetDC(HDC dc, std::shared_ptr<Surface> surface, POINT origin, SIZE extent);
QVL_PLAT_CXX bool ReleaseTargetDC(HDC dc);
// The window a DC draws for, or null.
QVL_PLAT_CXX HWND WindowOfDC(HDC dc);

// Inside the GDI: the clip region of a DC, device coordinates.
QVL_PLAT_CXX Region EffectiveClip(const DcObj& dc);
QVL_PLAT_CXX RECT ExtentRect(const DcObj& dc);
QVL_PLAT_CXX POINT ToDevice(const DcObj& dc, int x, int y);

// Runs a drawing call on a DC: the device rectangle is clipped, the target's
// pixels are locked (with the source's when a source is given), paint runs
// once per visible rectangle (surface coordinates of the destination; the
// offset maps them to the rectangle asked for: asked = visible - offset),
// then bounds accumulate and the after-write hook runs. False when nothing
// was visible.
struct DrawSpan {
    RECT surfaceRect; // what to write, on the destination surface
    RECT deviceRect;  // the same in device coordinates
};
bool Draw(DcObj& dc, const RECT& deviceRect, const Surface* source, const std::function<void(const DrawSpan&)>& paint);
// Puts an object into a DC's slot, counting selections; returns the previous.
HGDIOBJ SwapSelection(HGDIOBJ& slot, HGDIOBJ next);
// Adds a device rectangle to the DC's bounds (when accumulating).
void AccumulateBounds(DcObj& dc, const RECT& deviceRect);

// The colour a COLORREF draws with on a DC's target (palette index forms
// resolved through the selected palette).
Rgb ColourOf(const DcObj& dc, COLORREF colour);
COLORREF ToColorRef(Rgb c);

// Faults armed through the machine's fault registry: the n-th call of a
// named function answers a given result.
bool CallFailed(const char* function, int64_t& result);

// The value a faulted call answers, as the call's result type.
template <class T> T FaultResult(int64_t value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<intptr_t>(value));
    else
        return static_cast<T>(value);
}

// At the top of an exported call: the armed fault of the call's own name
// answers instead of the call.
#define QVL_GDI_FAULT_POINT(Type)                                                                                      \
    do {                                                                                                               \
        int64_t failed_;                                                                                               \
        if (::qvl::gdi::CallFailed(__func__, failed_)) return ::qvl::gdi::FaultResult<Type>(failed_);                  \
    } while (0)

} // namespace qvl::gdi
