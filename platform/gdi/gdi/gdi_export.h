// Marks the platform's C++ entry points that tests and the other platform
// layers reach (the device namespace's marking).
#pragma once

#include "device_io.h"
