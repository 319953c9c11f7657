// Memory of the capture-buffer records: zeroed blocks from the device-access
// layer's allocator, and their release.
#pragma once

#include <cstring>

#include "cda/cda.h"

// A block of bytes whose pages are left untouched (not zeroed); the
// allocator's status.
template <typename T> u32 QVK_AllocUntouched(u32 hCda, T** out, u32 bytes)
{
    void* block = nullptr;
    u32 status = CDA_MemoryAlloc(hCda, &block, bytes, 0, 0);
    if (status == 0) *out = static_cast<T*>(block);
    return status;
}

// A zeroed block of bytes (default: one T); the allocator's status.
template <typename T> u32 QVK_AllocZeroed(u32 hCda, T** out, u32 bytes = sizeof(T))
{
    u32 status = QVK_AllocUntouched(hCda, out, bytes);
    if (status == 0) std::memset(*out, 0, bytes);
    return status;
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
