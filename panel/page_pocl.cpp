// The Power-over-Camera-Link page.
#include "page_pocl.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvwPagePocl, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogPocl = QvwPlainPage(IDD_QVW_POCL, "PoCL");
