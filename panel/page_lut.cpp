// The look-up-table page.
#include "page_lut.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageLut, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogLut = QvwPlainPage(IDD_QVW_LUT, "LUT");
