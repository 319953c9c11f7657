// Counted allocation for diagnosing memory use.
#include "barrier.h"
#include "imk_internal.h"

#include <cstdlib>

namespace {

uint32_t g_allocations;
uint32_t g_frees;
uint64_t g_bytes; // running total; frees do not reduce it

} // namespace

IMK_API void* IMK_DebugMalloc(int32_t size)
{
    return imk::Guarded("IMK_DebugMalloc", [&]() -> void* {
        if (size < 0) {
            imk::fail("IMK_DebugMalloc", IMK_ERR_BAD_PARAMETER, "Negative size");
            return nullptr;
        }
        void* block = std::malloc(size ? size_t(size) : 1);
        if (block != nullptr) {
            imk::LockGuard lock;
            ++g_allocations;
            g_bytes += uint32_t(size);
        }
        return block;
    });
}

IMK_API uint32_t IMK_DebugFree(void* block)
{
    return imk::Guarded("IMK_DebugFree", [&]() -> uint32_t {
        std::free(block);
        imk::LockGuard lock;
        ++g_frees;
        return 0;
    });
}

// The bytes-allocated total, held at 0xFFFFFFFF once it no longer fits.
IMK_API uint32_t IMK_DebugMallocPrint(void)
{
    return imk::Guarded("IMK_DebugMallocPrint", [&]() -> uint32_t {
        imk::LockGuard lock;
        return g_bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(g_bytes);
    });
}
