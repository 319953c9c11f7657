// The class-library subset the panel is written against: objects with
// run-time classes, CString, windows and the handle map, message maps through
// base classes, the application object and extension modules, frame
// windows, the wait cursor, dialogs from templates, control wrappers, dialog
// data exchange, property sheets and pages, and file dialogs.
#pragma once

#include "mfc_core.h"
#include "mfc_controls.h"
#include "mfc_dialogs.h"
