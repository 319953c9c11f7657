// Edits, single and multi-line: typing, Backspace, Delete, arrows, Home,
// End, a click placing the caret and a drag selecting; Return inserts CR LF
// in a multi-line edit with ES_WANTRETURN. Every change by the user
// notifies EN_CHANGE; programmatic changes do not, except WM_SETTEXT on a
// single-line edit, as documented. Multi-line edits keep CR LF line
// breaks and do not wrap; the caret is the selection's end.
#include <algorithm>
#include <cstring>

#include "controls.h"
#include "edit_text.h"

namespace qvlctl {

namespace {

// Blank pixels between the border and the text; paintLine starts text at this x, and indexAt
// subtracts it when it maps a click.
constexpr int kMargin = 2;

// Per-window state that withState hands to editMessage. The model owns the text and the selection;
// the other fields hold only scrolling, focus and drag state.
struct Edit {
    EditText model;
    int firstLine = 0;   // first line shown (multi-line)
    int firstColumn = 0; // first column shown
    bool focused = false;
    bool selecting = false; // a drag is selecting
};

bool multiline(HWND hwnd) { return (styleOf(hwnd) & ES_MULTILINE) != 0; }
bool readOnly(HWND hwnd) { return (styleOf(hwnd) & ES_READONLY) != 0; }

// The window text mirrors the model, so the text is readable from any
// thread without a send.
void mirror(HWND hwnd, const Edit& e) { DefWindowProcA(hwnd, WM_SETTEXT, 0, (LPARAM)e.model.text.c_str()); }

// Counts the whole characters that fit between the side margins, at least 1, so showCaret always
// keeps some column in view, even in a zero-width window.
int visibleColumns(HWND hwnd)
{
    RECT r;
    GetClientRect(hwnd, &r);
    return std::max((int)(r.right - 2 * kMargin) / kCharWidth, 1);
}

// Counts the whole text lines that fit below the top margin, at least 1, for the same reason as
// visibleColumns.
int visibleLines(HWND hwnd)
{
    RECT r;
    GetClientRect(hwnd, &r);
    return std::max((int)(r.bottom - kMargin) / kCharHeight, 1);
}

// Scrolls so the caret shows.
void showCaret(HWND hwnd, Edit& e)
{
    int const line = e.model.lineOf(e.model.caret);
    int const column = e.model.caret - e.model.lineStart(line);
    int const lines = visibleLines(hwnd);
    int const columns = visibleColumns(hwnd);
    if (line < e.firstLine) e.firstLine = line;
    if (line >= e.firstLine + lines) e.firstLine = line - lines + 1;
    if (column < e.firstColumn) e.firstColumn = column;
    if (column >= e.firstColumn + columns) e.firstColumn = column - columns + 1;
    // A single-line edit never scrolls vertically, so any firstLine set above is dropped;
    // horizontal scrolling still applies.
    if (!multiline(hwnd)) e.firstLine = 0;
}

// The single path for text changes. The window text is mirrored and the view scrolled before
// EN_CHANGE goes out, so a parent reacting to it finds both up to date.
void changed(HWND hwnd, Edit& e, bool notify)
{
    mirror(hwnd, e);
    showCaret(hwnd, e);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (notify) notifyParent(hwnd, EN_CHANGE);
}

// Used for caret or selection moves, which leave the text alone, so there is no mirror and no
// notification, only scrolling and a repaint.
void moved(HWND hwnd, Edit& e)
{
    showCaret(hwnd, e);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// User input ------------------------------------------------------------------

bool accepts(HWND hwnd, char c)
{
    // ES_NUMBER admits digits only; otherwise only printable ASCII passes, so tabs and other
    // control characters sent as WM_CHAR are dropped.
    if (styleOf(hwnd) & ES_NUMBER) return c >= '0' && c <= '9';
    return c >= 0x20 && c <= 0x7E;
}

void typed(HWND hwnd, Edit& e, char c)
{
    // A read-only edit ignores every typed character, Backspace included.
    if (readOnly(hwnd)) return;
    bool change = false;
    if (c == '\b') {
        change = e.model.erase(false);
    } else if (c == '\r') {
        // Return inserts a line break only in a multi-line ES_WANTRETURN edit; everywhere else it
        // is ignored here.
        if (multiline(hwnd) && (styleOf(hwnd) & ES_WANTRETURN)) change = e.model.replaceSelection("\r\n");
    } else if (accepts(hwnd, c)) {
        change = e.model.replaceSelection(std::string(1, c));
        // replaceSelection fails only when the limit leaves no room and there is no selection to
        // remove, which is the case EN_MAXTEXT reports.
        if (!change) notifyParent(hwnd, EN_MAXTEXT);
    }
    if (change) changed(hwnd, e, true);
}

void keyDown(HWND hwnd, Edit& e, WPARAM vk)
{
    // The key state is negative while Shift is held, and then a move extends the selection instead
    // of collapsing it.
    bool const extend = GetKeyState(VK_SHIFT) < 0;
    EditText& m = e.model;
    switch (vk) {
    case VK_LEFT:
        // Without Shift, Left on a selection collapses it to its start instead of moving one
        // further, so selection 3..7 puts the caret at 3. Right does the same with the end.
        m.moveTo(!extend && m.selStart() != m.selEnd() ? m.selStart() : m.left(), extend);
        break;
    case VK_RIGHT:
        m.moveTo(!extend && m.selStart() != m.selEnd() ? m.selEnd() : m.right(), extend);
        break;
    case VK_UP:
    case VK_DOWN:
        // Single-line edits ignore Up and Down and skip the repaint.
        if (!multiline(hwnd)) return;
        m.moveTo(m.vertical(vk == VK_UP ? -1 : 1), extend);
        break;
    case VK_HOME:
        m.moveTo(m.home(), extend);
        break;
    case VK_END:
        m.moveTo(m.end(), extend);
        break;
    case VK_DELETE:
        // Delete returns at once, because changed already scrolls and repaints.
        if (!readOnly(hwnd) && m.erase(true)) changed(hwnd, e, true);
        return;
    case 'A': // Ctrl+A selects the whole text
        // A plain A arrives as a character through WM_CHAR; only with Ctrl held does it select
        // all, leaving the anchor at 0 and the caret at the end.
        if (GetKeyState(VK_CONTROL) >= 0) return;
        m.moveTo(0, false);
        m.moveTo((int)m.text.size(), true);
        break;
    default:
        return;
    }
    moved(hwnd, e);
}

int indexAt(HWND hwnd, const Edit& e, LPARAM lParam)
{
    int const x = GET_X_LPARAM(lParam);
    int const y = GET_Y_LPARAM(lParam);
    // The y - 1 undoes the 1-pixel top offset that paintEdit uses for multi-line text. The line is
    // clamped, so a click below the last line lands on it.
    int const line = multiline(hwnd) ? std::clamp(e.firstLine + (y - 1) / kCharHeight, 0, e.model.lineCount() - 1) : 0;
    // Adding half a character width rounds to the nearest character boundary, so a click on a
    // character's right half puts the caret after it. The column is then capped to the line's
    // length.
    int const column = std::max(e.firstColumn + (x - kMargin + kCharWidth / 2) / kCharWidth, 0);
    return e.model.lineStart(line) + std::min(column, e.model.lineLength(line));
}

LRESULT mouse(HWND hwnd, Edit& e, UINT message, LPARAM lParam)
{
    if (message == WM_LBUTTONDOWN) {
        SetFocus(hwnd);
        // Capture keeps WM_MOUSEMOVE and WM_LBUTTONUP arriving while a drag leaves the window, so
        // the selection follows the pointer and selecting is reset on release.
        SetCapture(hwnd);
        e.selecting = true;
        // A Shift-click extends from the existing anchor; a plain click collapses the selection at
        // the click.
        e.model.moveTo(indexAt(hwnd, e, lParam), GetKeyState(VK_SHIFT) < 0);
    } else if (e.selecting && message == WM_MOUSEMOVE) {
        e.model.moveTo(indexAt(hwnd, e, lParam), true);
    } else if (e.selecting && message == WM_LBUTTONUP) {
        e.model.moveTo(indexAt(hwnd, e, lParam), true);
        e.selecting = false;
        ReleaseCapture();
    } else {
        // Moves without a drag and stray button-ups change nothing and cause no repaint.
        return 0;
    }
    moved(hwnd, e);
    return 0;
}

// Painting ------------------------------------------------------------------------

void paintLine(HWND hwnd, const Edit& e, HDC dc, int line, int y, int colour)
{
    const EditText& m = e.model;
    int const start = m.lineStart(line);
    int const length = m.lineLength(line);
    int x = kMargin;
    if (!multiline(hwnd)) {
        int const width = length * kCharWidth;
        RECT r;
        GetClientRect(hwnd, &r);
        // Alignment applies to single-line edits only. The kMargin floor makes text wider than the
        // window start at the left margin, as if it were left-aligned.
        if (styleOf(hwnd) & ES_CENTER) x = std::max(kMargin, (int)(r.right - width) / 2);
        if (styleOf(hwnd) & ES_RIGHT) x = std::max(kMargin, (int)r.right - kMargin - width);
    }
    for (int c = e.firstColumn; c < length; ++c) {
        int const index = start + c;
        int const left = x + (c - e.firstColumn) * kCharWidth;
        // The selection highlight is drawn only while the edit has focus, so an unfocused edit
        // shows plain text.
        bool const selected = e.focused && index >= m.selStart() && index < m.selEnd();
        if (selected) fill(dc, RECT{left, y, left + kCharWidth, y + kCharHeight}, COLOR_HIGHLIGHT);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : colour));
        TextOutA(dc, left, y, &m.text[(size_t)index], 1);
    }
    if (e.focused && m.lineOf(m.caret) == line) {
        int const cx = x + (m.caret - start - e.firstColumn) * kCharWidth;
        // When the caret's column is scrolled off to the left, cx is negative and the caret is not
        // drawn.
        if (cx >= 0) fill(dc, RECT{cx, y, cx + 1, y + kCharHeight}, COLOR_WINDOWTEXT);
    }
}

void paintEdit(HWND hwnd, const Edit& e, HDC dc, RECT r)
{
    bool const enabled = IsWindowEnabled(hwnd) != FALSE;
    // Disabled and read-only edits get the button-face background.
    fill(dc, r, enabled && !readOnly(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE);
    int const lines = multiline(hwnd) ? visibleLines(hwnd) : 1;
    // Single-line text is centred vertically; multi-line text starts 1 pixel down, the offset that
    // indexAt undoes.
    int const y0 = multiline(hwnd) ? 1 : std::max((int)(r.bottom - kCharHeight) / 2, 0);
    for (int i = 0; i < lines && e.firstLine + i < e.model.lineCount(); ++i)
        paintLine(hwnd, e, dc, e.firstLine + i, y0 + i * kCharHeight, enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
}

// Messages ----------------------------------------------------------------------

LRESULT getText(const Edit& e, WPARAM capacity, LPARAM lParam)
{
    char* buffer = (char*)lParam;
    // A null buffer or a zero capacity copies nothing, not even a terminator.
    if (buffer == nullptr || capacity == 0) return 0;
    // Room is left for the terminator: capacity 5 and the text "hello world" give "hell" and a
    // return of 4.
    size_t const n = std::min(e.model.text.size(), (size_t)capacity - 1);
    memcpy(buffer, e.model.text.data(), n);
    buffer[n] = '\0';
    return (LRESULT)n;
}

// EM_GETLINE: the buffer's first WORD is its capacity; the line is copied
// without a terminator and never past that capacity.
LRESULT getLine(const Edit& e, WPARAM line, LPARAM lParam)
{
    char* buffer = (char*)lParam;
    if (buffer == nullptr || (int)line < 0 || (int)line >= e.model.lineCount()) return 0;
    WORD capacity;
    // The capacity has to be read before the copy below overwrites those first bytes with the
    // line.
    memcpy(&capacity, buffer, sizeof capacity);
    size_t const n = std::min((size_t)e.model.lineLength((int)line), (size_t)capacity);
    memcpy(buffer, e.model.text.data() + e.model.lineStart((int)line), n);
    return (LRESULT)n;
}

// EM_LINELENGTH of -1: the characters of the selection's lines left
// unselected (the caret line's length without a selection).
LRESULT lineLength(const Edit& e, WPARAM index)
{
    const EditText& m = e.model;
    // A non-negative index gives the full length of the line that holds that character.
    if ((int)index >= 0) return m.lineLength(m.lineOf((int)index));
    int const first = m.lineOf(m.selStart());
    int const last = m.lineOf(m.selEnd());
    int const before = m.selStart() - m.lineStart(first);
    int const after = m.lineStart(last) + m.lineLength(last) - m.selEnd();
    return before + std::max(after, 0);
}

void setSelection(Edit& e, WPARAM start, LPARAM end)
{
    EditText& m = e.model;
    // A negative end selects to the end of the text. Positions are clamped so that neither end
    // falls inside a CR LF pair.
    int const to = (int)end < 0 ? m.length() : m.clamp((int)end);
    if ((int)start < 0) {
        m.anchor = m.caret; // the selection goes, the caret stays
        return;
    }
    // The anchor takes the start as given, so start > end leaves the caret before the anchor;
    // selStart and selEnd still put them in order.
    m.anchor = m.clamp((int)start);
    m.caret = to;
}

LRESULT selection(const Edit& e, WPARAM start, LPARAM end)
{
    DWORD const s = (DWORD)e.model.selStart();
    DWORD const t = (DWORD)e.model.selEnd();
    // Each out pointer is optional and receives the full 32-bit position.
    if (start) memcpy((void*)start, &s, sizeof s);
    if (end) memcpy((void*)end, &t, sizeof t);
    // The return packs start and end into the low and high words, each capped at 0xFFFF, so larger
    // positions are only exact through the pointers.
    return (LRESULT)(DWORD)MAKELONG(std::min<DWORD>(s, 0xFFFF), std::min<DWORD>(t, 0xFFFF));
}

LRESULT setText(HWND hwnd, Edit& e, LPARAM lParam)
{
    e.model.text = lParam ? (const char*)lParam : "";
    // New text puts the caret and the view at the start and drops any selection.
    e.model.anchor = e.model.caret = 0;
    e.firstLine = e.firstColumn = 0;
    // EN_CHANGE is sent for single-line edits only, matching the behaviour stated at the top of
    // the file.
    changed(hwnd, e, !multiline(hwnd));
    return TRUE;
}

UINT dialogCode(HWND hwnd, LPARAM lParam)
{
    UINT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    const MSG* m = (const MSG*)lParam;
    // Only in this case does the dialog manager hand Return to the edit; otherwise Return stays
    // with the dialog.
    if (m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN && multiline(hwnd) && (styleOf(hwnd) & ES_WANTRETURN))
        code |= DLGC_WANTALLKEYS;
    return code;
}

LRESULT editQuery(HWND hwnd, Edit& e, UINT message, WPARAM wParam, LPARAM lParam)
{
    EditText& m = e.model;
    switch (message) {
    case EM_GETSEL:
        return selection(e, wParam, lParam);
    case EM_GETLINECOUNT:
        // A single-line edit reports 1 line even if its text holds CR LF.
        return multiline(hwnd) ? m.lineCount() : 1;
    case EM_LINEINDEX:
        // A negative line means the caret's line.
        return (int)wParam < 0 ? m.lineStart(m.lineOf(m.caret)) : m.lineStart((int)wParam);
    case EM_LINELENGTH:
        return lineLength(e, wParam);
    case EM_LINEFROMCHAR:
        return m.lineOf((int)wParam < 0 ? m.selStart() : (int)wParam);
    case EM_GETLINE:
        return getLine(e, wParam, lParam);
    case WM_GETTEXT:
        return getText(e, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return m.length();
    default:
        return -1;
    }
}

LRESULT editMessage(HWND hwnd, Edit& e, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case EM_GETSEL:
    case EM_GETLINECOUNT:
    case EM_LINEINDEX:
    case EM_LINELENGTH:
    case EM_LINEFROMCHAR:
    case EM_GETLINE:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        return editQuery(hwnd, e, message, wParam, lParam);
    case WM_SETTEXT:
        return setText(hwnd, e, lParam);
    case EM_SETSEL:
        setSelection(e, wParam, lParam);
        moved(hwnd, e);
        return 0;
    case EM_REPLACESEL:
        // This is a programmatic change, so no EN_CHANGE is sent. A null string inserts nothing,
        // which still deletes a selection.
        if (e.model.replaceSelection(lParam ? (const char*)lParam : "")) changed(hwnd, e, false);
        return 0;
    case EM_SCROLLCARET:
        moved(hwnd, e);
        return TRUE;
    case EM_SETREADONLY: {
        DWORD const s = styleOf(hwnd);
        // readOnly reads the style on every call, so the new bit takes effect at once for typing
        // and painting.
        SetWindowLongA(hwnd, GWL_STYLE, (LONG)(wParam ? s | ES_READONLY : s & ~ES_READONLY));
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case EM_LIMITTEXT:
        // A limit of 0, or anything above 0x7FFFFFFE, gives the largest limit. Existing text
        // longer than the limit is kept; only later insertions are cut.
        e.model.limit = wParam == 0 || wParam > 0x7FFFFFFE ? 0x7FFFFFFE : (int)wParam;
        return 0;
    case WM_GETDLGCODE:
        return dialogCode(hwnd, lParam);
    case WM_CHAR:
        typed(hwnd, e, (char)wParam);
        return 0;
    case WM_KEYDOWN:
        keyDown(hwnd, e, wParam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        return mouse(hwnd, e, message, lParam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Focus decides whether the caret and the selection are painted, hence the repaint.
        e.focused = message == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        notifyParent(hwnd, e.focused ? EN_SETFOCUS : EN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
    case WM_SIZE:
        InvalidateRect(hwnd, nullptr, TRUE);
        // The background depends on the enabled state and the layout on the client size, so the
        // edit is repainted and default processing still runs.
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_PAINT:
        paintWith(hwnd, [&](HDC dc, RECT r) { paintEdit(hwnd, e, dc, r); });
        return 0;
    case WM_CREATE: {
        const CREATESTRUCTA* cs = (const CREATESTRUCTA*)lParam;
        // The creation text is taken into the model; a null name leaves it empty.
        e.model.text = cs && cs->lpszName ? cs->lpszName : "";
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace

// The edit class's window procedure: withState gives editMessage this window's Edit.
LRESULT CALLBACK editProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return withState<Edit>(hwnd, message, wParam, lParam, editMessage);
}

} // namespace qvlctl
