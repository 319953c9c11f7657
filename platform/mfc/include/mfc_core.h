// The core of the class-library subset: objects with run-time classes,
// CString, windows and the handle map, message maps through base classes,
// the application object and extension modules, the wait cursor.
//
// Objects are used from the thread that owns their windows, as the class
// library requires; the library's own tables are locked anyway.
#pragma once

#include "winui.h"

#include <cstdarg>
#include <cstddef>
#include <string>

#include "mfc_msgmap.h"

#define AFXAPI
#define afx_msg

// Ids the frame gives its status bar and its view.
#define AFX_IDW_STATUS_BAR 0xE801
#define AFX_IDW_PANE_FIRST 0xE900

// ---------------------------------------------------------------------------
// Objects and run-time classes
// ---------------------------------------------------------------------------
class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)(); // null: no dynamic creation
    const CRuntimeClass* m_pBaseClass;

    // A new object of the class; null without dynamic creation.
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)

#define DECLARE_DYNAMIC(theClass)                                                                                      \
public:                                                                                                                \
    static const CRuntimeClass class##theClass;                                                                        \
    virtual const CRuntimeClass* GetRuntimeClass() const;

#define DECLARE_DYNCREATE(theClass)                                                                                    \
    DECLARE_DYNAMIC(theClass)                                                                                          \
    static CObject* CreateObject();

#define AFX_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, factory)                                                       \
    const CRuntimeClass theClass::class##theClass = {#theClass, (int)sizeof(theClass), factory,                        \
                                                     RUNTIME_CLASS(baseClass)};                                        \
    const CRuntimeClass* theClass::GetRuntimeClass() const { return RUNTIME_CLASS(theClass); }

#define IMPLEMENT_DYNAMIC(theClass, baseClass) AFX_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, nullptr)
#define IMPLEMENT_DYNCREATE(theClass, baseClass)                                                                       \
    CObject* theClass::CreateObject() { return new theClass; }                                                         \
    AFX_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, &theClass::CreateObject)

class CObject {
public:
    virtual ~CObject() = default;
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* cls) const;

protected:
    CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};

// ---------------------------------------------------------------------------
// Strings and geometry
// ---------------------------------------------------------------------------
class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") { }
    CString(const std::string& text) : m_text(text) { }
    CString(char c, int count) : m_text(count > 0 ? (size_t)count : 0, c) { }

    operator const char*() const { return m_text.c_str(); }
    int GetLength() const { return (int)m_text.size(); }
    BOOL IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    char GetAt(int i) const { return m_text.at((size_t)i); }
    const std::string& str() const { return m_text; }

    // printf-style; the whole text whatever its length.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    // A writable buffer of at least minLength characters plus a terminator;
    // ReleaseBuffer(-1) takes the length from the terminator, n keeps n.
    char* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);

    CString Left(int n) const;
    CString Right(int n) const;
    CString Mid(int first, int n = -1) const;
    int Find(char c, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char c) const;

    CString& operator=(const char* text);
    CString& operator+=(const char* text);
    CString& operator+=(char c);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend CString operator+(const CString& a, const CString& b);
    friend bool operator==(const CString& a, const char* b);
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }

private:
    std::string m_text;
};

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} { }
    CPoint(int x0, int y0) : POINT{x0, y0} { }
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} { }
    CSize(int cx0, int cy0) : SIZE{cx0, cy0} { }
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} { }
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} { }
    CRect(const RECT& r) : RECT(r) { }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------
class CFont;
class CDataExchange;

// The window class whose procedure is AfxWndProc (frames and plain windows).
#define AFX_WND_CLASS "QvlMfcWnd"
LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
protected:
    // The root of every map chain: no entries, no base.
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    CWnd() = default;
    // Destroys the window when the object still has one.
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // A window of the class (null: AFX_WND_CLASS) bound to this object from
    // its first message on; a class of another procedure is subclassed.
    virtual BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
    virtual BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        LPVOID param = nullptr);
    virtual BOOL DestroyWindow();

    // Binds an existing window to this object (subclassing it); Detach
    // undoes it and returns the handle.
    BOOL Attach(HWND hwnd);
    HWND Detach();
    BOOL SubclassDlgItem(UINT id, CWnd* parent);

    // The object bound to a window. For a window bound to none, a wrapper of
    // the class matching the window's class (CComboBox, CEdit, CButton,
    // CScrollBar, CStatic, CStatusBar, CTabCtrl, else CWnd), deleted when
    // the window is destroyed.
    static CWnd* FromHandle(HWND hwnd);
    // The object bound to a window, or null; never makes a wrapper.
    static CWnd* FromHandlePermanent(HWND hwnd);

    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void PostNcDestroy();
    virtual void DoDataExchange(CDataExchange* dx);
    // Runs DoDataExchange; FALSE after a failed exchange.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Runs the default procedure on the message being handled.
    LRESULT Default();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, CString& text) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    int GetDlgCtrlID() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    void SetWindowText(LPCSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ScreenToClient(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    // Dialog units to pixels with the dialog font's base units.
    void MapDialogRect(LPRECT rect) const;
    CFont* GetFont() const;
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CWnd* GetParent() const;
    CWnd* GetDescendantWindow(int id, BOOL onlyPermanent = FALSE) const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    DWORD GetStyle() const;
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    CWnd* SetFocus();
    void CenterWindow(CWnd* alternateOwner = nullptr);
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);
    void BeginWaitCursor();
    void EndWaitCursor();

    DECLARE_MESSAGE_MAP()

protected:
    // Routes a message through the map chain; FALSE when no entry handles it.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // Default handlers the entry macros may name.
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnSetFocus(CWnd* old);
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnDestroy();
    void OnClose();
    void OnPaint();
    void OnSize(UINT type, int cx, int cy);
    void OnTimer(UINT_PTR id);

    WNDPROC m_pfnSuper = nullptr; // the procedure before ours, when subclassed

private:
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend struct AfxHandleMapAccess;
    bool m_temporary = false; // a wrapper the handle map made
};

