// The application object, its pump and the PreTranslateMessage walk.
#include "mfcsub.h"

#include <atomic>

namespace {
std::atomic<CWinApp*> theApp{nullptr};
} // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName)
{
    CWinApp* none = nullptr;
    // The compare-exchange installs this object only while no application is registered, so a
    // second CWinApp leaves the first one as the one AfxGetApp returns.
    theApp.compare_exchange_strong(none, this);
}

CWinApp::~CWinApp()
{
    CWinApp* self = this;
    // The registration is cleared only while it still points at this object, so destroying an
    // application that never got registered leaves the registered one in place.
    theApp.compare_exchange_strong(self, nullptr);
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
BOOL CWinApp::OnIdle(LONG) { return FALSE; }

int CWinApp::Run()
{
    MSG msg;
    for (;;) {
        LONG idleCount = 0;
        // While the queue is empty, OnIdle is called with counts 0, 1, 2 and so on until it
        // returns FALSE or a message arrives; the count restarts at 0 after every message.
        while (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(idleCount++)) { }
        BOOL const got = GetMessageA(&msg, nullptr, 0, 0);
        // GetMessageA returns 0 for WM_QUIT and -1 on error, and either ends the pump.
        if (got == 0 || got == -1) break;
        if (!AfxPreTranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    ExitInstance();
    // The exit code is the wParam of WM_QUIT; an error return gives 0.
    return msg.message == WM_QUIT ? (int)msg.wParam : 0;
}

CWinApp* AfxGetApp() { return theApp.load(); }

CWnd* AfxGetMainWnd()
{
    CWinApp* app = AfxGetApp();
    return app ? app->m_pMainWnd : nullptr;
}

int AfxMessageBox(LPCSTR text, UINT type)
{
    CWinApp* app = AfxGetApp();
    CWnd* main = AfxGetMainWnd();
    return MessageBoxA(main ? main->m_hWnd : nullptr, text, app ? (const char*)app->m_pszAppName : "", type);
}

BOOL AfxPreTranslateMessage(MSG* msg)
{
    for (HWND h = msg->hwnd; h != nullptr; h = GetParent(h)) {
        CWnd* w = CWnd::FromHandlePermanent(h);
        if (w != nullptr && w->PreTranslateMessage(msg)) return TRUE;
        // The walk stops after the first window without WS_CHILD, so the message is offered to the
        // target and its child ancestors up to the top-level window, and never to owners beyond
        // it.
        if (!(GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return FALSE;
}
