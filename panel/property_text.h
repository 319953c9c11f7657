// Looking a key up in a board's property text.
#pragma once

#include "qvl.h"

// The property text is lines of key=value. The value of the key goes into
// value, which holds 256 bytes and is always terminated (a longer value
// keeps its first 255 characters); a missing key gives the empty text and 0.
// 2 for a null argument, a failed work buffer, or a key with no value after it.
eStat QvwPropertyLookup(u8* value, const u8* properties, const u8* key);
