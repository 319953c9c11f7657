// The windowed message box: a popup of our controls (the text and the
// buttons of its type), owner disabled while it is up, a nested loop with
// the dialog keys (Return = the default button, Escape = Cancel when the
// box has one, OK for a box of OK alone). Shown for a scripted action, or
// for every unscripted box when real boxes are asked for.
#include <algorithm>

#include "modal.h"
#include "gdi/screen/desktop.h"
#include "gdi/user/user_testapi.h"
#include "platform_messagebox.h"

namespace qvlctl {

namespace {

constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 22;
constexpr int kGap = 10;

struct ButtonSet {
    int ids[3];
    const char* labels[3];
    int count;
};

ButtonSet buttonsOf(UINT type)
{
    switch (type & 0xFu) {
    case MB_OKCANCEL:
        return {{IDOK, IDCANCEL}, {"OK", "Cancel"}, 2};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, IDRETRY, IDIGNORE}, {"Abort", "Retry", "Ignore"}, 3};
    case MB_YESNOCANCEL:
        return {{IDYES, IDNO, IDCANCEL}, {"Yes", "No", "Cancel"}, 3};
    case MB_YESNO:
        return {{IDYES, IDNO}, {"Yes", "No"}, 2};
    case MB_RETRYCANCEL:
        return {{IDRETRY, IDCANCEL}, {"Retry", "Cancel"}, 2};
    default:
        return {{IDOK}, {"OK"}, 1};
    }
}

// The answer Escape and the close box give: Cancel when the box has it, OK
// for a box of OK alone, else none (0).
int escapeAnswer(const ButtonSet& b)
{
    for (int i = 0; i < b.count; ++i)
        if (b.ids[i] == IDCANCEL) return IDCANCEL;
    return b.count == 1 ? IDOK : 0;
}

struct Box {
    ButtonSet buttons{};
    int answer = 0;
};

LRESULT boxMessage(HWND hwnd, Box& b, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: {
        int const id = LOWORD(wParam);
        bool const known =
            std::find(b.buttons.ids, b.buttons.ids + b.buttons.count, id) != b.buttons.ids + b.buttons.count;
        if (known) b.answer = id;
        if (id == IDCANCEL && !known) b.answer = escapeAnswer(b.buttons);
        return 0;
    }
    case WM_CLOSE:
        b.answer = escapeAnswer(b.buttons);
        return 0;
    default:
        return dialogProc(hwnd, message, wParam, lParam);
    }
}

SIZE textSize(const std::string& text)
{
    int lines = 1;
    int widest = 0;
    int run = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
            run = 0;
        } else if (c != '\r') {
            widest = std::max(widest, ++run);
        }
    }
    return SIZE{widest * kCharWidth, lines * kCharHeight};
}

HWND makeBox(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    ButtonSet const b = buttonsOf(type);
    SIZE const t = textSize(text);
    int const row = b.count * kButtonWidth + (b.count - 1) * kGap;
    int const cx = std::max<int>(t.cx, row) + 2 * kGap;
    int const cy = t.cy + kButtonHeight + 3 * kGap;
    RECT r{0, 0, cx, cy};
    DWORD const style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    AdjustWindowRectEx(&r, style, FALSE, 0);
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    int const w = r.right - r.left;
    int const h = r.bottom - r.top;
    HWND box = CreateWindowExA(0, WC_MESSAGEBOXA, caption.c_str(), style, (d.width - w) / 2, (d.height - h) / 2, w, h,
                               owner, nullptr, nullptr, nullptr);
    if (box == nullptr) return nullptr;
    stateOf<Box>(box)->buttons = b;
    CreateWindowExA(0, WC_STATICA, text.c_str(), WS_CHILD | WS_VISIBLE, kGap, kGap, t.cx, t.cy, box,
                    (HMENU)(LONG_PTR)0xFFFF, nullptr, nullptr);
    int const chosen = (int)((type >> 8) & 0xFu);
    int x = (cx - row) / 2;
    for (int i = 0; i < b.count; ++i, x += kButtonWidth + kGap) {
        DWORD const kind = i == (chosen < b.count ? chosen : 0) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        CreateWindowExA(0, WC_BUTTONA, b.labels[i], WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, x, 2 * kGap + t.cy,
                        kButtonWidth, kButtonHeight, box, (HMENU)(LONG_PTR)b.ids[i], nullptr, nullptr);
    }
    return box;
}

BOOL windowedBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, int* answer)
{
    ModalAction action;
    if (!takeModalAction(ModalKind::MessageBox, action)) return FALSE;
    HWND const top = topLevelOf(owner);
    HWND box = makeBox(top, text ? text : "", caption ? caption : "Error", type);
    if (box == nullptr) return FALSE;
    ButtonSet const buttons = buttonsOf(type);
    int const chosen = (int)((type >> 8) & 0xFu);
    HWND const defaultButton = GetDlgItem(box, buttons.ids[chosen < buttons.count ? chosen : 0]);
    Box* state = stateOf<Box>(box);
    int result = 0;
    runModal(box, top, defaultButton, action, [&] { return (result = state->answer) != 0; });
    *answer = result != 0 ? result : escapeAnswer(buttons);
    return *answer != 0;
}

// Installed with the library: MessageBoxA takes the windowed road here.
struct Installer {
    Installer() { QvlMessageBoxSetWindowed(windowedBox); }
} const g_installer;

} // namespace

LRESULT CALLBACK messageBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return withState<Box>(hwnd, message, wParam, lParam, boxMessage);
}

} // namespace qvlctl

QVL_PLAT_API void QvlUiScriptBoxAction(void (*action)(HWND box, void* context), void* context)
{
    if (action) qvlctl::queueModalAction(qvlctl::ModalKind::MessageBox, qvlctl::ModalAction{action, context});
}
