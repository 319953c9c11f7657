// The exposure page.
#include "page_exposure.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageExposure, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogExposure = QvwPlainPage(IDD_QVW_EXPOSURE, "Exposure");
