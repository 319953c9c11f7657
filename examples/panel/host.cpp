// The host program's pieces: options, the frame, the application object.
#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Id of the one-shot close timer; the frame's OnTimer ignores any other id.
constexpr UINT_PTR kHeadlessTimer = 1;
// Set in InitInstance and cleared in the destructor; PanelHostError reaches the panel's status bar
// through it.
CPanelHostApp* theHost = nullptr;

const char kHint[] = "Try 'panel --help'.\n";

// Written to stdout by --help; the page bits match the 1..0x7FFF range that --pages accepts.
const char kHelp[] = "usage: panel [--machine FILE] [--pages MASK] [--standalone] [--headless-seconds N]\n"
                     "The camera control panel on the simulated machine: choose a board and\n"
                     "channel on the Configure page (and a camera file with Select File), click\n"
                     "Configure, then Live, Single Shot and Freeze; the other pages set and read\n"
                     "the camera and board. The simulated screen is shown in a window on the X\n"
                     "display named by DISPLAY; closing that window, or the panel's own window,\n"
                     "ends the program.\n"
                     "\n"
                     "  --machine FILE          simulated machine file (default: QVL_MACHINE, else\n"
                     "                          the built-in machine), e.g. grab's grab_machine.ini\n"
                     "  --pages MASK            the pages to show, a sum of these bits (decimal or\n"
                     "                          0x hexadecimal; default 0x4EFF, all but Test, PoCL\n"
                     "                          and Register):\n"
                     "                            0x0001 Configure     0x0100 Test\n"
                     "                            0x0002 Sequence      0x0200 I/O Ports\n"
                     "                            0x0004 Camera        0x0400 Interrupt\n"
                     "                            0x0008 ROI           0x0800 Exposure\n"
                     "                            0x0010 LUT           0x1000 PoCL\n"
                     "                            0x0020 Acq Trig      0x2000 Register\n"
                     "                            0x0040 Comms         0x4000 CXP (shown while a\n"
                     "                            0x0080 Status               CoaXPress board is open)\n"
                     "                          without Configure no camera can be opened\n"
                     "  --standalone            the panel alone, with its own message loop (no\n"
                     "                          host window, no status bar)\n"
                     "  --headless-seconds N    run N seconds without presenting the screen, then\n"
                     "                          close as the close box would (for smoke runs)\n"
                     "  -h, --help              this text\n"
                     "\n"
                     "Environment: DISPLAY (the X display), QVL_PRESENT=none (never present),\n"
                     "QVL_MACHINE (the machine file), QVW_EDITOR (the Configure page's editor).\n"
                     "Exit status: 0 closed normally, 1 the panel could not be created, 2 a bad\n"
                     "command line or no display to present on.\n";

// Rounds to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5, so 1235 ms. The 86400 s limit
// gives 86,400,000 ms, which fits a UINT.
UINT HeadlessMilliseconds(double seconds) { return (UINT)(seconds * 1000.0 + 0.5); }

// Without a frame: the timer closes the panel as its close box would.
void CALLBACK CloseStandalone(HWND sheet, UINT, UINT_PTR id, DWORD)
{
    // The timer is killed first so the close is posted only once.
    KillTimer(sheet, id);
    // Posting SC_CLOSE sends the sheet down the same path as a click on its close box.
    PostMessageA(sheet, WM_SYSCOMMAND, SC_CLOSE, 0);
}

} // namespace

