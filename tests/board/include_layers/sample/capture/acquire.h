// A feature folder's header that includes the floor, as it may.
#pragma once

#include "base/records.h"
