// Sample of the bare-status check: a number cast to a status is a bare
// status wherever it stands; a name cast to a status, or a number cast to
// another type, is not.
#include "qvl.h"

void Store(eStat* out, int kind)
{
    if (kind == 1) {
        *out = static_cast<eStat>(15);
    } else if (kind == 2) {
        *out = (eStat)0x1F;
    } else if (kind == 3) {
        *out = eStat(7u);
    } else {
        *out = static_cast<eStat>(QVL_ERR_INTERNAL);
    }
}

unsigned Lines() { return static_cast<unsigned>(15); }
