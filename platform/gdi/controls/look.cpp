// The controls' look (grey system colours, our glyphs) and shared helpers.
#include "controls.h"
#include "gdi/user/input.h"

namespace qvlctl {

void fill(HDC dc, RECT r, int colour)
{
    // Paints r with a system colour: the brush handle is the colour index plus one, which FillRect
    // takes as that system colour. A rectangle with zero or negative width or height paints
    // nothing.
    if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, (HBRUSH)(INT_PTR)(colour + 1));
}

namespace {

// Draws a one-pixel frame just inside r: the top row and left column in topLeft, then the bottom
// row and right column in bottomRight. Those are painted last, so they win the top-right and
// bottom-left corners. r then shrinks by one pixel on every side, so the next call nests inside
// this frame.
void edge(HDC dc, RECT& r, int topLeft, int bottomRight)
{
    fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, topLeft);
    fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, topLeft);
    fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    InflateRect(&r, -1, -1);
}

} // namespace

// Two nested frames, light at the top-left and dark at the bottom-right, give a raised look. r
// ends two pixels smaller on each side, ready for the face fill.
void raised(HDC dc, RECT& r)
{
    edge(dc, r, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
    edge(dc, r, COLOR_3DLIGHT, COLOR_BTNSHADOW);
}

void sunken(HDC dc, RECT& r)
{
    // Same two frames as raised with the shades swapped, dark at the top-left, so the area looks
    // pressed in.
    edge(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    edge(dc, r, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
}

namespace {

// A label's text as shown: "&" marks the next character as the mnemonic
// and is not drawn; "&&" shows one "&".
std::string withoutPrefixes(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '&' followed by another character is skipped and that next character is copied as is.
        // "&File" gives "File", and "A&&B" gives "A&B". A lone '&' at the very end is copied,
        // because nothing follows it.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

} // namespace

void drawText(HDC dc, RECT r, const std::string& text, UINT format, int colour)
{
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(colour));
    std::string const shown = withoutPrefixes(text);
    HGDIOBJ const old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    // DT_NOPREFIX because the prefixes were already removed. Without it DrawText would treat a '&'
    // left over from "&&" as a mnemonic and hide it.
    DrawTextA(dc, shown.c_str(), (int)shown.size(), &r, format | DT_NOPREFIX);
    // Puts back the caller's font so the DC comes back unchanged.
    SelectObject(dc, old);
}

int labelWidth(const std::string& text)
{
    std::string const shown = withoutPrefixes(text);
    // A memory DC is used only to measure with the default GUI font, the same font drawText paints
    // with.
    HDC dc = CreateCompatibleDC(nullptr);
    // When no DC can be made, the width falls back to kCharWidth per shown character.
    if (dc == nullptr) return (int)shown.size() * kCharWidth;
    HGDIOBJ const old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{0, 0};
    GetTextExtentPoint32A(dc, shown.c_str(), (int)shown.size(), &size);
    SelectObject(dc, old);
    DeleteDC(dc);
    return (int)size.cx;
}

void focusMark(HDC dc, RECT r) { FrameRect(dc, &r, (HBRUSH)(INT_PTR)(COLOR_WINDOWTEXT + 1)); }

std::string windowText(HWND hwnd)
{
    int const n = GetWindowTextLengthA(hwnd);
    // One extra byte for the terminator that GetWindowTextA writes. The string is then cut to the
    // count actually copied, so a failed or empty read gives "".
    std::string s((size_t)n + 1, '\0');
    int const got = GetWindowTextA(hwnd, s.data(), n + 1);
    s.resize((size_t)(got > 0 ? got : 0));
    return s;
}

DWORD styleOf(HWND hwnd) { return (DWORD)GetWindowLongA(hwnd, GWL_STYLE); }

void notifyParent(HWND control, UINT code)
{
    HWND parent = GetParent(control);
    // WM_COMMAND with the control's ID in the low word, the notification code in the high word and
    // the control's handle in lParam. A control with no parent notifies nobody.
    if (parent) SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), (LPARAM)control);
}

std::vector<HWND> childrenInOrder(HWND parent)
{
    std::vector<HWND> out;
    HWND first = GetWindow(parent, GW_CHILD);
    // Starts at the last window in z-order and steps to the previous one each time, so the list
    // runs opposite to the GW_CHILD / GW_HWNDNEXT walk. No children gives an empty list.
    for (HWND at = first ? GetWindow(first, GW_HWNDLAST) : nullptr; at; at = GetWindow(at, GW_HWNDPREV))
        out.push_back(at);
    return out;
}

std::vector<HWND> groupOf(HWND control)
{
    std::vector<HWND> const all = childrenInOrder(GetParent(control));
    size_t i = 0;
    while (i < all.size() && all[i] != control) ++i;
    // A control not found among its parent's children forms a group of one.
    if (i == all.size()) return {control};
    size_t first = i;
    while (first > 0 && !(styleOf(all[first]) & WS_GROUP)) --first;
    size_t last = i + 1;
    while (last < all.size() && !(styleOf(all[last]) & WS_GROUP)) ++last;
    // The group ends before the next WS_GROUP window. With children A(WS_GROUP), B, C(WS_GROUP),
    // D, B gives [A, B] and C gives [C, D].
    return std::vector<HWND>(all.begin() + (long)first, all.begin() + (long)last);
}

} // namespace qvlctl

namespace qvlui {

void paintCloseBox(HDC dc, const RECT& box)
{
    RECT inside = box;
    qvlctl::raised(dc, inside);
    qvlctl::fill(dc, inside, COLOR_BTNFACE);
    int const size = 7; // rows of the cross; each stroke is two pixels wide
    // The two strokes together cover size + 1 columns, from left to left + size + 1, so the extra
    // -1 centres that span on the box.
    int const left = (box.left + box.right) / 2 - size / 2 - 1;
    int const top = (box.top + box.bottom) / 2 - size / 2;
    for (int i = 0; i < size; ++i) {
        qvlctl::fill(dc, RECT{left + i, top + i, left + i + 2, top + i + 1}, COLOR_BTNTEXT);
        // Mirror stroke: row i runs from the right end leftwards, so the two diagonals cross in
        // the middle row.
        qvlctl::fill(dc, RECT{left + size - 1 - i, top + i, left + size + 1 - i, top + i + 1}, COLOR_BTNTEXT);
    }
}

} // namespace qvlui
