// Windows, messages and GDI: the USER and GDI subset the toolkit's displays,
// the display library and the panel are written against, over in-memory
// surfaces of one simulated screen per process. Declarations are our own,
// written from the documented behaviour of each call.
#pragma once

#include "win32.h"

#include "winui_types.h"

#include "winui_gdi.h"
#include "winui_user.h"
