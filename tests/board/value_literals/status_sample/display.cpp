// Sample tree of the bare-status check: sizes may be numbers, statuses not.
#include "qvl.h"

unsigned BytesPerPixel(unsigned format)
{
    return format == 1 ? 1 : 4;
}

eStat Paint(int surface)
{
    if (surface == 0) {
        return QVL_ERR_INVALID_POINTER;
    }
    return 31;
}
