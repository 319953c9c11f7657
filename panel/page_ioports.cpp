// The I/O ports page.
#include "page_ioports.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageIoPorts, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogIoPorts = QvwPlainPage(IDD_QVW_IOPORTS, "I/O Ports");
