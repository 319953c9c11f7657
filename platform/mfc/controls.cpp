// Control wrappers: each member sends its control's message.
#include "mfc_controls.h"

#include "handle_map.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

IMPLEMENT_DYNAMIC(CFont, CObject)
IMPLEMENT_DYNCREATE(CButton, CWnd)
IMPLEMENT_DYNCREATE(CComboBox, CWnd)
IMPLEMENT_DYNCREATE(CEdit, CWnd)
IMPLEMENT_DYNCREATE(CScrollBar, CWnd)
IMPLEMENT_DYNCREATE(CStatic, CWnd)
IMPLEMENT_DYNCREATE(CTabCtrl, CWnd)
IMPLEMENT_DYNCREATE(CStatusBar, CWnd)

// Fonts --------------------------------------------------------------------
CFont::~CFont()
{
    // Wrappers made by FromHandle stay in its map and are never destroyed, so handles they hold
    // are not deleted here.
    if (m_hObject != nullptr) DeleteObject(m_hObject);
}

BOOL CFont::CreateFontIndirect(const LOGFONTA* font)
{
    // A CFont holds at most one handle: a second create while one is held fails instead of
    // replacing it.
    if (m_hObject != nullptr) return FALSE;
    m_hObject = ::CreateFontIndirectA(font);
    return m_hObject != nullptr;
}

CFont* CFont::FromHandle(HFONT font)
{
    if (font == nullptr) return nullptr;
    static std::mutex lock;
    // The map is heap-allocated and never freed, so it outlives static destruction; each handle
    // keeps one wrapper, and repeated calls with the same HFONT return the same pointer.
    static auto* known = new std::unordered_map<HFONT, CFont*>;
    std::lock_guard<std::mutex> guard(lock);
    // operator[] inserts a null entry for an unseen handle, which is filled just below.
    CFont*& f = (*known)[font];
    if (f == nullptr) {
        f = new CFont;
        f->m_hObject = font; // owned by whoever made it: never deleted here
    }
    return f;
}

// Every window of the layer draws with the dialog font: the font of a
// window is that font, and setting another changes nothing.
CFont* CWnd::GetFont() const { return CFont::FromHandle((HFONT)GetStockObject(DEFAULT_GUI_FONT)); }

// Both the font and the redraw flag are ignored, as the comment above explains.
void CWnd::SetFont(CFont*, BOOL) { }

// ::SetFocus returns the window that had the focus before, and the wrapper of that window is
// returned.
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

// Buttons -------------------------------------------------------------------
BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(WC_BUTTONA, caption, style, rect, parent, id);
}

int CButton::GetCheck() const { return (int)SendMessage(BM_GETCHECK); }
void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, (WPARAM)check); }

// Combo boxes ---------------------------------------------------------------
int CComboBox::AddString(LPCSTR text) { return (int)SendMessage(CB_ADDSTRING, 0, (LPARAM)text); }
int CComboBox::InsertString(int index, LPCSTR text)
{
    return (int)SendMessage(CB_INSERTSTRING, (WPARAM)index, (LPARAM)text);
}
int CComboBox::DeleteString(UINT index) { return (int)SendMessage(CB_DELETESTRING, index); }
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }
int CComboBox::GetCount() const { return (int)SendMessage(CB_GETCOUNT); }
int CComboBox::GetCurSel() const { return (int)SendMessage(CB_GETCURSEL); }
int CComboBox::SetCurSel(int index) { return (int)SendMessage(CB_SETCURSEL, (WPARAM)index); }
DWORD_PTR CComboBox::GetItemData(int index) const { return (DWORD_PTR)SendMessage(CB_GETITEMDATA, (WPARAM)index); }
int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    return (int)SendMessage(CB_SETITEMDATA, (WPARAM)index, (LPARAM)data);
}
int CComboBox::GetLBTextLen(int index) const { return (int)SendMessage(CB_GETLBTEXTLEN, (WPARAM)index); }

