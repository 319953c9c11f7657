// The Configure page: the configuration file, the board channel and mode,
// opening and releasing the camera.
#pragma once

#include "qvl_page.h"

#include <array>

#define IDD_QVW_CONFIGURE 16160
#define IDC_CFG_FILE_TEXT 17020
#define IDC_CFG_SELECT_FILE 17021
#define IDC_CFG_EDIT_FILE 17022
#define IDC_CFG_CONFIGURE 17023
#define IDC_CFG_RELEASE 17024
#define IDC_CFG_BOARD_NUMBER 17025
#define IDC_CFG_CHANNEL 17026
#define IDC_CFG_SAVE_AS 17027
#define IDC_CFG_BOARD_TYPE 17028
#define IDC_CFG_BOARD_MODE 17029

// The editor Edit File starts: the setting QVW_EDITOR (environment), else
// "notepad", searched on the path.
#define QVW_EDITOR_SETTING "QVW_EDITOR"
#define QVW_EDITOR_DEFAULT "notepad"

class CQvlPageConfigure : public CQvlPage {
    DECLARE_DYNCREATE(CQvlPageConfigure)
public:
    CQvlPageConfigure() = default;
    explicit CQvlPageConfigure(CQvlSheet* owner) : CQvlPage(IDD_QVW_CONFIGURE, owner) { }
    ~CQvlPageConfigure() override;

    tQvwControls Controls() override { return m_controls; }
    LRESULT UpdateControls(WPARAM wParam, LPARAM lParam) override;
    // Releases the camera; -1 when an abort, close or destroy fails.
    int Release();

    CString m_configFile;
    CString m_fileText;
    CString m_titleName;
    int m_boardTypeRow = 0;
    int m_boardNumberRow = 0;
    int m_channelRow = 0;
    int m_boardModeRow = 0;

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg void OnSelectFile();
    afx_msg void OnEditFile();
    afx_msg void OnSaveAs();
    afx_msg void OnConfigure();
    afx_msg void OnReleaseButton();
    afx_msg LRESULT OnReconfigure(WPARAM, LPARAM);

private:
    std::array<tQvwControl, 9> MakeControls();
    const std::array<tQvwControl, 9> m_controls = MakeControls();

    struct Selection {
        u32 boardType, boardNumber, channel, mode;
    };
    bool ReadSelection(Selection* s);
    eStat OpenCamera(const Selection& s, hQvl* camera);
    bool RegisterEvents(hQvl camera);
    u32 BoardKind(hQvl camera, bool* ok);
    void SetTitle(const Selection& s);
    void TellSheet();
};

// The board-type rows: label, value of QVL_BOARD_TYPE, title name.
struct tQvwBoardTypeRow {
    const char* label;
    u32 value;
    const char* titleName;
};
extern const tQvwBoardTypeRow kQvwBoardTypes[];
extern const int kQvwBoardTypeCount;
