// The serial-communication page.
#include "page_comms.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageComms, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogComms = QvwPlainPage(IDD_QVW_COMMS, "Comms");