int CComboBox::GetLBText(int index, CString& text) const
{
    // CB_GETLBTEXTLEN gives the length without the terminator, or a negative value for a bad
    // index.
    int const n = GetLBTextLen(index);
    if (n < 0) {
        text.Empty();
        return n;
    }
    // One extra char holds the terminator that CB_GETLBTEXT writes.
    char* buffer = text.GetBuffer(n + 1);
    int const got = (int)SendMessage(CB_GETLBTEXT, (WPARAM)index, (LPARAM)buffer);
    // A negative result from CB_GETLBTEXT leaves an empty string instead of a negative length.
    text.ReleaseBuffer(got < 0 ? 0 : got);
    return got;
}

int CComboBox::FindStringExact(int start, LPCSTR text) const
{
    return (int)SendMessage(CB_FINDSTRINGEXACT, (WPARAM)start, (LPARAM)text);
}

// Edits ----------------------------------------------------------------------
int CEdit::GetLine(int line, LPSTR buffer, int maxChars) const
{
    // EM_GETLINE reads the buffer's first WORD as its capacity, so the buffer must hold at least
    // that WORD.
    if (buffer == nullptr || maxChars < (int)sizeof(WORD)) return 0;
    // The capacity must fit in a WORD: maxChars 70000 becomes 65535, and 80 stays 80.
    WORD const capacity = (WORD)(maxChars > 0xFFFF ? 0xFFFF : maxChars);
    // memcpy writes the WORD without assuming the char buffer is aligned for it.
    memcpy(buffer, &capacity, sizeof capacity);
    // Returns the number of chars copied; EM_GETLINE adds no terminator.
    return (int)SendMessage(EM_GETLINE, (WPARAM)line, (LPARAM)buffer);
}

int CEdit::LineLength(int charIndex) const { return (int)SendMessage(EM_LINELENGTH, (WPARAM)charIndex); }
int CEdit::LineFromChar(int charIndex) const { return (int)SendMessage(EM_LINEFROMCHAR, (WPARAM)charIndex); }
int CEdit::LineIndex(int line) const { return (int)SendMessage(EM_LINEINDEX, (WPARAM)line); }
int CEdit::GetLineCount() const { return (int)SendMessage(EM_GETLINECOUNT); }

void CEdit::GetSel(int& start, int& end) const
{
    DWORD s = 0;
    DWORD e = 0;
    // In this form EM_GETSEL writes the start and end through the two DWORD pointers.
    SendMessage(EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
    start = (int)s;
    end = (int)e;
}

// In this form the result packs the start in the low word and the end in the high word.
DWORD CEdit::GetSel() const { return (DWORD)SendMessage(EM_GETSEL); }
// The third parameter is ignored.
void CEdit::SetSel(int start, int end, BOOL) { SendMessage(EM_SETSEL, (WPARAM)start, (LPARAM)end); }
void CEdit::ReplaceSel(LPCSTR text, BOOL canUndo) { SendMessage(EM_REPLACESEL, (WPARAM)canUndo, (LPARAM)text); }
BOOL CEdit::SetReadOnly(BOOL readOnly) { return (BOOL)SendMessage(EM_SETREADONLY, (WPARAM)readOnly); }
void CEdit::LimitText(int chars) { SendMessage(EM_LIMITTEXT, (WPARAM)chars); }

// Scroll bars ----------------------------------------------------------------
int CScrollBar::GetScrollPos() const { return (int)SendMessage(SBM_GETPOS); }
int CScrollBar::SetScrollPos(int pos, BOOL redraw) { return (int)SendMessage(SBM_SETPOS, (WPARAM)pos, redraw); }

void CScrollBar::GetScrollRange(LPINT minPos, LPINT maxPos) const
{
    SendMessage(SBM_GETRANGE, (WPARAM)minPos, (LPARAM)maxPos);
}

// The BOOL is ignored; SBM_SETRANGE itself does not redraw.
void CScrollBar::SetScrollRange(int minPos, int maxPos, BOOL) { SendMessage(SBM_SETRANGE, (WPARAM)minPos, maxPos); }
BOOL CScrollBar::SetScrollInfo(LPSCROLLINFO info, BOOL redraw)
{
    return ::SetScrollInfo(m_hWnd, SB_CTL, info, redraw) != 0;
}

BOOL CScrollBar::GetScrollInfo(LPSCROLLINFO info, UINT mask)
{
    // The size and mask are filled in for the caller, so only the mask needs choosing.
    info->cbSize = sizeof(SCROLLINFO);
    info->fMask = mask;
    return ::GetScrollInfo(m_hWnd, SB_CTL, info);
}

CScrollBar* AfxScrollBarFromHandle(HWND hwnd)
{
    CWnd* w = hwnd ? CWnd::FromHandle(hwnd) : nullptr;
    // The wrapper's runtime class is checked, so a handle whose wrapper is a plain CWnd gives
    // null.
    return w && w->IsKindOf(RUNTIME_CLASS(CScrollBar)) ? static_cast<CScrollBar*>(w) : nullptr;
}

// Tabs -----------------------------------------------------------------------
int CTabCtrl::GetItemCount() const { return (int)SendMessage(TCM_GETITEMCOUNT); }
int CTabCtrl::GetCurSel() const { return (int)SendMessage(TCM_GETCURSEL); }
int CTabCtrl::SetCurSel(int item) { return (int)SendMessage(TCM_SETCURSEL, (WPARAM)item); }

BOOL CTabCtrl::InsertItem(int item, LPCSTR label)
{
    TCITEMA tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<LPSTR>(label);
    // TCM_INSERTITEM returns the new index, or -1 on failure.
    return SendMessage(TCM_INSERTITEMA, (WPARAM)item, (LPARAM)&tab) >= 0;
}

BOOL CTabCtrl::DeleteItem(int item) { return (BOOL)SendMessage(TCM_DELETEITEM, (WPARAM)item); }
BOOL CTabCtrl::GetItemRect(int item, LPRECT rect) const
{
    return (BOOL)SendMessage(TCM_GETITEMRECT, (WPARAM)item, (LPARAM)rect);
}
void CTabCtrl::AdjustRect(BOOL larger, LPRECT rect) { SendMessage(TCM_ADJUSTRECT, (WPARAM)larger, (LPARAM)rect); }

// Status bars ----------------------------------------------------------------
BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id)
{
    RECT const none{0, 0, 0, 0};
    // A common status window sets its own size and position against its parent, so a zero
    // rectangle is passed.
    return CWnd::Create(STATUSCLASSNAMEA, "", style, none, parent, id);
}

