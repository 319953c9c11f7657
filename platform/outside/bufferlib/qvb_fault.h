// Fault injection for the buffer library stand-in, for tests only: makes the
// gets of one parameter of one buffer fail, so that callers' handling of a
// failing QVB_BufferParameterGet can be seen.
#pragma once

#include "qvb.h"

// From now on every QVB_BufferParameterGet of `id` on `hBuffer` returns 8 and
// writes nothing. An id of 0 clears the fault. Returns 0, or 23 for an
// unknown handle.
QVL_EXPORT eStat QVB_FaultFailGet(hQvbBuf hBuffer, etQvbParam id);
