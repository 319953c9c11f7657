// The status page.
#include "page_status.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageStatus, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogStatus = QvwPlainPage(IDD_QVW_STATUS, "Status");