// A valued option with no word after it falls to the final else, which reports a missing value.
// Each error branch sets *error and returns false through a comma expression.
bool ParsePanelHostOptions(int argc, char** argv, PanelHostOptions* o, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        bool const hasValue = i + 1 < argc;
        if (arg == "--machine" && hasValue) {
            o->machine = argv[++i];
        } else if (arg == "--pages" && hasValue) {
            char* end = nullptr;
            unsigned long const mask = strtoul(argv[++i], &end, 0);
            // strtoul base 0 takes decimal, 0x hex or octal. An empty word parses as 0 and is
            // rejected with the other zero masks; above 0x7FFF is outside the 15 page bits.
            if (*end != '\0' || mask == 0 || mask > 0x7FFF)
                return *error = "panel: bad page mask \"" + std::string(argv[i]) + "\" (1 to 0x7FFF)\n" + kHint, false;
            o->pages = (u32)mask;
        } else if (arg == "--standalone") {
            o->standalone = true;
        } else if (arg == "--headless-seconds" && hasValue) {
            char* end = nullptr;
            o->headlessSeconds = strtod(argv[++i], &end);
            // !(x >= 0) rejects NaN as well as negatives. An empty word parses as 0 seconds with
            // *end at the terminator, so it is accepted.
            if (*end != '\0' || !(o->headlessSeconds >= 0) || o->headlessSeconds > 86400)
                return *error = "panel: bad number of seconds \"" + std::string(argv[i]) + "\" (0 to 86400)\n" + kHint,
                       false;
        } else if (arg == "-h" || arg == "--help") {
            o->help = true;
        } else {
            // Tells a valued option at the end of argv apart from an unknown word.
            bool const valueMissing = arg == "--machine" || arg == "--pages" || arg == "--headless-seconds";
            *error =
                "panel: " + std::string(valueMissing ? "missing value after " : "unknown option ") + arg + "\n" + kHint;
            return false;
        }
    }
    return true;
}

void PanelHostError(const char* function, eStat code, const char* message)
{
    char line[512];
    // Formatted once for both stderr and the status bar; snprintf truncates to 511 characters.
    snprintf(line, sizeof line, "%s: 0x%08x %s", function ? function : "", (unsigned)code, message ? message : "");
    fprintf(stderr, "%s\n", line);
    // The status bar is used only while a host and its panel exist; after OnClose or ExitInstance
    // the panel pointer is null and the line goes only to stderr.
    if (theHost != nullptr && theHost->m_panel != nullptr) theHost->m_panel->PrintToStatusBar(line);
}

