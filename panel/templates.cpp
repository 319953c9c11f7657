// The module's resource table: every page's dialog template.
#include "templates.h"

#include "mfc_core.h"

namespace {

constexpr const DLGTEMPLATE_QVL* kDialogs[] = {
    &kQvwDialogConfigure, &kQvwDialogSequence, &kQvwDialogCamera, &kQvwDialogRoi,      &kQvwDialogLut,
    &kQvwDialogAcqTrig,   &kQvwDialogComms,    &kQvwDialogStatus, &kQvwDialogTest,     &kQvwDialogIoPorts,
    &kQvwDialogInterrupt, &kQvwDialogExposure, &kQvwDialogPocl,   &kQvwDialogRegister, &kQvwDialogCxp,
};

} // namespace

// C linkage and default visibility export qvl_module_resources under its plain name. The count
// comes from kDialogs' size, so adding a page only needs its pointer in the table.
extern "C" __attribute__((visibility("default")))
const AFX_MODULE_RESOURCES qvl_module_resources = {kDialogs, sizeof kDialogs / sizeof kDialogs[0]};
