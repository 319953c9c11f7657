// Control wrappers: each member sends the control's message; none keeps state.
#pragma once

#include "mfc_core.h"

class CFont : public CObject {
    DECLARE_DYNAMIC(CFont)
public:
    CFont() = default;
    ~CFont() override;
    HFONT m_hObject = nullptr;
    // Lets a CFont be passed wherever an HFONT is expected. It yields null until a font handle is
    // stored.
    operator HFONT() const { return m_hObject; }
    BOOL CreateFontIndirect(const LOGFONTA* font);
    // The object of a font handle owned by nobody (process lifetime).
    static CFont* FromHandle(HFONT font);
};

// DECLARE_DYNCREATE lets the run-time class build one through CreateObject. The handle map relies
// on this kind of class when it wraps a button window bound to no object.
class CButton : public CWnd {
    DECLARE_DYNCREATE(CButton)
public:
    BOOL Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCheck() const;
    void SetCheck(int check);
};

class CComboBox : public CWnd {
    DECLARE_DYNCREATE(CComboBox)
public:
    // Indexes are zero-based positions in the list. Item data travels with its item as the list
    // changes.
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    // GetLBTextLen gives the length without the terminator.
    int GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
    int FindStringExact(int start, LPCSTR text) const;
};

class CEdit : public CWnd {
    DECLARE_DYNCREATE(CEdit)
public:
    // Copies at most maxChars characters of the line (no terminator); returns the count.
    int GetLine(int line, LPSTR buffer, int maxChars) const;
    // For each of these, -1 lets the control pick the line that holds the caret or selection.
    int LineLength(int charIndex = -1) const;
    int LineFromChar(int charIndex = -1) const;
    int LineIndex(int line = -1) const;
    int GetLineCount() const;
    // The second form packs both ends into one value: start in the low word, end in the high word.
    void GetSel(int& start, int& end) const;
    DWORD GetSel() const;
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    // Zero asks the control for its largest limit, not for no text.
    void LimitText(int chars = 0);
};

class CScrollBar : public CWnd {
    DECLARE_DYNCREATE(CScrollBar)
public:
    int GetScrollPos() const;
    int SetScrollPos(int pos, BOOL redraw = TRUE);
    void GetScrollRange(LPINT minPos, LPINT maxPos) const;
    void SetScrollRange(int minPos, int maxPos, BOOL redraw = TRUE);
    BOOL SetScrollInfo(LPSCROLLINFO info, BOOL redraw = TRUE);
    BOOL GetScrollInfo(LPSCROLLINFO info, UINT mask = SIF_ALL);
};

// Declares no members of its own. It exists so wrappers of static controls get a matching run-time
// class.
class CStatic : public CWnd {
    DECLARE_DYNCREATE(CStatic)
};

class CTabCtrl : public CWnd {
    DECLARE_DYNCREATE(CTabCtrl)
public:
    int GetItemCount() const;
    int GetCurSel() const;
    int SetCurSel(int item);
    BOOL InsertItem(int item, LPCSTR label);
    BOOL DeleteItem(int item);
    BOOL GetItemRect(int item, LPRECT rect) const;
    // With larger TRUE, a display rectangle grows to the control's window rectangle. With FALSE,
    // the window rectangle shrinks to the display area.
    void AdjustRect(BOOL larger, LPRECT rect);
};

// Create's default id matches the one CFrameWnd::RecalcLayout looks up. A bar created with another
// id is not placed at the frame's bottom.
class CStatusBar : public CWnd {
    DECLARE_DYNCREATE(CStatusBar)
public:
    // A status bar at the bottom of the parent (id AFX_IDW_STATUS_BAR).
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE, UINT id = AFX_IDW_STATUS_BAR);
    // count panes; ids are not used for texts here.
    BOOL SetIndicators(const UINT* ids, int count);
    BOOL SetPaneText(int index, LPCSTR text, BOOL update = TRUE);
    CString GetPaneText(int index) const;
};
