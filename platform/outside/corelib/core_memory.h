// Blocks the core library allocates itself (for handle 0 or a closed camera).
// Each is remembered, so that a free finds who allocated a block and never
// hands a block to the wrong allocator.
#pragma once

#include <cstddef>

namespace corelib {

void* CoreAlloc(size_t size);
// Frees the block when the core library allocated it; false otherwise.
bool CoreFree(void* block);

} // namespace corelib
