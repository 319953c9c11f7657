// The board library's export named in the core library's QVL_ namespace; the
// core library declares a call of the same name with another type in the
// public header, so this file includes none of them.
#include <cstdint>

void TestBoardMemoryFreeAndNull(std::uint32_t handle, void** block);

extern "C" __attribute__((visibility("default"))) void QVL_MemoryFreeAndNull(std::uint32_t handle, void** block)
{
    TestBoardMemoryFreeAndNull(handle, block);
}
