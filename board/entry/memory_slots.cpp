// The memory slots of the operation table and the export
// QVL_MemoryFreeAndNull: blocks of the device layer of the board a camera
// handle names.
#include "base/handle.h"
#include "base/operations.h"
#include "cda/cda.h"

namespace {

// The device handle of the board a camera handle names.
eStat BoardDevice(hQvl handle, u32* device)
{
    Qvd* record = nullptr;
    eStat status = QVD_hQvl2psQvd(handle, &record);
    if (status != QVL_OK) {
        return status;
    }
    if (record->psQvdBoard == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    *device = record->psQvdBoard->dwDevice;
    return QVL_OK;
}

} // namespace

void qvd::QVL_MemoryFreeAndNull(u32 handle, void** pointer)
{
    if (pointer == nullptr || *pointer == nullptr) {
        return;
    }
    if (handle == 0) {
        CDA_MemoryFree(0, pointer);
        *pointer = nullptr;
    } else if (QVD_HandleHasClass(handle, QVL_HANDLE_CLASS_OTHER)) {
        // A handle class this library does not serve.
    } else if (QVD_HandleHasClass(handle, QVL_HANDLE_CLASS)) {
        QVD_MemoryFree(handle, pointer);
    }
}

eStat QVD_MemoryAlloc(hQvl handle, void** out, u32 size, u32 reserved1, u32 reserved2)
{
    u32 device = 0;
    eStat status = BoardDevice(handle, &device);
    if (status != QVL_OK) {
        return status;
    }
    return CDA_MemoryAlloc(device, out, size, reserved1, reserved2) == 0 ? QVL_OK : QVL_ERR_SYSTEM_CALL_FAILED;
}

eStat QVD_MemoryFree(hQvl handle, void** pointer)
{
    if (pointer == nullptr || *pointer == nullptr) {
        // The device layer's own code, passed through unchanged.
        return CDA_ERR_BAD_PARAM;
    }
    u32 device = 0;
    eStat status = BoardDevice(handle, &device);
    if (status != QVL_OK) {
        return status;
    }
    if (CDA_MemoryFree(device, pointer) != 0) {
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
    *pointer = nullptr;
    return QVL_OK;
}
