// The acquisition-trigger page.
#include "page_acqtrig.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageAcqtrig, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogAcqTrig = QvwPlainPage(IDD_QVW_ACQTRIG, "Acq Trig");
