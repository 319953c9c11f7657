// Memory of the capture-buffer records: zeroed blocks from the device-access
// layer's allocator, and their release.
#pragma once

#include <cstring>

#include "cda/cda.h"

// A zeroed block of bytes (default: one T); the allocator's status.
template <typename T> u32 QVK_AllocZeroed(u32 hCda, T** out, u32 bytes = sizeof(T))
{
    void* block = nullptr;
    u32 status = CDA_MemoryAlloc(hCda, &block, bytes, 0, 0);
    if (status != 0) return status;
    std::memset(block, 0, bytes);
    *out = static_cast<T*>(block);
    return 0;
}

// Frees a block and clears the pointer to it.
template <typename T> void QVK_FreeBlock(u32 hCda, T** pointer)
{
    if (*pointer != nullptr) {
        void* block = *pointer;
        CDA_MemoryFree(hCda, &block);
        *pointer = nullptr;
    }
}

inline uint64_t QVK_AlignUp(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}
