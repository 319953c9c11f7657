// The cameras made through the application library: one slot per camera,
// found again by the handle the core library gave it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "qvb.h"
#include "qvl.h"

namespace qva {

// One of the application's buffers with the capture buffer the board fills
// for it.
struct BufferPair {
    tQvlBufferEntry userEntry{}; // the application's address and context
    hQvbBuf capture = nullptr;   // system memory the board captures into
    hQvbBuf user = nullptr;      // wraps the application's memory
};

// Destroys the buffers of the pairs (each may be null).
void DestroyPairs(std::vector<BufferPair>& pairs);

struct CameraRecord {
    CameraRecord();
    ~CameraRecord();
    CameraRecord(const CameraRecord&) = delete;
    CameraRecord& operator=(const CameraRecord&) = delete;

    u32 guard;
    // Held around every change of the pairs and every conversion.
    std::mutex lock;
    // The error handler the camera was made with (may be null).
    tQvlErrHandler handler = nullptr;
    // Set once the application has set QVL_USER_FORMAT.
    std::atomic<bool> userFormatSet{false};
    // The pairs of the destination list the core was last given.
    std::vector<BufferPair> pairs;
    // Pairs of earlier lists whose capture buffers the board may still hold
    // as DMA targets: kept until a start or an apply has built the ring from
    // a later list, or the camera is gone.
    std::vector<std::vector<BufferPair>> retired;
    u32 guardComplement;
};

using RecordRef = std::shared_ptr<CameraRecord>;

// Number of slots, slot 0 included (which stays empty).
constexpr u32 kSlots = 15;

// Takes the lowest free slot of 1..lastSlot for a camera in the making.
// Returns the slot, or 0 when none is free; *record receives the new record
// (null when it could not be allocated, the slot then stays free).
u32 ReserveSlot(u32 lastSlot, RecordRef* record);
// Gives a reserved slot back (its camera could not be made).
void FreeSlot(u32 slot);
// Binds a reserved slot to the handle the core library gave its camera.
void BindSlot(u32 slot, hQvl handle);
// The record of a handle: 0, or 8 for handle 0 or a handle without a slot,
// 1 for a handle above 14 that is not of the camera-handle class.
eStat FindRecord(hQvl handle, RecordRef* record);
// Takes the handle's record out of the table; null when it has none.
RecordRef TakeRecord(hQvl handle);

} // namespace qva
