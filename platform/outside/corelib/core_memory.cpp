/*
 * Tracks each block CoreAlloc returns in a set guarded by one mutex. CoreFree frees only the
 * pointers it finds in that set and answers false for any other pointer, leaving it alone.
 */
#include "core_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace corelib {

namespace {

std::mutex lock;
std::unordered_set<void*>& Blocks()
{
    static auto* blocks = new std::unordered_set<void*>;
    return *blocks;
}

} // namespace

void* CoreAlloc(size_t size)
{
    void* block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    Blocks().insert(block);
    return block;
}

bool CoreFree(void* block)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (Blocks().erase(block) == 0) return false;
    }
    free(block);
    return true;
}

} // namespace corelib
