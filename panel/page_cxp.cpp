// The CoaXPress page.
#include "page_cxp.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvwPageCxp, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogCxp = QvwPlainPage(IDD_QVW_CXP, "CXP");
