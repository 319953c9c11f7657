// A roof header that includes the floor and a feature folder, as it may.
#pragma once

#include "base/records.h"
#include "capture/acquire.h"
