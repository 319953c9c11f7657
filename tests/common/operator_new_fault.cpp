// The test program's operator new and delete, over malloc and free, with
// the armed failure of operator_new_fault.h.
#include "operator_new_fault.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_armed = false;
thread_local size_t t_bytes = 0;
thread_local size_t t_most = SIZE_MAX;

} // namespace

namespace qvl::test {

void FailNextAllocation(size_t bytes, size_t most)
{
    t_bytes = bytes;
    t_most = most;
    t_armed = true;
}

bool AllocationFaultMissed()
{
    const bool missed = t_armed;
    t_armed = false;
    return missed;
}

} // namespace qvl::test

void* operator new(size_t size)
{
    if (t_armed && size >= t_bytes && size <= t_most) {
        t_armed = false;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

// Every other form goes through the same pair, so that no block made by one
// allocator is freed by another (the sanitizers check that they match).
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
