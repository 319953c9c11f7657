// Register mapping: a mapped window is a reserved, inaccessible range of
// addresses (a direct dereference faults); the register calls find the
// mapping of an address and reach the board model through its PCI function.
#include "framework.h"
#include "sim/machine.h"

#include <sys/mman.h>

namespace qvl::kmdf {

namespace {

// One window from MmMapIoSpace: the reserved address range, the board that serves it, the range's
// offset into the board's register window, and the driver current at mapping time.
struct Mapping {
    uintptr_t base;
    size_t length;
    std::shared_ptr<sim::Board> board; // kept while mapped
    uint32_t windowOffset;
    Driver* driver;
};

std::mutex g_mappingsLock;
// Ordered by base, so Find reaches the candidate mapping with upper_bound.
std::map<uintptr_t, Mapping> g_mappings; // by base, under g_mappingsLock

// The board whose register window holds [address, address + length).
std::shared_ptr<sim::Board> BoardAt(uint64_t address, size_t length, uint32_t& offset)
{
    std::shared_ptr<sim::Machine> machine = sim::Current();
    if (machine == nullptr) return nullptr;
    for (const std::shared_ptr<sim::Board>& board : machine->Boards()) {
        uint64_t base = board->pci->WindowBusAddress();
        uint64_t size = board->pci->WindowSize();
        // Window at 0xF0000000 of size 0x1000, address 0xF0000010, length 0x20: 0x10 + 0x20 ≤
        // 0x1000, so offset is 0x10.
        if (address >= base && address - base + length <= size) {
            offset = static_cast<uint32_t>(address - base);
            return board;
        }
    }
    return nullptr;
}

// The mapping an access of width bytes at reg falls in; a breach when none
// or when the access runs past its end.
bool Find(const volatile void* reg, unsigned width, Mapping& out, const char* call)
{
    auto address = reinterpret_cast<uintptr_t>(reg);
    {
        std::lock_guard<std::mutex> lock(g_mappingsLock);
        // upper_bound gives the first base above the address; stepping back gives the highest base
        // at or below it, the only mapping that can hold it.
        auto it = g_mappings.upper_bound(address);
        if (it != g_mappings.begin()) {
            --it;
            const Mapping& m = it->second;
            if (address < m.base + m.length) {
                // Mapping 0x1000 of length 0x100, 4-byte access at 0x10FE: 0x10FE is inside, but
                // 0x1102 passes 0x1100, so this is a breach.
                if (address + width > m.base + m.length) {
                    Breach("register access straddles the mapping's end", const_cast<const void*>(reg), call, false);
                    return false;
                }
                // Copied out under the lock; the copy's board reference keeps the board alive
                // after an unmap.
                out = m;
                return true;
            }
        }
    }
    Breach("register access outside every mapped window", const_cast<const void*>(reg), call, false);
    return false;
}

uint32_t Read(const volatile void* reg, unsigned width, const char* call)
{
    Mapping m;
    // A failed lookup or board read yields all ones.
    if (!Find(reg, width, m, call)) return 0xFFFFFFFFu;
    uint32_t value = 0xFFFFFFFFu;
    uint32_t offset = m.windowOffset + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) - m.base);
    if (!m.board->pci->RegisterRead(offset, width, value)) value = 0xFFFFFFFFu;
    // Width 4 is kept whole because 1u << 32 is undefined; width 2 masks to 0xFFFF.
    return width == 4 ? value : value & ((1u << (8 * width)) - 1);
}

void Write(volatile void* reg, unsigned width, uint32_t value, const char* call)
{
    Mapping m;
    if (!Find(reg, width, m, call)) return;
    // The board offset is the window offset plus the address's distance from the mapping base.
    uint32_t offset = m.windowOffset + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) - m.base);
    m.board->pci->RegisterWrite(offset, width, value);
}

} // namespace

// Counts the windows each driver still holds, matched by the driver recorded at mapping time.
long MappedWindows(Driver* driver)
{
    std::lock_guard<std::mutex> lock(g_mappingsLock);
    long n = 0;
    for (auto& [base, m] : g_mappings)
        if (m.driver == driver) ++n;
    return n;
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API PVOID MmMapIoSpace(PHYSICAL_ADDRESS address, SIZE_T length, MEMORY_CACHING_TYPE)
{
    // Zero length or a level above DISPATCH yields null.
    if (!LevelAtMost(DISPATCH_LEVEL, "MmMapIoSpace") || length == 0) return nullptr;
    uint32_t offset = 0;
    std::shared_ptr<qvl::sim::Board> board = BoardAt(static_cast<uint64_t>(address.QuadPart), length, offset);
    if (board == nullptr) return nullptr;
    // PROT_NONE makes any direct dereference fault, so registers are reachable only through the
    // calls below; MAP_NORESERVE commits no backing memory.
    void* base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> lock(g_mappingsLock);
    auto key = reinterpret_cast<uintptr_t>(base);
    // The key is a fresh mmap address, unique while mapped.
    g_mappings[key] = Mapping{key, length, std::move(board), offset, CurrentDriver()};
    return base;
}

QVL_KMDF_API void MmUnmapIoSpace(PVOID base, SIZE_T length)
{
    {
        std::lock_guard<std::mutex> lock(g_mappingsLock);
        auto it = g_mappings.find(reinterpret_cast<uintptr_t>(base));
        // Base and length must both match the original mapping exactly.
        if (it == g_mappings.end() || it->second.length != length) {
            Breach(it == g_mappings.end() ? "unmapping an address that is not mapped"
                                          : "unmapping with another length than mapped",
                   base, "MmUnmapIoSpace", false);
            return;
        }
        // Erasing drops the board reference held since mapping; the range itself is released after
        // the lock is let go.
        g_mappings.erase(it);
    }
    munmap(base, length);
}

// Read has already masked the value to one byte, so the cast loses nothing.
QVL_KMDF_API UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg)
{
    return static_cast<UCHAR>(Read(reg, 1, "READ_REGISTER_UCHAR"));
}
QVL_KMDF_API USHORT READ_REGISTER_USHORT(volatile USHORT* reg)
{
    return static_cast<USHORT>(Read(reg, 2, "READ_REGISTER_USHORT"));
}
QVL_KMDF_API ULONG READ_REGISTER_ULONG(volatile ULONG* reg) { return Read(reg, 4, "READ_REGISTER_ULONG"); }
QVL_KMDF_API void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value)
{
    Write(reg, 1, value, "WRITE_REGISTER_UCHAR");
}
QVL_KMDF_API void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value)
{
    Write(reg, 2, value, "WRITE_REGISTER_USHORT");
}
QVL_KMDF_API void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value)
{
    Write(reg, 4, value, "WRITE_REGISTER_ULONG");
}
