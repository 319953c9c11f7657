// The region-of-interest page.
#include "page_roi.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageRoi, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogRoi = QvwPlainPage(IDD_QVW_ROI, "ROI");
