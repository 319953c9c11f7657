// CFileDialog over the open and save dialogs.
#include "mfc_dialogs.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExt, LPCSTR fileName, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : CDialog(0, parent), m_open(openFileDialog), m_defaultExt(defaultExt)
{
    if (filter != nullptr) {
        m_filter = filter;
        for (char& c : m_filter)
            if (c == '|') c = '\0';
        m_filter.push_back('\0');
    }
    // snprintf cuts a long name to fit the buffer and always ends it.
    if (fileName != nullptr) snprintf(m_file, sizeof m_file, "%s", fileName);
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.data();
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = m_file;
    m_ofn.nMaxFile = (DWORD)sizeof m_file;
    m_ofn.lpstrFileTitle = m_title;
    m_ofn.nMaxFileTitle = (DWORD)sizeof m_title;
    m_ofn.Flags = flags;
    m_ofn.lpstrDefExt = m_defaultExt.IsEmpty() ? nullptr : (const char*)m_defaultExt;
}

// Without a parent the dialog is owned by the window the person works in,
// which stays disabled while the dialog is up.
INT_PTR CFileDialog::DoModal()
{
    m_ofn.hwndOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : GetActiveWindow();
    // On success the dialog writes the chosen path into m_file and its name into m_title.
    BOOL const chosen = m_open ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    return chosen ? IDOK : IDCANCEL;
}

CString CFileDialog::GetPathName() const { return CString(m_file); }

CString CFileDialog::GetFileName() const
{
    const char* slash = strrchr(m_file, '/');
    const char* back = strrchr(m_file, '\\');
    // Whichever separator comes later in the path, '/' or '\\', ends the folder part.
    const char* last = slash > back ? slash : back;
    return CString(last ? last + 1 : m_file);
}

CString CFileDialog::GetFileExt() const
{
    CString const name = GetFileName();
    int const dot = name.ReverseFind('.');
    // With no dot the result is empty: "a.tar.gz" gives "gz".
    return dot < 0 ? CString() : name.Mid(dot + 1);
}
