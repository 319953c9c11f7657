// A floor header that reaches up to the roof by a path from its own folder
// and by the include path: both refused.
#pragma once

#include "../entry/open_release.h"
#include <entry/open_release.h>
