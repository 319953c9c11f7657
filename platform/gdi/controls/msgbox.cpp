// The windowed message box: a popup of our controls (the text, wrapped so
// the box fits the screen, and the buttons of its type), centred on the
// desktop, owner disabled while it is up, a nested loop with the dialog
// keys (Return = the default button, Escape = Cancel when the box has one,
// OK for a box of OK alone). Shown for a scripted action, or for every
// unscripted box when real boxes are asked for.
#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "modal.h"
#include "gdi/screen/desktop.h"
#include "gdi/user/user_testapi.h"
#include "platform_messagebox.h"

namespace qvlctl {

namespace {

constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 22;
constexpr int kGap = 10;
constexpr int kLabelInset = 1; // the static paints its text this far in from either side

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

constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

// How much text the box holds on this desktop, in character cells: lines
// of about 5/8 of the desktop's width (never more than leaves the frame
// and the margins on screen), as many as fit above the buttons.
struct TextLimits {
    size_t columns;
    size_t rows;
};

TextLimits textLimits()
{
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, kBoxStyle, FALSE, 0);
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    int const width = std::min(d.width * 5 / 8, d.width - (frame.right - frame.left) - 2 * kGap);
    int const height = d.height - (frame.bottom - frame.top) - kButtonHeight - 3 * kGap;
    return {(size_t)std::max(width / kCharWidth, 1), (size_t)std::max(height / kCharHeight, 1)};
}

// Breaks one line into lines of at most `columns` characters at spaces (the
// spaces at a break are dropped); a word longer than that is broken where
// it reaches the width. Stops once `lines` holds `rows` lines.
void wrapLine(std::string_view line, TextLimits limits, std::vector<std::string>& lines)
{
    while (line.size() > limits.columns && lines.size() < limits.rows) {
        size_t const space = line.rfind(' ', limits.columns);
        size_t const last = space == std::string_view::npos ? space : line.find_last_not_of(' ', space);
        if (last == std::string_view::npos) {
            lines.emplace_back(line.substr(0, limits.columns));
            line.remove_prefix(limits.columns);
            continue;
        }
        lines.emplace_back(line.substr(0, last + 1));
        size_t const next = line.find_first_not_of(' ', space);
        if (next == std::string_view::npos) return;
        line.remove_prefix(next);
    }
    lines.emplace_back(line);
}

// The text as the box shows it: '\r' ignored, each line wrapped to the
// limits, cut to the rows that fit.
std::vector<std::string> wrapText(const std::string& text, TextLimits limits)
{
    std::string clean;
    std::remove_copy(text.begin(), text.end(), std::back_inserter(clean), '\r');
    std::vector<std::string> lines;
    std::string_view rest = clean;
    for (;;) {
        size_t const end = rest.find('\n');
        wrapLine(rest.substr(0, end), limits, lines);
        if (end == std::string_view::npos || lines.size() >= limits.rows) break;
        rest.remove_prefix(end + 1);
    }
    lines.resize(std::min(lines.size(), limits.rows));
    return lines;
}

// The wrapped text, one '\n' between lines, and the cells it takes.
struct ShownText {
    std::string text;
    SIZE size;
};

ShownText shownText(const std::string& text)
{
    std::vector<std::string> const lines = wrapText(text, textLimits());
    ShownText shown{"", SIZE{0, (LONG)lines.size() * kCharHeight}};
    for (const std::string& line : lines) {
        if (&line != &lines.front()) shown.text += '\n';
        shown.text += line;
        shown.size.cx = std::max<LONG>(shown.size.cx, (LONG)line.size() * kCharWidth);
    }
    return shown;
}

// The window rectangle of a box of this client size, centred on the
// desktop, its top-left corner kept on screen.
RECT centred(int cx, int cy)
{
    RECT r{0, 0, cx, cy};
    AdjustWindowRectEx(&r, kBoxStyle, FALSE, 0);
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    int const w = r.right - r.left;
    int const h = r.bottom - r.top;
    int const x = std::max((d.width - w) / 2, 0);
    int const y = std::max((d.height - h) / 2, 0);
    return RECT{x, y, x + w, y + h};
}

HWND makeBox(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    ButtonSet const b = buttonsOf(type);
    ShownText const shown = shownText(text);
    SIZE const t = shown.size;
    int const row = b.count * kButtonWidth + (b.count - 1) * kGap;
    int const cx = std::max<int>(t.cx, row) + 2 * kGap;
    int const cy = t.cy + kButtonHeight + 3 * kGap;
    RECT const r = centred(cx, cy);
    HWND box = CreateWindowExA(0, WC_MESSAGEBOXA, caption.c_str(), kBoxStyle, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, owner, nullptr, nullptr, nullptr);
    if (box == nullptr) return nullptr;
    stateOf<Box>(box)->buttons = b;
    CreateWindowExA(0, WC_STATICA, shown.text.c_str(), WS_CHILD | WS_VISIBLE, kGap, kGap, t.cx + 2 * kLabelInset, t.cy,
                    box, (HMENU)(LONG_PTR)0xFFFF, nullptr, nullptr);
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
