// A failed allocation, injected: the test program's operator new is
// replaced, and the next allocation of at least a given size on the calling
// thread throws std::bad_alloc, as on a machine out of memory. Tests that
// use it add operator_new_fault.cpp to their program's sources.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvl::test {

// The next allocation on this thread of at least `bytes` (and at most
// `most`) fails, once.
void FailNextAllocation(size_t bytes, size_t most = SIZE_MAX);
// Whether the armed failure has not happened yet; disarms it.
bool AllocationFaultMissed();

} // namespace qvl::test
