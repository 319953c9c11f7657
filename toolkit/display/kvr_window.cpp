// The window side of a display: the property and atom that find the record,
// the subclassing, and the layer's window procedure.
//
// The previous procedure of each subclassed window lives in a table of its
// own, not in the record: when a later subclass keeps the layer's procedure
// in the chain after its display is gone, the procedure still forwards every
// message and never touches a freed record.
#include "kvr_record.h"

#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace kvr {
namespace {

constexpr const char* kAtomName = "TarnwellDisplayAtom";

struct Hook {
    WNDPROC previous = nullptr;
    ATOM atom = 0;
};

// One mutex guards the table for every window. Hooks are copied out of it, so no window procedure
// ever runs while the lock is held.
std::mutex g_hooksLock;
std::map<HWND, Hook>& hooks()
{
    static std::map<HWND, Hook> table;
    return table;
}

Hook hookOf(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_hooksLock);
    auto it = hooks().find(hwnd);
    return it == hooks().end() ? Hook{} : it->second;
}

void forgetHook(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_hooksLock);
    hooks().erase(hwnd);
}

// The property value is looked up in the live set, so a record that has already been destroyed
// yields null.
tKVR_Display* recordOf(HWND hwnd, ATOM atom)
{
    if (atom == 0) return nullptr;
    return live(static_cast<tKVR_Display*>(GetPropA(hwnd, MAKEINTATOM(atom))));
}

LRESULT CALLBACK displayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void eraseBackground(tKVR_Display* d, HDC dc)
{
    const RECT area = toRect(d->displayRect);
    // The colour-keyed area is skipped entirely when none of it needs painting.
    if (!RectVisible(dc, &area)) return;
    {
        Hold hold(d);
        if (d->graphics != nullptr) {
            RECT clip{}, part{};
            GetClipBox(dc, &clip);
            // The clip box is moved into the graphics surface's coordinates and cut to its size,
            // so only the part being erased is refilled.
            OffsetRect(&clip, -area.left, -area.top);
            const RECT whole{0, 0, area.right - area.left, area.bottom - area.top};
            if (IntersectRect(&part, &clip, &whole)) fillWithKey(d, d->graphics, &part);
        }
        if (d->keyBrush == nullptr) d->keyBrush = CreateSolidBrush(d->colourKey);
    }
    // The brush is used outside the lock. Excluding the area afterwards keeps the previous
    // procedure's erase from painting over the key colour.
    if (d->keyBrush != nullptr) FillRect(dc, &area, d->keyBrush);
    ExcludeClipRect(dc, area.left, area.top, area.right, area.bottom);
}

void windowMoved(tKVR_Display* d, const WINDOWPOS* pos)
{
    Hold hold(d);
    if (!d->overlayVisible) return;
    if (pos != nullptr && (pos->flags & SWP_HIDEWINDOW))
        hideOverlay(d);
    else
        showOverlay(d);
}

LRESULT displayMessage(tKVR_Display* d, WNDPROC previous, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYNEWPALETTE:
        CallWindowProcA(previous, hwnd, message, wParam, lParam);
        realisePalette(d);
        return 1;
    case WM_PALETTECHANGED:
        // A palette change caused by this window is only forwarded, so the window does not realise
        // its palette in response to its own realisation.
        if (reinterpret_cast<HWND>(wParam) == hwnd) break;
        CallWindowProcA(previous, hwnd, message, wParam, lParam);
        realisePalette(d);
        return 1;
    case WM_DESTROY: {
        Hold hold(d);
        stop(d);
        // The previous procedure is a local copy, so forwarding WM_DESTROY below still works after
        // detaching has removed the hook.
        windowDetach(d);
    } break;
    case WM_ERASEBKGND:
        eraseBackground(d, reinterpret_cast<HDC>(wParam));
        break;
    case WM_WINDOWPOSCHANGED:
        windowMoved(d, reinterpret_cast<const WINDOWPOS*>(lParam));
        break;
    case KVR_WM_PRESENT: {
        Hold hold(d);
        presentByBlit(d);
        return 0;
    }
    default:
        break;
    }
    return CallWindowProcA(previous, hwnd, message, wParam, lParam);
}

LRESULT CALLBACK displayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const Hook hook = hookOf(hwnd);
    // A window with no hook gets default handling. A window whose display is gone is only
    // forwarded to its previous procedure, and its hook is dropped at WM_NCDESTROY, the last
    // message it receives.
    if (hook.previous == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
    if (tKVR_Display* d = recordOf(hwnd, hook.atom); d != nullptr)
        return displayMessage(d, hook.previous, hwnd, message, wParam, lParam);
    const LRESULT result = CallWindowProcA(hook.previous, hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) forgetHook(hwnd);
    return result;
}

} // namespace

bool windowHasDisplay(HWND window)
{
    // GlobalFindAtomA adds no reference, unlike windowAttach.
    const ATOM atom = GlobalFindAtomA(kAtomName);
    return atom != 0 && GetPropA(window, MAKEINTATOM(atom)) != nullptr;
}

bool windowAttach(tKVR_Display* d)
{
    // Each attached display holds one reference on the global atom, and windowDetach releases it.
    d->atom = GlobalAddAtomA(kAtomName);
    if (d->atom == 0) return false;
    if (!SetPropA(d->window, MAKEINTATOM(d->atom), d)) return false;
    std::lock_guard<std::mutex> lock(g_hooksLock);
    std::map<HWND, Hook>::iterator it;
    bool fresh = false;
    try {
        std::tie(it, fresh) = hooks().try_emplace(d->window);
    } catch (const std::bad_alloc&) {
        return false;
    }
    it->second.atom = d->atom;
    // A window whose chain still holds the layer's procedure from an earlier
    // display is not subclassed twice.
    if (fresh) {
        it->second.previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(d->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&displayProc)));
        // A null return means subclassing failed, or there was no previous procedure to forward
        // to. Either way the new entry is removed.
        if (it->second.previous == nullptr) {
            hooks().erase(it);
            return false;
        }
    }
    return true;
}

void windowDetach(tKVR_Display* d)
{
    if (d->window != nullptr) {
        const Hook hook = hookOf(d->window);
        // The old procedure is restored only while this layer's procedure is still the window's
        // current one. If another subclass sits above it, the hook stays, and displayProc keeps
        // forwarding.
        if (hook.previous != nullptr &&
            GetWindowLongPtrA(d->window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&displayProc)) {
            SetWindowLongPtrA(d->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hook.previous));
            forgetHook(d->window);
        }
        // The property is removed only when it still names this record.
        if (d->atom != 0 && GetPropA(d->window, MAKEINTATOM(d->atom)) == d)
            RemovePropA(d->window, MAKEINTATOM(d->atom));
    }
    if (d->atom != 0) GlobalDeleteAtom(d->atom);
    d->atom = 0;
    d->window = nullptr;
    if (d->palette != nullptr) DeleteObject(d->palette);
    d->palette = nullptr;
}

void realisePalette(tKVR_Display* d)
{
    if (d->palette == nullptr || d->window == nullptr) return;
    HDC dc = GetDC(d->window);
    if (dc == nullptr) return;
    // The previous palette is selected back as a background palette once this palette has been
    // realised. UpdateColors then remaps the client area.
    HPALETTE previous = SelectPalette(dc, d->palette, FALSE);
    UnrealizeObject(d->palette);
    RealizePalette(dc);
    if (previous != nullptr) SelectPalette(dc, previous, TRUE);
    UpdateColors(dc);
    ReleaseDC(d->window, dc);
}

} // namespace kvr
