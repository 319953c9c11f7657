// Buttons: push and default push, check boxes (two and three states, plain
// or automatic), radio buttons (automatic ones clear the rest of their
// group: from the group's first button, marked WS_GROUP, to the next
// WS_GROUP), group boxes. A click is the button pressed and released
// inside, Space, or BM_CLICK; each notifies BN_CLICKED. BM_SETCHECK never
// notifies.
#include "controls.h"

namespace qvlctl {

namespace {

// Per-window state made by withState. check holds BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
// While the mouse is held, tracking stays true but pressed follows the pointer, so a release
// outside the button does not click.
struct Button {
    UINT check = BST_UNCHECKED;
    bool pressed = false;  // shown pressed
    bool tracking = false; // the mouse went down on it
    bool focused = false;
};

// The kind is read from the style on every use, so BM_SETSTYLE changes both behaviour and look at
// once.
UINT kindOf(HWND hwnd) { return styleOf(hwnd) & BS_TYPEMASK; }

bool isRadio(UINT kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }

bool isCheck(UINT kind)
{
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}

void redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// Unchecks the other automatic radio buttons of hwnd's group.
void clearGroup(HWND hwnd)
{
    // Each button keeps its state in its own window, so the others are reached through
    // BM_SETCHECK, which never notifies; only the clicked button reports BN_CLICKED. Plain
    // BS_RADIOBUTTON members are left as they are.
    for (HWND at : groupOf(hwnd))
        if (at != hwnd && (styleOf(at) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessageA(at, BM_SETCHECK, BST_UNCHECKED, 0);
}

// Every click takes this path: a mouse release inside, a Space release, or BM_CLICK. Automatic
// kinds advance their check before the parent gets BN_CLICKED. Plain check boxes and radio buttons
// keep their state, which the parent then sets.
void clicked(HWND hwnd, Button& b)
{
    switch (kindOf(hwnd)) {
    case BS_AUTOCHECKBOX:
        b.check = b.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        break;
    case BS_AUTO3STATE:
        // Cycles 0, 1, 2: unchecked, then checked, then indeterminate, then unchecked again.
        b.check = (b.check + 1) % 3;
        break;
    case BS_AUTORADIOBUTTON:
        b.check = BST_CHECKED;
        clearGroup(hwnd);
        break;
    default:
        break;
    }
    redraw(hwnd);
    notifyParent(hwnd, BN_CLICKED);
}

// r shrinks as it goes. The default button's outer frame takes one pixel, the raised or sunken
// edge takes its own, and the focus mark sits two pixels inside what remains. A pressed face moves
// its label one pixel right and down.
void paintPush(HWND hwnd, const Button& b, HDC dc, RECT r, int textColour)
{
    if (kindOf(hwnd) == BS_DEFPUSHBUTTON) {
        FrameRect(dc, &r, (HBRUSH)(INT_PTR)(COLOR_WINDOWFRAME + 1));
        InflateRect(&r, -1, -1);
    }
    if (b.pressed)
        sunken(dc, r);
    else
        raised(dc, r);
    fill(dc, r, COLOR_BTNFACE);
    RECT text = r;
    if (b.pressed) OffsetRect(&text, 1, 1);
    drawText(dc, text, windowText(hwnd), DT_CENTER | DT_VCENTER | DT_SINGLELINE, textColour);
    if (b.focused) {
        InflateRect(&r, -2, -2);
        focusMark(dc, r);
    }
}

// Spans of a disc of diameter 12 by row (half widths from the centre line),
// and of the ring drawn around it.
constexpr int kDiscHalf[12] = {2, 4, 5, 5, 6, 6, 6, 6, 5, 5, 4, 2};
constexpr int kDotHalf[4] = {1, 2, 2, 1};

// Fills from cx - half to cx + half - 1 on row y, so a half width of 2 gives 4 pixels; colour is a
// COLOR_x index.
void hspan(HDC dc, int cx, int y, int half, int colour) { fill(dc, RECT{cx - half, y, cx + half, y + 1}, colour); }

// A radio button's circle: a ring (dark above and to the left, light below),
// white inside, a dot when selected.
void radioMark(HDC dc, int left, int top, bool pressed, UINT check)
{
    // Each of the three passes narrows every row by one pixel a side: the outer ring covers rows 0
    // to 11, the inner ring rows 1 to 10 and the inside rows 2 to 9. The upper six rows of each
    // ring take the dark colour and the lower rows the light one; the inside is face-coloured
    // while pressed. Checked and indeterminate both show the dot.
    int const cx = left + 6;
    for (int y = 0; y < 12; ++y) hspan(dc, cx, top + y, kDiscHalf[y], y < 6 ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    for (int y = 1; y < 11; ++y) hspan(dc, cx, top + y, kDiscHalf[y] - 1, y < 6 ? COLOR_3DDKSHADOW : COLOR_3DLIGHT);
    for (int y = 2; y < 10; ++y) hspan(dc, cx, top + y, kDiscHalf[y] - 2, pressed ? COLOR_BTNFACE : COLOR_WINDOW);
    if (check == BST_UNCHECKED) return;
    for (int y = 0; y < 4; ++y) hspan(dc, cx, top + 4 + y, kDotHalf[y], COLOR_WINDOWTEXT);
}

// A check box's tick, 7 pixels square: columns of three pixels falling to
// the third column, then rising to the top right.
constexpr int kTickTop[7] = {2, 3, 4, 3, 2, 1, 0};

// Each column x is three pixels high and starts kTickTop[x] down, so column 2 covers rows 4 to 6
// and column 6 covers rows 0 to 2.
void tick(HDC dc, int left, int top, int colour)
{
    for (int x = 0; x < 7; ++x)
        fill(dc, RECT{left + x, top + kTickTop[x], left + x + 1, top + kTickTop[x] + 3}, colour);
}

void paintCheck(HWND hwnd, const Button& b, HDC dc, RECT r, int textColour)
{
    fill(dc, r, COLOR_BTNFACE);
    // Centres the 13-pixel mark; a client area 20 pixels high gives top 3.
    int const top = (r.bottom - r.top - 13) / 2;
    if (isRadio(kindOf(hwnd))) {
        radioMark(dc, r.left, top, b.pressed, b.check);
    } else {
        RECT box{r.left, top, r.left + 13, top + 13};
        // sunken shrinks box to its inside, so the fill stays inside the frame and the tick starts
        // one pixel further in. An indeterminate check box shows the tick in grey.
        sunken(dc, box);
        fill(dc, box, b.pressed ? COLOR_BTNFACE : COLOR_WINDOW);
        if (b.check != BST_UNCHECKED)
            tick(dc, box.left + 1, box.top + 1, b.check == BST_CHECKED ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    }
    // The label starts 17 pixels in, past the 13-pixel mark. The focus frame runs from one pixel
    // left of the label to the right edge, and from one pixel above the mark to one pixel below
    // it.
    RECT text{r.left + 17, r.top, r.right, r.bottom};
    drawText(dc, text, windowText(hwnd), DT_LEFT | DT_VCENTER | DT_SINGLELINE, textColour);
    if (b.focused) focusMark(dc, RECT{text.left - 1, top - 1, r.right, top + 14});
}

void paintGroup(HWND hwnd, HDC dc, RECT r, int textColour)
{
    fill(dc, r, COLOR_BTNFACE);
    // The frame starts half a text row down, so the label at the top sits across its upper edge.
    RECT frame{r.left, r.top + kCharHeight / 2, r.right, r.bottom};
    FrameRect(dc, &frame, (HBRUSH)(INT_PTR)(COLOR_BTNSHADOW + 1));
    std::string const text = windowText(hwnd);
    if (text.empty()) return;
    // The face fill clears the frame behind the label, leaving two pixels on each side of the
    // width measured by labelWidth.
    RECT label{r.left + 6, r.top, r.left + 10 + labelWidth(text), r.top + kCharHeight};
    fill(dc, label, COLOR_BTNFACE);
    label.left += 2;
    drawText(dc, label, text, DT_LEFT | DT_SINGLELINE, textColour);
}

void paintButton(HWND hwnd, const Button& b, HDC dc, RECT r)
{
    int const textColour = IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
    UINT const kind = kindOf(hwnd);
    if (kind == BS_GROUPBOX)
        paintGroup(hwnd, dc, r, textColour);
    else if (isCheck(kind) || isRadio(kind))
        paintCheck(hwnd, b, dc, r, textColour);
    else
        paintPush(hwnd, b, dc, r, textColour);
}

// The dialog keys read these bits. DLGC_DEFPUSHBUTTON marks the button that Return presses,
// DLGC_UNDEFPUSHBUTTON lets a focused push button take Return, and DLGC_RADIOBUTTON lets the arrow
// keys move through the group.
UINT dialogCode(UINT kind)
{
    if (kind == BS_GROUPBOX) return DLGC_STATIC;
    if (isRadio(kind)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
    if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    return DLGC_BUTTON;
}

LRESULT mouse(HWND hwnd, Button& b, UINT message, LPARAM lParam)
{
    RECT client;
    GetClientRect(hwnd, &client);
    bool const inside = PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE;
    if (message == WM_LBUTTONDOWN) {
        // A group box takes neither focus nor capture here and is not repainted.
        if (kindOf(hwnd) == BS_GROUPBOX) return 0;
        SetFocus(hwnd);
        // Capture keeps the move and release messages coming after the pointer leaves the client
        // area, which is how inside can be false.
        SetCapture(hwnd);
        b.tracking = b.pressed = true;
    } else if (b.tracking && message == WM_MOUSEMOVE) {
        b.pressed = inside;
    } else if (b.tracking && message == WM_LBUTTONUP) {
        ReleaseCapture();
        b.tracking = b.pressed = false;
        if (inside) clicked(hwnd, b);
    }
    redraw(hwnd);
    return 0;
}

LRESULT buttonMessage(HWND hwnd, Button& b, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case BM_GETCHECK:
        return b.check;
    case BM_SETCHECK:
        // Values above BST_INDETERMINATE become unchecked, so 5 gives 0. The group is not cleared
        // and the parent is not notified.
        b.check = wParam > BST_INDETERMINATE ? BST_UNCHECKED : (UINT)wParam;
        redraw(hwnd);
        return 0;
    case BM_GETSTATE:
        // The check value fills the low bits, and BST_PUSHED and BST_FOCUS are added to it.
        return b.check | (b.pressed ? BST_PUSHED : 0) | (b.focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
        b.pressed = wParam != 0;
        redraw(hwnd);
        return 0;
    case BM_SETSTYLE:
        // Only the BS_TYPEMASK bits are replaced and the other style bits stay. A nonzero lParam
        // asks for a repaint.
        SetWindowLongA(hwnd, GWL_STYLE, (LONG)((styleOf(hwnd) & ~BS_TYPEMASK) | ((DWORD)wParam & BS_TYPEMASK)));
        if (lParam) redraw(hwnd);
        return 0;
    case BM_CLICK:
        if (IsWindowEnabled(hwnd) && kindOf(hwnd) != BS_GROUPBOX) clicked(hwnd, b);
        return 0;
    case WM_GETDLGCODE:
        return dialogCode(kindOf(hwnd));
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        return mouse(hwnd, b, message, lParam);
    case WM_KEYDOWN:
        if (wParam == VK_SPACE) b.pressed = true, redraw(hwnd);
        return 0;
    case WM_KEYUP:
        // The click waits for Space to be released and happens only if the button is still
        // pressed. Losing focus in between clears pressed and cancels it.
        if (wParam == VK_SPACE && b.pressed) b.pressed = false, clicked(hwnd, b);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        b.focused = message == WM_SETFOCUS;
        if (!b.focused) b.pressed = false;
        redraw(hwnd);
        return 0;
    case WM_PAINT:
        paintWith(hwnd, [&](HDC dc, RECT r) { paintButton(hwnd, b, dc, r); });
        return 0;
    case WM_SETTEXT:
    case WM_ENABLE: {
        // The default procedure stores the new text or enabled state first, so the repaint shows
        // the new value.
        LRESULT const r = DefWindowProcA(hwnd, message, wParam, lParam);
        redraw(hwnd);
        return r;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace

LRESULT CALLBACK buttonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return withState<Button>(hwnd, message, wParam, lParam, buttonMessage);
}

} // namespace qvlctl
