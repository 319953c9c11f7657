// The Camera page.
#include "page_camera.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageCamera, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogCamera = QvwPlainPage(IDD_QVW_CAMERA, "Camera");
