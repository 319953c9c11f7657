// USER: classes, atoms and properties, windows and their geometry, queues
// and messages, cross-thread sends, timers and painting.
#pragma once

#include "winui_types.h"
