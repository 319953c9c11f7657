// A subsystem that includes a lower peer of its band: allowed.
#pragma once

#include "capture/acquire.h"
