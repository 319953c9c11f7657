// The sheet the pages know: the owner operations, pure here, implemented by
// the control object.
#pragma once

#include "mfcsub.h"
#include "mfc_dialogs.h"
#include "qvl.h"

// The classes the panel's tests reach beyond the facade (the module keeps the
// rest of its symbols to itself): their type information is exported.
#define QVW_CLASS __attribute__((visibility("default")))

// The panel's window messages (WM_USER .. WM_USER + 200 is the panel's).
#define WM_QVW_UPDATEVIEW (WM_USER + 6)
#define WM_QVW_FIFOOVERFLOW (WM_USER + 8)
#define WM_QVW_RECONFIGURE (WM_USER + 9)
#define WM_QVW_REFRESH (WM_USER + 10)
#define WM_QVW_APPLY (WM_USER + 11)
#define WM_QVW_PAINTBUFFER (WM_USER + 12)
#define WM_QVW_SEQUENCEUPDATE (WM_USER + 13)
#define WM_QVW_INTERRUPTTEST (WM_USER + 14)
#define WM_QVW_INTERRUPTTIMEOUT (WM_USER + 15)
#define WM_QVW_ACQTRIGEND (WM_USER + 16)
#define WM_QVW_FRAMELOST (WM_USER + 17)
#define WM_QVW_FIRST WM_USER
#define WM_QVW_LAST (WM_USER + 200)

// Whether a panel message waits for a window (it may be another thread's).
// Nothing is posted or sent to a panel window while one does.
bool QvwMessagePending(HWND window);

class CQvlSheet : public CPropertySheet {
    DECLARE_DYNAMIC(CQvlSheet)
public:
    CQvlSheet(LPCSTR caption, CWnd* parent) : CPropertySheet(caption, parent, 0) { }

    virtual void ErrHandler(const char* function, eStat code, const char* message) = 0;
    virtual void SetApply(int apply) = 0;
    virtual int GetAcq() = 0;
    virtual void SetAcq(int acq) = 0;
    virtual int GetBayer() = 0;
    virtual void* GetCallback() = 0;
    virtual u32 GetCameraHandle() = 0;
    virtual int GetCameraLink() = 0;
    virtual int GetComms() = 0;
    virtual void SetComms(int comms) = 0;
    virtual int GetCLBase() = 0;
    virtual void SetCameraHandle(u32 handle) = 0;
    virtual void SetCameraLink(int cameraLink) = 0;
    virtual void SetCLBase(int clBase) = 0;
    // The context of the buffer painted last, whole (pointer width).
    virtual void* GetBufferContext() = 0;
    virtual float GetFrameRate() = 0;
    virtual int GetInit() = 0;
    virtual void SetInit(int init) = 0;
    virtual int GetInterlaced() = 0;
    virtual int GetLive() = 0;
    virtual void SetLive(int live) = 0;
    virtual int GetColourBands() = 0;
    virtual int GetDepth() = 0;
    virtual void* GetParentHandle() = 0;
    virtual int GetSeqLength() = 0;
    virtual void ShowPages(u32 boardKind) = 0;
    virtual u32 GetPreTabsVisible() = 0;
    virtual void SetPreTabsVisible(u32 mode) = 0;
    virtual u32 GetPostTabsVisible() = 0;
    virtual void SetPostTabsVisible(u32 mode) = 0;
    virtual u32 GetCxpTabHidden() = 0;
    virtual eStat QVW_PropertyGet(u8* value, u8* properties, const u8* key) = 0;
    // Pane 0 of the host's status bar (nothing without one).
    virtual void PrintToStatusBar(const char* text) = 0;
    // The capture buffers of the Sequence page (nothing without one).
    virtual eStat BuildCaptureBuffers() = 0;
    virtual eStat FreeCaptureBuffers() = 0;
    // Starts the camera again with the event callback after a page stopped
    // it; the buffers waiting to be painted count from 0, as at every start.
    virtual eStat RestartAcquisition() = 0;
};
