// The panel's host: a frame window with a status bar and a view, the panel
// inside it (or standalone with its own loop), as an SDK sample builds it.
#pragma once

#include "mfc_dialogs.h"
#include "qvw.h"

#include <string>

struct PanelHostOptions {
    std::string machine; // empty: QVL_MACHINE, else the default machine
    u32 pages = QVW_PAGES_DEFAULT;
    bool standalone = false;
    double headlessSeconds = -1; // below 0: present (needs a display)
    bool help = false;           // print what the options do and end
};

// Parses the command line; false (with a message in *error) when it is bad.
bool ParsePanelHostOptions(int argc, char** argv, PanelHostOptions* options, std::string* error);

// The frame: status bar 0xE801 and a child view filling the rest. Closing it
// destroys the panel first, then the frame, and ends the pump.
class CPanelFrame : public CFrameWnd {
public:
    CPanelFrame() = default;
    BOOL CreateFrame();
    CWnd m_view;
    CStatusBar m_statusBar;
    CQvw* m_panel = nullptr;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg void OnClose();
    afx_msg void OnDestroy();
    afx_msg void OnTimer(UINT_PTR id);
};

class CPanelHostApp : public CWinApp {
public:
    explicit CPanelHostApp(const PanelHostOptions& options) : CWinApp("Quorvel Panel"), m_options(options) { }
    ~CPanelHostApp() override;
    BOOL InitInstance() override;
    int Run() override;
    int ExitInstance() override;
    // Closing the sheet only hides it: the frame is then closed too, as
    // nothing else would bring the panel back.
    BOOL OnIdle(LONG count) override;

    CPanelFrame* m_frame = nullptr;
    CQvw* m_panel = nullptr;

private:
    int RunStandalone();
    PanelHostOptions m_options;
};

// The host's error callback: the status bar and stderr.
void PanelHostError(const char* function, eStat code, const char* message);

// The whole program: 0 on a clean end, 2 without a display to present on.
int RunPanelHost(int argc, char** argv);
