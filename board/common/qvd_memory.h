// Memory that the library hands out and takes back.
#pragma once

#include "qvd.h"

// Frees *pointer through the device layer and nulls it, when both are
// non-null. Every block the library allocated from the device layer is
// released this way.
void QVL_FreeAndNull(void** pointer);

#include <new>

#include "cda/cda.h"

// Allocates a record of type T from the device layer (slot 0) and constructs
// it zeroed. Returns the device layer's status; *out is untouched on failure.
template <typename T> u32 QVL_RecordAlloc(T** out)
{
    void* block = nullptr;
    u32 status = CDA_MemoryAlloc(0, &block, sizeof(T), 0, 0);
    if (status == 0) {
        *out = new (block) T{};
    }
    return status;
}

// Frees a record of QVL_RecordAlloc and nulls the pointer.
template <typename T> void QVL_RecordFree(T** record)
{
    void* block = *record;
    QVL_FreeAndNull(&block);
    *record = nullptr;
}
