// The self-test page.
#include "page_test.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageTest, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogTest = QvwPlainPage(IDD_QVW_TEST, "Test");
