// Dialogs: the dialog class, the dialog keys (Tab order, radio groups,
// Return and Escape) and the button helpers by id.
#include "controls.h"

namespace qvlctl {

namespace {

// Tab stops and radio moves skip windows that are hidden or disabled.
bool usable(HWND hwnd) { return IsWindowVisible(hwnd) && IsWindowEnabled(hwnd); }

// Descendants of dialog in creation order, containers entered.
void flatten(HWND parent, std::vector<HWND>& out)
{
    for (HWND c : childrenInOrder(parent)) {
        out.push_back(c);
        // A child without WS_TABSTOP that has children is treated as a container: its descendants
        // follow it directly, depth first. The children of a tab-stop child are not listed.
        if (!(styleOf(c) & WS_TABSTOP) && GetWindow(c, GW_CHILD)) flatten(c, out);
    }
}

UINT dialogCode(HWND hwnd, const MSG* msg)
{
    // A null window gives 0. A null msg sends WM_GETDLGCODE with wParam 0 and a null message
    // pointer.
    return hwnd ? (UINT)SendMessageA(hwnd, WM_GETDLGCODE, msg ? msg->wParam : 0, (LPARAM)msg) : 0;
}

// The default push button among the dialog's descendants, or null.
HWND defaultButton(HWND dialog)
{
    std::vector<HWND> all;
    flatten(dialog, all);
    for (HWND c : all)
        if (dialogCode(c, nullptr) & DLGC_DEFPUSHBUTTON) return c;
    return nullptr;
}

void command(HWND dialog, int id, HWND control)
{
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)control);
}

void pressReturn(HWND dialog, HWND focus)
{
    // A focused ordinary push button takes Return; otherwise the first default push button in
    // flatten order does. A disabled target swallows the key, and with no target IDOK is sent with
    // a null control.
    HWND target = focus && (dialogCode(focus, nullptr) & DLGC_UNDEFPUSHBUTTON) ? focus : defaultButton(dialog);
    if (target && !IsWindowEnabled(target)) return;
    command(dialog, target ? GetDlgCtrlID(target) : IDOK, target);
}

void moveInGroup(HWND focus, bool back)
{
    std::vector<HWND> group = groupOf(focus);
    size_t i = 0;
    while (i < group.size() && group[i] != focus) ++i;
    for (size_t step = 1; step < group.size(); ++step) {
        // Walks the group from the focused control in either direction, wrapping. In a group of 4
        // with focus at index 1, going back tries 0, 3 and 2. An automatic radio button is clicked
        // on arrival, so it checks, clears the others and notifies.
        HWND const at = group[(i + (back ? group.size() - step : step)) % group.size()];
        if (!usable(at)) continue;
        SetFocus(at);
        if ((styleOf(at) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageA(at, BM_CLICK, 0, 0);
        return;
    }
}

void tabTo(HWND dialog, HWND focus, bool back)
{
    HWND next = GetNextDlgTabItem(dialog, focus, back ? TRUE : FALSE);
    if (next == nullptr) return;
    SetFocus(next);
    // A control that reports DLGC_HASSETSEL gets all its text selected when Tab reaches it.
    if (dialogCode(next, nullptr) & DLGC_HASSETSEL) SendMessageA(next, EM_SETSEL, 0, -1);
}

void dispatch(const MSG* msg)
{
    TranslateMessage(msg);
    DispatchMessageA(msg);
}

// A key going down in the dialog: TRUE when the dialog took it.
bool dialogKey(HWND dialog, const MSG* msg)
{
    HWND const focus = msg->hwnd;
    UINT const code = dialogCode(focus, msg);
    // A control that wants all keys gets them before any dialog key is considered.
    if (code & DLGC_WANTALLKEYS) return false;
    switch (msg->wParam) {
    case VK_TAB:
        if (code & DLGC_WANTTAB) return false;
        tabTo(dialog, focus, GetKeyState(VK_SHIFT) < 0);
        return true;
    case VK_RETURN:
        pressReturn(dialog, focus);
        return true;
    case VK_ESCAPE:
        command(dialog, IDCANCEL, GetDlgItem(dialog, IDCANCEL));
        return true;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        // The arrow keys only move focus among radio buttons, and not when the control asks for
        // them.
        if ((code & DLGC_WANTARROWS) || !(code & DLGC_RADIOBUTTON)) return false;
        moveInGroup(focus, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
        return true;
    default:
        return false;
    }
}

} // namespace

LRESULT CALLBACK dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Focus given to the dialog itself passes to its first tab stop.
    if (message == WM_SETFOCUS) {
        HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
        if (first) SetFocus(first);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

} // namespace qvlctl

using namespace qvlctl;

QVL_PLAT_API HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    if (!IsWindow(dialog)) return nullptr;
    std::vector<HWND> all;
    flatten(dialog, all);
    std::vector<HWND> stops;
    for (HWND c : all)
        if ((styleOf(c) & WS_TABSTOP) && usable(c)) stops.push_back(c);
    if (stops.empty()) return nullptr;
    size_t i = 0;
    while (i < stops.size() && stops[i] != control) ++i;
    // A control that is not a stop, including null, gives the first stop, or the last when going
    // back. Otherwise the next stop wraps: with 3 stops, going back from the first gives the
    // third.
    if (i == stops.size()) return previous ? stops.back() : stops.front();
    return stops[(i + (previous ? stops.size() - 1 : 1)) % stops.size()];
}

QVL_PLAT_API BOOL IsDialogMessageA(HWND dialog, LPMSG msg)
{
    if (msg == nullptr || !IsWindow(dialog) || msg->hwnd == nullptr) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    // Only WM_KEYDOWN is checked for dialog keys, so the Space key-up still reaches a button.
    // Every other message is translated and dispatched here, so any message for the dialog or its
    // descendants returns TRUE.
    if (msg->message == WM_KEYDOWN && dialogKey(dialog, msg)) return TRUE;
    dispatch(msg);
    return TRUE;
}

QVL_PLAT_API BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) return FALSE;
    // BM_SETCHECK sends no notification, so the parent gets no BN_CLICKED.
    SendMessageA(item, BM_SETCHECK, check, 0);
    return TRUE;
}

QVL_PLAT_API UINT IsDlgButtonChecked(HWND dialog, int id)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? (UINT)SendMessageA(item, BM_GETCHECK, 0, 0) : 0;
}

QVL_PLAT_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    if (!IsWindow(dialog) || first > last || check < first || check > last) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Every id from first to last is set, and only check is checked. Ids with no control are
    // skipped because CheckDlgButton returns FALSE for them.
    for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}
