/*
 * Keeps a fixed-size table of camera records guarded by one mutex. ReserveSlot claims a free slot
 * and allocates its record, BindSlot later attaches the core's handle, and FindRecord or
 * TakeRecord look records up by that handle. Records are shared_ptr, so a caller that holds one
 * keeps it alive after TakeRecord empties the slot. A record's destructor destroys every buffer
 * pair it still holds, both current and retired.
 */
#include "camera_table.h"

#include <array>
#include <new>

namespace qva {
namespace {

// A record stores this value and its bitwise complement in its first and last fields.
constexpr u32 kGuard = 0x51564131u; // "QVA1"

struct Slot {
    bool taken = false;
    hQvl handle = 0; // 0 while the camera is being made
    RecordRef record;
};

std::mutex tableLock;
std::array<Slot, kSlots> table;

} // namespace

void DestroyPairs(std::vector<BufferPair>& pairs)
{
    for (BufferPair& p : pairs) {
        if (p.capture != nullptr) QVB_BufferDestroy(&p.capture);
        if (p.user != nullptr) QVB_BufferDestroy(&p.user);
    }
    pairs.clear();
}

CameraRecord::CameraRecord() : guard(kGuard), guardComplement(~kGuard) { }

CameraRecord::~CameraRecord()
{
    DestroyPairs(pairs);
    for (std::vector<BufferPair>& old : retired) DestroyPairs(old);
}

u32 ReserveSlot(u32 lastSlot, RecordRef* record)
{
    std::lock_guard<std::mutex> hold(tableLock);
    // Slot 0 is skipped and lastSlot is clamped below kSlots; e.g. lastSlot 7 searches slots 1
    // through 7.
    for (u32 slot = 1; slot <= lastSlot && slot < kSlots; ++slot) {
        if (table[slot].taken) continue;
        CameraRecord* made = new (std::nothrow) CameraRecord();
        // A failed allocation returns the slot number with a null record and leaves the slot
        // untaken.
        if (made == nullptr) {
            record->reset();
            return slot;
        }
        // The slot is taken with handle 0 until BindSlot, so no lookup by a real handle can match
        // it in between.
        table[slot] = Slot{true, 0, RecordRef(made)};
        *record = table[slot].record;
        return slot;
    }
    return 0;
}

void FreeSlot(u32 slot)
{
    std::lock_guard<std::mutex> hold(tableLock);
    if (slot < kSlots) table[slot] = Slot{};
}

void BindSlot(u32 slot, hQvl handle)
{
    std::lock_guard<std::mutex> hold(tableLock);
    if (slot < kSlots) table[slot].handle = handle;
}

eStat FindRecord(hQvl handle, RecordRef* record)
{
    if (handle == 0) return QVL_ERR_INTERNAL;
    std::lock_guard<std::mutex> hold(tableLock);
    for (const Slot& s : table)
        if (s.taken && s.handle == handle) {
            *record = s.record;
            return QVL_OK;
        }
    const bool cameraClass = (handle & QVL_HANDLE_CLASS) == QVL_HANDLE_CLASS;
    // E.g. handle 20 without the class bits gives QVL_ERR_BAD_CAMERA_HANDLE, while handle 5, or
    // any camera-class handle without a slot, gives QVL_ERR_INTERNAL.
    return handle >= kSlots && !cameraClass ? QVL_ERR_BAD_CAMERA_HANDLE : QVL_ERR_INTERNAL;
}

RecordRef TakeRecord(hQvl handle)
{
    if (handle == 0) return nullptr;
    std::lock_guard<std::mutex> hold(tableLock);
    for (Slot& s : table)
        if (s.taken && s.handle == handle) {
            // The table's reference moves to the caller before the slot is reset, so the record
            // outlives the slot only through the caller.
            RecordRef record = std::move(s.record);
            s = Slot{};
            return record;
        }
    return nullptr;
}

} // namespace qva
