// GDI: objects, device contexts, regions, bitmaps and DIBs, blits,
// palettes, fonts and text, device capabilities and printing.
#pragma once

#include "winui_types.h"
