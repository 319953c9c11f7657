// A roof header that includes the floor by a path from its own folder, as it
// may.
#pragma once

#include "../base/handles.h"
