// Internal: the built-in control classes and what they share (the look,
// notifications, per-window state).
#pragma once

#include <string>
#include <vector>

#include "winui.h"

namespace qvlctl {

// A built-in class: registered by USER on first need, without an atom.
struct BuiltinClass {
    const char* name;
    WNDPROC proc;
    UINT style;
    int background; // COLOR_x
};
const std::vector<BuiltinClass>& builtinClasses();

} // namespace qvlctl

namespace qvlctl {

// The look ---------------------------------------------------------------------
constexpr int kCharWidth = 6;   // base glyph cell
constexpr int kCharHeight = 12; //
constexpr int kArrow = 16;      // scroll-bar arrows
constexpr int kRowHeight = 16;  // list rows
constexpr int kTabHeight = 20;  // a row of tabs
constexpr int kStatusHeight = 20;

void fill(HDC dc, RECT r, int colour);
// A 3-D frame: raised (buttons, tabs) or sunken (edits, lists); BF_ADJUST
// semantics: r shrinks to the inside.
void raised(HDC dc, RECT& r);
void sunken(HDC dc, RECT& r);
// A label in a rectangle in a system colour, transparent, DT_x format, in
// the GUI font; "&" prefixes are not drawn.
void drawText(HDC dc, RECT r, const std::string& text, UINT format, int colour);
// The width of a label as drawText draws it (the GUI font, without "&"
// prefixes).
int labelWidth(const std::string& text);
// A dotted-free focus mark: a one-pixel frame in the text colour.
void focusMark(HDC dc, RECT r);
// Paints the window by paint(dc, client) between BeginPaint and EndPaint.
template <class F> void paintWith(HWND hwnd, F paint)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc == nullptr) return;
    RECT client;
    GetClientRect(hwnd, &client);
    paint(dc, client);
    EndPaint(hwnd, &ps);
}

// Shared behaviour ---------------------------------------------------------------
std::string windowText(HWND hwnd);
DWORD styleOf(HWND hwnd);
// WM_COMMAND (id, code, control) to the control's parent.
void notifyParent(HWND control, UINT code);
// The children of parent in creation order (the tab order of a dialog);
// new windows go to the top of their siblings' z-order here, so this is
// the z-order read from the bottom.
std::vector<HWND> childrenInOrder(HWND parent);
// The group of a control: from the nearest sibling at or before it with
// WS_GROUP to the one before the next WS_GROUP, in creation order.
std::vector<HWND> groupOf(HWND control);
// Per-window state of a control, kept in the first pointer of its extra
// bytes (GWLP_USERDATA stays the application's): made at WM_NCCREATE,
// deleted at WM_NCDESTROY.
template <class S> S* stateOf(HWND hwnd) { return (S*)GetWindowLongPtrA(hwnd, 0); }
template <class S>
LRESULT withState(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                  LRESULT (*handler)(HWND, S&, UINT, WPARAM, LPARAM))
{
    if (message == WM_NCCREATE && stateOf<S>(hwnd) == nullptr) SetWindowLongPtrA(hwnd, 0, (LONG_PTR) new S());
    S* s = stateOf<S>(hwnd);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, 0, 0);
        delete s;
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    if (s == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
    return handler(hwnd, *s, message, wParam, lParam);
}

// Procedures of the built-in classes.
LRESULT CALLBACK staticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK buttonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK editProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK comboProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK comboListProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK scrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK tabProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK statusBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK dialogProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK messageBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK fileDialogProc(HWND, UINT, WPARAM, LPARAM);

} // namespace qvlctl
