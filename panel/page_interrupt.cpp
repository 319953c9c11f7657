// The interrupt page.
#include "page_interrupt.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvwPageIntrpt, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogInterrupt = QvwPlainPage(IDD_QVW_INTERRUPT, "Interrupt");
