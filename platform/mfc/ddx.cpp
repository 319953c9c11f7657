// Dialog data exchange: combo rows, radio groups, check boxes and texts, with
// range checks. No exceptions: a failed exchange is marked, the focus goes to
// the control, and every later call of the exchange returns at once.
#include "mfc_dialogs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// The default exchanges nothing; dialogs that own controls override it.
void CWnd::DoDataExchange(CDataExchange*) { }

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    // TRUE reads the controls into the members and validates them; FALSE writes the members into
    // the controls.
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    // The result is TRUE unless some exchange or validation called Fail.
    return !dx.m_bFailed;
}

HWND CDataExchange::PrepareCtrl(int id)
{
    HWND control = m_pDlgWnd ? ::GetDlgItem(m_pDlgWnd->m_hWnd, id) : nullptr;
    // Only a control that is found becomes the last control, so Fail focuses the most recent
    // control that exists.
    if (control != nullptr) m_hWndLastControl = control;
    return control;
}

void CDataExchange::Fail()
{
    m_bFailed = TRUE;
    // EM_SETSEL with 0 and -1 selects the whole text, so the person can type over the bad entry.
    if (m_hWndLastControl != nullptr) {
        ::SetFocus(m_hWndLastControl);
        ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
}

namespace {

// Once an exchange has failed, every later DDX and DDV call in the same UpdateData does nothing.
bool Active(CDataExchange* dx) { return dx != nullptr && !dx->m_bFailed; }

std::string TextOf(HWND control)
{
    int const n = GetWindowTextLengthA(control);
    // One more char than the length leaves room for the terminator; the string is then cut to the
    // count actually copied.
    std::string text(n > 0 ? (size_t)n + 1 : 1, '\0');
    int const got = GetWindowTextA(control, text.data(), (int)text.size());
    text.resize(got > 0 ? (size_t)got : 0);
    return text;
}

// Sets the text only when it differs: an unchanged refresh sends no EN_CHANGE.
void SetTextIfDifferent(HWND control, const char* text)
{
    if (TextOf(control) != text) SetWindowTextA(control, text);
}

// Optional blanks, a sign when allowed, decimal digits, optional blanks.
bool ParseNumber(const std::string& text, bool allowSign, long long minValue, long long maxValue, long long* out)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (!allowSign && (*p == '-' || *p == '+')) return false;
    // A leading sign is passed to strtoll along with the digits.
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    // A digit must follow at once: "+12" and " 7" pass, while "", "- 5" and "abc" fail.
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long const value = strtoll(p, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    // Only trailing blanks may follow the number: "12a" fails, and a value beyond the bounds, such
    // as 3000000000 for an int, fails too.
    if (*end != '\0' || errno == ERANGE || value < minValue || value > maxValue) return false;
    *out = value;
    return true;
}

template <typename T>
void ExchangeNumber(CDataExchange* dx, int id, T& value, bool isSigned, long long minValue, long long maxValue)
{
    if (!Active(dx)) return;
    HWND const control = dx->PrepareCtrl(id);
    if (control == nullptr) return;
    if (!dx->m_bSaveAndValidate) {
        char text[32];
        // For UINT the value widened to long long is never negative, so %llu prints it as is.
        snprintf(text, sizeof text, isSigned ? "%lld" : "%llu", (long long)value);
        SetTextIfDifferent(control, text);
        return;
    }
    long long parsed = 0;
    if (!ParseNumber(TextOf(control), isSigned, minValue, maxValue, &parsed)) {
        // Quiet mode leaves the member unchanged and does not mark the exchange as failed.
        if (dx->m_bQuiet) return;
        AfxMessageBox(isSigned ? "Please enter an integer." : "Please enter a positive integer.",
                      MB_OK | MB_ICONEXCLAMATION);
        dx->Fail();
        return;
    }
    // parsed already lies within the bounds of T, so the conversion keeps its value.
    value = (T)parsed;
}

} // namespace

void DDX_CBIndex(CDataExchange* dx, int id, int& index)
{
    if (!Active(dx)) return;
    HWND const control = dx->PrepareCtrl(id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate)
        index = (int)SendMessageA(control, CB_GETCURSEL, 0, 0);
    else
        SendMessageA(control, CB_SETCURSEL, (WPARAM)index, 0);
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    if (!Active(dx)) return;
    HWND const control = dx->PrepareCtrl(id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate)
        value = (int)SendMessageA(control, BM_GETCHECK, 0, 0);
    else
        SendMessageA(control, BM_SETCHECK, (WPARAM)(value < 0 || value > 2 ? 0 : value), 0);
}

// The group runs from the control of the id to the next control with
// WS_GROUP, in the order the controls were made (the layer keeps the newest
// child first, so the next one made is the previous sibling).
void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    if (!Active(dx)) return;
    HWND control = dx->PrepareCtrl(id);
    if (control == nullptr) return;
    // The value stays -1 when no button of the group is checked.
    if (dx->m_bSaveAndValidate) value = -1;
    for (int i = 0; control != nullptr; ++i) {
        if (dx->m_bSaveAndValidate) {
            // The first checked button gives the index, and later ones are ignored.
            if (value < 0 && SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) value = i;
        } else {
            SendMessageA(control, BM_SETCHECK, i == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        control = GetWindow(control, GW_HWNDPREV);
        // The walk stops before the next control with WS_GROUP; the starting control may carry
        // WS_GROUP itself.
        if (control != nullptr && (GetWindowLongPtrA(control, GWL_STYLE) & WS_GROUP)) break;
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) { ExchangeNumber(dx, id, value, true, INT_MIN, INT_MAX); }
void DDX_Text(CDataExchange* dx, int id, UINT& value) { ExchangeNumber(dx, id, value, false, 0, UINT_MAX); }
void DDX_Text(CDataExchange* dx, int id, long& value) { ExchangeNumber(dx, id, value, true, LONG_MIN, LONG_MAX); }

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    if (!Active(dx)) return;
    HWND const control = dx->PrepareCtrl(id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate)
        value = CString(TextOf(control));
    else
        SetTextIfDifferent(control, value);
}

void DDX_Text(CDataExchange* dx, int id, char* buffer, int size)
{
    if (!Active(dx) || buffer == nullptr || size <= 0) return;
    HWND const control = dx->PrepareCtrl(id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate) {
        std::string const text = TextOf(control);
        // At most size-1 chars are copied and a terminator is always written, so a size of 1 gives
        // an empty string.
        size_t const n = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
        memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    } else {
        // strnlen never reads past size chars, even if the buffer has no terminator.
        SetTextIfDifferent(control, std::string(buffer, strnlen(buffer, (size_t)size)).c_str());
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue)
{
    // The message shows only while saving, only outside quiet mode, and only for a value outside
    // the bounds.
    if (!Active(dx) || !dx->m_bSaveAndValidate || dx->m_bQuiet || (value >= minValue && value <= maxValue)) return;
    CString text;
    text.Format("Please enter an integer between %d and %d.", minValue, maxValue);
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue)
{
    if (!Active(dx) || !dx->m_bSaveAndValidate || dx->m_bQuiet || (value >= minValue && value <= maxValue)) return;
    CString text;
    text.Format("Please enter an integer between %u and %u.", minValue, maxValue);
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
}
