/* The camera control panel (qvlccx64): a tabbed window over one camera
 * channel, exported as the facade CQvw on the class library (mfcsub.h). */
#pragma once

#include "qvl.h"

#ifdef __cplusplus

#define QVW_EXPORT __attribute__((visibility("default")))

/* Pages by mask: a page is created only when its bit is set. */
#define QVW_PAGE_CONFIGURE 0x0001u
#define QVW_PAGE_SEQUENCE 0x0002u
#define QVW_PAGE_CAMERA 0x0004u
#define QVW_PAGE_ROI 0x0008u
#define QVW_PAGE_LUT 0x0010u
#define QVW_PAGE_ACQTRIG 0x0020u
#define QVW_PAGE_COMMS 0x0040u
#define QVW_PAGE_STATUS 0x0080u
#define QVW_PAGE_TEST 0x0100u
#define QVW_PAGE_IOPORTS 0x0200u
#define QVW_PAGE_INTERRUPT 0x0400u
#define QVW_PAGE_EXPOSURE 0x0800u
#define QVW_PAGE_POCL 0x1000u
#define QVW_PAGE_REGISTER 0x2000u
#define QVW_PAGE_CXP 0x4000u
/* Every page except Test, PoCL and Register. */
#define QVW_PAGES_DEFAULT 0x4EFFu

enum etQvwExec : u32 {
    QVW_EXEC_MODELESS = 0x80020100u,
    QVW_EXEC_MESSAGE_LOOP = 0x80020200u,
};

enum etQvwParam : u32 {
    QVW_PARAM_CAMERA_HANDLE = 0x80010100u,
    QVW_PARAM_EVENT_CALLBACK = 0x80010200u,
    QVW_PARAM_WINDOW = 0x80010300u,
    QVW_PARAM_SHOW = 0x80010400u,
    QVW_PARAM_PLAYBACK_FRAME = 0x80010500u,
};

class CWnd;
class CQvlCtrl;

/* The exported facade: owns one control object and forwards every call. It
 * cannot be copied: two facades would destroy one control object twice. */
class QVW_EXPORT CQvw {
public:
    CQvw(CWnd* parent, tQvlErrHandler errorCallback);
    CQvw(CWnd* parent, u32 pageMask, tQvlErrHandler errorCallback);
    ~CQvw();
    CQvw(const CQvw&) = delete;
    CQvw& operator=(const CQvw&) = delete;

    eStat Exec(etQvwExec mode);
    eStat ParameterGet(etQvwParam param, void* value);
    eStat ParameterSet(etQvwParam param, void* value);
    void DisplayStats();
    void PrintToStatusBar(char* text);
    /* Saves frames through the Sequence page; nothing without one. */
    void SaveSequence(hQvl camera, u32 firstFrame, u32 lastFrame);

private:
    CQvlCtrl* m_ctrl;
};

#endif
