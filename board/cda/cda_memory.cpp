// Device-access layer: memory allocation.
#include <cstdlib>

#include "cda/cda.h"
#include "win32.h"

// Refuses a size not below the physical memory free at the call. The block comes from malloc, and
// *out is written only on success.
u32 CDA_MemoryAlloc(u32 slot, void** out, u32 size, u32 /*reserved1*/, u32 /*reserved2*/)
{
    if (slot > CDA_MAX_DEVICES || out == nullptr) {
        return CDA_ERR_BAD_PARAM;
    }
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        CDA_ErrorReport(slot, "CDA_MemoryAlloc", CDA_ERR_SYSTEM, "GlobalMemoryStatusEx failed");
        return CDA_ERR_SYSTEM;
    }
    if (size >= status.ullAvailPhys) {
        CDA_ErrorReport(slot, "CDA_MemoryAlloc", CDA_ERR_PHYS_MEMORY,
                        "Attempt to allocate block larger than available physical memory");
        return CDA_ERR_PHYS_MEMORY;
    }
    // A zero-byte request still yields a distinct block that can be freed.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        // The low 16 bits of the requested size are carried in the status.
        u32 status_word = CDA_ERR_MALLOC | (size & 0xFFFFu);
        CDA_ErrorReport(slot, "CDA_MemoryAlloc", status_word, "Failed to allocate memory");
        return status_word;
    }
    *out = block;
    return 0;
}

// Frees the block but leaves *pointer unchanged. QVL_FreeAndNull is the caller that nulls it.
u32 CDA_MemoryFree(u32 slot, void** pointer)
{
    if (slot > CDA_MAX_DEVICES || pointer == nullptr || *pointer == nullptr) {
        return CDA_ERR_BAD_PARAM;
    }
    std::free(*pointer);
    return 0;
}
