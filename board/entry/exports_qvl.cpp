// The library's exports named in the core library's QVL_ namespace. This file
// includes none of the public headers: the core library declares calls of
// the same names with other signatures there.
#include <cstdint>

#define QVD_EXPORT_FN extern "C" __attribute__((visibility("default")))

// Defined with the operation table, inside the library's call guard.
namespace qvd {
std::uint32_t QVL_ComParameterGetExport(std::uint32_t index, std::uint32_t code, std::uint32_t* result);
void QVL_MemoryFreeAndNullExport(std::uint32_t handle, void** pointer);
} // namespace qvd

QVD_EXPORT_FN std::uint32_t QVL_ComParameterGet(std::uint32_t index, std::uint32_t code, std::uint32_t* result)
{
    return qvd::QVL_ComParameterGetExport(index, code, result);
}

QVD_EXPORT_FN void QVL_MemoryFreeAndNull(std::uint32_t handle, void** pointer)
{
    qvd::QVL_MemoryFreeAndNullExport(handle, pointer);
}
