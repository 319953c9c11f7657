// A subsystem that includes a higher peer of its band: refused.
#pragma once

#include "params/param_ops.h"