BOOL CStatusBar::SetIndicators(const UINT*, int count)
{
    // The indicator ids are ignored; only the count decides the panes.
    if (count <= 0) return FALSE;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    std::vector<int> rights((size_t)count);
    // The panes split the client width evenly and the last one reaches the right edge (-1): a
    // width of 300 with 3 panes gives right edges 100, 200 and -1.
    for (int i = 0; i < count; ++i) rights[(size_t)i] = i + 1 == count ? -1 : (client.right * (i + 1)) / count;
    return (BOOL)SendMessage(SB_SETPARTS, (WPARAM)count, (LPARAM)rights.data());
}

BOOL CStatusBar::SetPaneText(int index, LPCSTR text, BOOL update)
{
    BOOL const done = (BOOL)SendMessage(SB_SETTEXTA, (WPARAM)index, (LPARAM)text);
    if (update) UpdateWindow();
    return done;
}

CString CStatusBar::GetPaneText(int index) const
{
    char buffer[512] = {};
    SendMessage(SB_GETTEXTA, (WPARAM)index, (LPARAM)buffer);
    // The buffer starts zeroed, so a pane that returns no text gives an empty string.
    return CString(buffer);
}

// The wrapper for a window made without the library ---------------------------
CWnd* AfxMakeWrapper(HWND hwnd)
{
    char name[64] = {};
    // Class names are compared without regard to case, like window class names.
    GetClassNameA(hwnd, name, (int)sizeof name);
    auto is = [&](LPCSTR cls) { return strcasecmp(name, cls) == 0; };
    if (is(WC_COMBOBOXA)) return new CComboBox;
    if (is(WC_EDITA)) return new CEdit;
    if (is(WC_BUTTONA)) return new CButton;
    if (is(WC_SCROLLBARA)) return new CScrollBar;
    if (is(WC_STATICA)) return new CStatic;
    if (is(STATUSCLASSNAMEA)) return new CStatusBar;
    if (is(WC_TABCONTROLA)) return new CTabCtrl;
    // A window of any other class gets a plain CWnd wrapper.
    return new CWnd;
}
