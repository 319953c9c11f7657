// The exported facade: one owned control object, every call forwarded.
#include "qvl_ctrl.h"

// Each facade owns the control object it creates, and every member forwards to it unchanged.
CQvw::CQvw(CWnd* parent, tQvlErrHandler errorCallback) : m_ctrl(new CQvlCtrl(parent, errorCallback)) { }

CQvw::CQvw(CWnd* parent, u32 pageMask, tQvlErrHandler errorCallback)
    : m_ctrl(new CQvlCtrl(parent, pageMask, errorCallback))
{ }

// Because the delete is here, the control object lives exactly as long as the facade.
CQvw::~CQvw() { delete m_ctrl; }

eStat CQvw::Exec(etQvwExec mode) { return m_ctrl->Exec(mode); }
eStat CQvw::ParameterGet(etQvwParam param, void* value) { return m_ctrl->ParameterGet(param, value); }
eStat CQvw::ParameterSet(etQvwParam param, void* value) { return m_ctrl->ParameterSet(param, value); }
void CQvw::DisplayStats() { m_ctrl->DisplayStats(); }
// The facade takes char* and the control object takes const char*, so the text passes through as
// it is.
void CQvw::PrintToStatusBar(char* text) { m_ctrl->PrintToStatusBar(text); }
void CQvw::SaveSequence(hQvl camera, u32 firstFrame, u32 lastFrame)
{
    m_ctrl->SaveSequence(camera, firstFrame, lastFrame);
}