// One exchange between a dialog's controls and its fields. After Fail every
// later DDX_ and DDV_ call of the exchange returns at once.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) { }
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    BOOL m_bFailed = FALSE;
    // A reading while the user is still editing (the layer's own): a field
    // whose text does not parse, or breaks a DDV range, keeps what it held,
    // with no box and no failure; the validating exchange comes later.
    BOOL m_bQuiet = FALSE;
    HWND m_hWndLastControl = nullptr;
    // The control of an id (remembered for Fail's focus), or null.
    HWND PrepareCtrl(int id);
    // Marks the exchange failed and moves the focus to the last control.
    void Fail();
};

// The handle map's counts, for leak checks.
size_t AfxHandleMapCount();
// Registers AFX_WND_CLASS once (returns its name).
LPCSTR AfxRegisterWndClassOnce();
// Walks from the message's window up to its top-level window, calling each
// bound object's PreTranslateMessage; TRUE when one handled it.
BOOL AfxPreTranslateMessage(MSG* msg);

// ---------------------------------------------------------------------------
// Application, modules, resources
// ---------------------------------------------------------------------------
struct DLGTEMPLATE_QVL;

// The resources a module exports under the name qvl_module_resources.
struct AFX_MODULE_RESOURCES {
    const DLGTEMPLATE_QVL* const* dialogs;
    size_t dialogCount;
};
#define AFX_RESOURCE_SYMBOL "qvl_module_resources"

struct AFX_EXTENSION_MODULE {
    BOOL bInitialized;
    HMODULE hModule;
    HMODULE hResource;
    const AFX_MODULE_RESOURCES* resources;
};

// Reads the module's resource table; FALSE when the module exports none.
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& module, HMODULE hInstance);
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& module, BOOL all = FALSE);

// Puts a module's resources on the process chain (searched newest first)
// for as long as the object lives.
class CDynLinkLibrary : public CCmdTarget {
    DECLARE_DYNAMIC(CDynLinkLibrary)
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& module);
    ~CDynLinkLibrary() override;
    const AFX_MODULE_RESOURCES* m_resources;
};

// The dialog template of an id on the resource chain, or null.
const DLGTEMPLATE_QVL* AfxFindDialogTemplate(UINT id);
// Every template of the chain (for the template lint).
size_t AfxDialogTemplates(const DLGTEMPLATE_QVL** out, size_t capacity);

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // The application pump: PreTranslateMessage walk, translate, dispatch;
    // OnIdle when the queue is empty. Returns ExitInstance's value.
    virtual int Run();
    virtual BOOL OnIdle(LONG count);
    CWnd* m_pMainWnd = nullptr;
    CString m_pszAppName;
};

// The process's application object, or null.
CWinApp* AfxGetApp();
// Its main window, or null without an application object.
CWnd* AfxGetMainWnd();
int AfxMessageBox(LPCSTR text, UINT type = MB_OK);

// The module entry convention: AFX_MODULE_ENTRY(DllMain) in a module calls
// DllMain(module handle, DLL_PROCESS_ATTACH, null) when the module is loaded
// and DLL_PROCESS_DETACH when it is unloaded.
#ifndef DLL_PROCESS_ATTACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif
typedef BOOL (*AFX_DLL_ENTRY)(HINSTANCE, DWORD, LPVOID);
class AfxModuleEntry {
public:
    explicit AfxModuleEntry(AFX_DLL_ENTRY entry);
    ~AfxModuleEntry();
    AfxModuleEntry(const AfxModuleEntry&) = delete;
    AfxModuleEntry& operator=(const AfxModuleEntry&) = delete;
    BOOL attached() const { return m_attached; }

private:
    AFX_DLL_ENTRY m_entry;
    HINSTANCE m_module = nullptr;
    BOOL m_attached = FALSE;
};
#define AFX_MODULE_ENTRY(entry) static AfxModuleEntry afx_module_entry_(entry);

// ---------------------------------------------------------------------------
// Wait cursor
// ---------------------------------------------------------------------------
// A process-wide nesting count: the cursor is the wait cursor while it is
// above 0.
void AfxBeginWaitCursor();
void AfxEndWaitCursor();
int AfxWaitCursorDepth();

class CWaitCursor {
public:
    CWaitCursor() { AfxBeginWaitCursor(); }
    ~CWaitCursor() { AfxEndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore() { }
};
