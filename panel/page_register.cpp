// The register page (camera and grabber registers).
#include "page_register.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvwPageDevice, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogRegister = QvwPlainPage(IDD_QVW_REGISTER, "Register");
