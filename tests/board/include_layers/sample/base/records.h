// A floor header that reaches up to the roof.
#pragma once

#include "entry/open_release.h"
