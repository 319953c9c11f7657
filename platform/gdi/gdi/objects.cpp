// Handles are table slots with a generation: a slot is reused only with a new
// generation, so a stale handle never names a new object.
#include "objects.h"

#include <array>
#include <deque>
#include <vector>

namespace qvl::gdi {

namespace {

// A handle word: a tag that sets GDI handles apart from other handles in the
// top byte, then the generation and the slot index + 1. A 32-bit word keeps
// fewer slots and generations.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr unsigned kTagShift = 48;
constexpr unsigned kIndexBits = 20;
constexpr uintptr_t kGenerationMask = 0xFFFFF;
#else
constexpr unsigned kTagShift = 24;
constexpr unsigned kIndexBits = 16;
constexpr uintptr_t kGenerationMask = 0xFF;
#endif
constexpr uintptr_t kTag = uintptr_t(0x6D) << kTagShift;
constexpr uintptr_t kIndexMask = (uintptr_t(1) << kIndexBits) - 1;

struct Slot {
    std::shared_ptr<Object> object;
    uint32_t generation = 1;
};

struct Table {
    std::vector<Slot> slots;
    std::deque<uint32_t> free;
    std::array<size_t, 16> live{};
};

Table& TheTable()
{
    static Table* table = new Table; // outlives every static that may still hold a handle
    return *table;
}

bool Decode(HGDIOBJ handle, uint32_t& index, uint32_t& generation)
{
    const auto v = reinterpret_cast<uintptr_t>(handle);
    if ((v & (uintptr_t(0xFF) << kTagShift)) != kTag || (v & kIndexMask) == 0) return false;
    index = static_cast<uint32_t>((v & kIndexMask) - 1);
    generation = static_cast<uint32_t>((v >> kIndexBits) & kGenerationMask);
    return true;
}

} // namespace

std::mutex& TableLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

HGDIOBJ AddObject(std::shared_ptr<Object> object)
{
    if (object == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(TableLock());
    Table& t = TheTable();
    uint32_t index;
    if (!t.free.empty()) {
        index = t.free.front();
        t.free.pop_front();
    } else {
        if (t.slots.size() >= kIndexMask) return nullptr;
        index = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    Slot& slot = t.slots[index];
    if (!object->stock) ++t.live[static_cast<size_t>(object->kind)];
    slot.object = std::move(object);
    return reinterpret_cast<HGDIOBJ>(kTag | (uintptr_t(slot.generation) << kIndexBits) | (index + 1));
}

std::shared_ptr<Object> FindObject(HGDIOBJ handle)
{
    uint32_t index, generation;
    if (!Decode(handle, index, generation)) return nullptr;
    std::lock_guard<std::mutex> lock(TableLock());
    const Table& t = TheTable();
    if (index >= t.slots.size() || t.slots[index].generation != generation) return nullptr;
    return t.slots[index].object;
}

bool RemoveObject(HGDIOBJ handle)
{
    uint32_t index, generation;
    if (!Decode(handle, index, generation)) return false;
    std::shared_ptr<Object> gone; // destroyed after the lock is dropped
    {
        std::lock_guard<std::mutex> lock(TableLock());
        Table& t = TheTable();
        if (index >= t.slots.size() || t.slots[index].generation != generation || !t.slots[index].object) return false;
        Slot& slot = t.slots[index];
        gone = std::move(slot.object);
        if (!gone->stock) --t.live[static_cast<size_t>(gone->kind)];
        slot.generation = (slot.generation % kGenerationMask) + 1;
        t.free.push_back(index); // the longest free slot is reused first
    }
    return true;
}

size_t LiveObjects(Kind kind)
{
    std::lock_guard<std::mutex> lock(TableLock());
    return TheTable().live[static_cast<size_t>(kind)];
}

} // namespace qvl::gdi