// The frame --------------------------------------------------------------------
BEGIN_MESSAGE_MAP(CPanelFrame, CFrameWnd)
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CPanelFrame::CreateFrame()
{
    if (!Create(nullptr, "Quorvel Panel Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(20, 20, 980, 760))) return FALSE;
    if (!m_statusBar.Create(this)) return FALSE;
    // A single pane with id 0 shows message text across the whole bar.
    UINT const indicators[] = {0};
    m_statusBar.SetIndicators(indicators, 1);
    // AFX_IDW_PANE_FIRST lets RecalcLayout size the view to fill the client area above the status
    // bar.
    if (!m_view.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, AFX_IDW_PANE_FIRST)) return FALSE;
    RecalcLayout();
    return TRUE;
}

// The panel goes first: its display lets go of the view before the view goes.
void CPanelFrame::OnClose()
{
    // The panel is deleted before the window is destroyed, and both pointers to it are cleared so
    // the destructor and ExitInstance do not delete it again.
    delete m_panel;
    m_panel = nullptr;
    if (theHost != nullptr) theHost->m_panel = nullptr;
    DestroyWindow();
}

void CPanelFrame::OnDestroy()
{
    CFrameWnd::OnDestroy();
    // Ends the message loop that CWinApp::Run is running.
    PostQuitMessage(0);
}

void CPanelFrame::OnTimer(UINT_PTR id)
{
    // Only the headless timer is handled; it is killed so it fires once.
    if (id != kHeadlessTimer) return;
    KillTimer(m_hWnd, id);
    // A close that cannot be posted is made here: the program ends all the same.
    if (!PostMessage(WM_CLOSE)) OnClose();
}

// The application ----------------------------------------------------------------
CPanelHostApp::~CPanelHostApp()
{
    // m_panel is null here when OnClose or ExitInstance already deleted it.
    delete m_panel;
    // The window is destroyed only if it still exists, before the frame object is deleted.
    if (m_frame != nullptr && m_frame->m_hWnd != nullptr) m_frame->DestroyWindow();
    delete m_frame;
    theHost = nullptr;
}

BOOL CPanelHostApp::InitInstance()
{
    // Set before the panel exists, so errors reported while it is created still go through
    // PanelHostError.
    theHost = this;
    // The last argument 1 overwrites an inherited QVL_MACHINE; this must happen before the panel
    // is created.
    if (!m_options.machine.empty()) setenv("QVL_MACHINE", m_options.machine.c_str(), 1);
    if (m_options.standalone) {
        // Standalone mode has no parent view and no frame; Run then goes to RunStandalone.
        m_panel = new CQvw(nullptr, m_options.pages, PanelHostError);
        return m_panel->Exec(QVW_EXEC_MODELESS) == QVL_OK;
    }
    m_frame = new CPanelFrame;
    if (!m_frame->CreateFrame()) return FALSE;
    m_pMainWnd = m_frame;
    // In hosted mode the panel lives inside the frame's view.
    m_panel = new CQvw(&m_frame->m_view, m_options.pages, PanelHostError);
    m_frame->m_panel = m_panel;
    if (m_panel->Exec(QVW_EXEC_MODELESS) != QVL_OK) return FALSE;
    m_panel->ParameterSet(QVW_PARAM_SHOW, (void*)(intptr_t)SW_SHOW);
    // A negative headlessSeconds means no headless run; otherwise the frame's OnTimer posts
    // WM_CLOSE when the timer fires.
    if (m_options.headlessSeconds >= 0)
        SetTimer(m_frame->m_hWnd, kHeadlessTimer, HeadlessMilliseconds(m_options.headlessSeconds), nullptr);
    return TRUE;
}

int CPanelHostApp::RunStandalone()
{
    HWND sheet = nullptr;
    // With no frame, the timer goes on the panel's own window and uses the CloseStandalone
    // callback in place of OnTimer.
    m_panel->ParameterGet(QVW_PARAM_WINDOW, &sheet);
    if (sheet != nullptr && m_options.headlessSeconds >= 0)
        SetTimer(sheet, kHeadlessTimer, HeadlessMilliseconds(m_options.headlessSeconds), CloseStandalone);
    // The status returned by the panel's message loop becomes the exit status.
    return (int)m_panel->Exec(QVW_EXEC_MESSAGE_LOOP);
}

int CPanelHostApp::Run() { return m_options.standalone ? RunStandalone() : CWinApp::Run(); }

BOOL CPanelHostApp::OnIdle(LONG count)
{
    HWND sheet = nullptr;
    if (m_frame != nullptr && m_frame->m_hWnd != nullptr && m_panel != nullptr)
        m_panel->ParameterGet(QVW_PARAM_WINDOW, &sheet);
    // When the panel's window is hidden (closed by its user), the frame is closed too, so closing
    // either window ends the program.
    if (sheet != nullptr && IsWindow(sheet) && !IsWindowVisible(sheet)) m_frame->PostMessage(WM_CLOSE);
    return CWinApp::OnIdle(count);
}

int CPanelHostApp::ExitInstance()
{
    // The frame's pointer is cleared as well, so a later OnClose or the destructor does not delete
    // the panel twice.
    delete m_panel;
    m_panel = nullptr;
    if (m_frame != nullptr) m_frame->m_panel = nullptr;
    return 0;
}

// The simulated screen is shown on X when DISPLAY is set and presenting is
// not switched off; the platform loads its presenter at the first window.
static bool PresentingWanted()
{
    const char* display = std::getenv("DISPLAY");
    const char* present = std::getenv("QVL_PRESENT");
    // Presenting needs a nonempty DISPLAY and a QVL_PRESENT that is unset or not exactly "none".
    return display != nullptr && *display != 0 && (present == nullptr || std::string(present) != "none");
}

int RunPanelHost(int argc, char** argv)
{
    PanelHostOptions options;
    std::string error;
    if (!ParsePanelHostOptions(argc, argv, &options, &error)) {
        fputs(error.c_str(), stderr);
        // Status 2 for a bad command line, as the help text says.
        return 2;
    }
    if (options.help) {
        fputs(kHelp, stdout);
        return 0;
    }
    // Without a headless run there must be a display to present on; otherwise the program exits
    // with status 2 before creating anything.
    if (options.headlessSeconds < 0 && !PresentingWanted()) {
        fputs("panel: no display to present on (DISPLAY is not set, or QVL_PRESENT is \"none\"); "
              "run with --headless-seconds N\n",
              stderr);
        return 2;
    }
    CPanelHostApp app(options);
    // InitInstance is called directly here, and its failure is exit status 1.
    if (!app.InitInstance()) {
        fputs("panel: the panel could not be created\n", stderr);
        return 1;
    }
    // Runs the hosted frame loop or the standalone loop, chosen by --standalone.
    return app.Run();
}
