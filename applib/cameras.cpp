// Making and ending cameras: a slot of the library's table per camera.
#include "barrier.h"
#include "camera_table.h"
#include "qva.h"

namespace {

using namespace qva;

using MakeCall = eStat (*)(hQvl*, const char*, u32, tQvlErrHandler);

eStat Refuse(tQvlErrHandler handler, const char* function, const char* message)
{
    if (handler != nullptr) handler(function, QVL_ERR_OPEN_FAILED, message);
    return QVL_ERR_OPEN_FAILED;
}

// Takes a slot of 1..lastSlot, makes the camera with make and binds the slot
// to its handle; a failed make gives the slot back.
template <class Make>
eStat MakeCamera(const char* function, u32 lastSlot, const char* noSlot, tQvlErrHandler handler, hQvl* handle,
                 Make make)
{
    RecordRef record;
    const u32 slot = ReserveSlot(lastSlot, &record);
    if (slot == 0) return Refuse(handler, function, noSlot);
    if (record == nullptr) return Refuse(handler, function, "Memory Alloc Failed");
    record->handler = handler;
    const eStat status = make();
    if (status != QVL_OK || handle == nullptr || *handle == 0) {
        FreeSlot(slot);
        return status;
    }
    BindSlot(slot, *handle);
    return QVL_OK;
}

// Ends a camera through the core, then frees its buffers: the board holds
// the capture buffers as DMA targets until the core has ended the camera.
eStat EndCamera(hQvl* handle, eStat (*core)(hQvl*))
{
    const hQvl camera = handle != nullptr ? *handle : 0;
    const eStat status = core(handle);
    if (status == QVL_OK || status == QVL_ERR_BAD_CAMERA_HANDLE) {
        RecordRef record = TakeRecord(camera);
        if (record != nullptr) {
            std::lock_guard<std::mutex> hold(record->lock);
            DestroyPairs(record->pairs);
            for (std::vector<BufferPair>& old : record->retired) DestroyPairs(old);
            record->retired.clear();
        }
    }
    return status;
}

} // namespace

extern "C" {

QVL_EXPORT eStat QVA_Create(hQvl* handle, tQvlErrHandler handler)
{
    return Guarded(Barrier{handler}, "QVA_Create", [&] {
        return MakeCamera("QVA_Create", kSlots - 1, "No Channels Available", handler, handle,
                          [&] { return QVL_Create(handle, handler); });
    });
}

QVL_EXPORT eStat QVA_CameraConfigLoad(hQvl* handle, const char* file, u32 boardSelection, tQvlErrHandler handler)
{
    constexpr u32 kBoardSlots = 7;
    return Guarded(Barrier{handler}, "QVA_CameraConfigLoad", [&] {
        return MakeCamera("QVA_CameraConfigLoad", kBoardSlots, "No Boards Available", handler, handle,
                          [&] { return QVL_CameraConfigLoad(handle, file, boardSelection, handler); });
    });
}

QVL_EXPORT eStat QVA_Destroy(hQvl* handle)
{
    return Guarded(handle != nullptr ? *handle : 0, "QVA_Destroy", [&] { return EndCamera(handle, QVL_Destroy); });
}

QVL_EXPORT eStat QVA_CameraRelease(hQvl* handle)
{
    return Guarded(handle != nullptr ? *handle : 0, "QVA_CameraRelease",
                   [&] { return EndCamera(handle, QVL_CameraRelease); });
}

} // extern "C"
