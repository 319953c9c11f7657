// Memory that the library allocates from the device layer and frees.
#include "qvd_memory.h"

void QVL_FreeAndNull(void** pointer)
{
    if (pointer != nullptr && *pointer != nullptr) {
        CDA_MemoryFree(0, pointer);
        *pointer = nullptr;
    }
}
