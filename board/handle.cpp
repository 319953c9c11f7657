// Camera handles and the table of open boards.
#include "handle.h"

#include "err_info.h"

namespace {

// Board records indexed by slot. Slot 0 and slots at or above QVD_BOARD_SLOTS are never read or
// written, and each load or store is atomic.
std::atomic<Qvd*> g_apsQvd[QVD_BOARD_SLOTS];

// Decoding failures are reported without an error-info record: they reach
// neither a channel's record nor a user handler.
eStat DecodeFailure(const char* functionName, eStat code, const char* message)
{
    QVL_ErrReport(functionName, code, message, nullptr);
    return code;
}

} // namespace

Qvd* QVD_BoardTableGet(u32 slot)
{
    return (slot > 0 && slot < QVD_BOARD_SLOTS) ? g_apsQvd[slot].load() : nullptr;
}

void QVD_BoardTableSet(u32 slot, Qvd* record)
{
    if (slot > 0 && slot < QVD_BOARD_SLOTS) {
        g_apsQvd[slot] = record;
    }
}

eStat QVD_hQvl2psQvd(hQvl handle, Qvd** out)
{
    constexpr const char* kName = "QVD_hQvl2psQvd";
    // Handle 0 is reported. A handle whose top byte is not the camera class returns
    // QVL_ERR_BAD_CAMERA_HANDLE without a report.
    if (handle == 0) {
        return DecodeFailure(kName, QVL_ERR_INTERNAL, "Invalid camera handle");
    }
    if ((handle & QVD_HANDLE_TOP_MASK) != QVL_HANDLE_CLASS) {
        return QVL_ERR_BAD_CAMERA_HANDLE;
    }
    // The low three bits give the slot. Slot 0, an out-of-range slot and an empty slot all read as
    // null and are reported.
    Qvd* record = QVD_BoardTableGet(handle & QVD_HANDLE_SLOT_MASK);
    if (record == nullptr) {
        return DecodeFailure(kName, QVL_ERR_INTERNAL, "NULL psQvd structure pointer inserted");
    }
    *out = record;
    return QVL_OK;
}

u32 QVD_hQvl2dwChan(hQvl handle)
{
    // Handle 0xDA000023 has channel field 2, so channel 1 in slot 3. A field of 0 wraps to
    // 0xFFFFFFFF, which the range check in QVD_hQvl2psQvdChan rejects.
    return ((handle & QVD_HANDLE_CHANNEL_MASK) >> QVD_HANDLE_CHANNEL_SHIFT) - 1;
}

eStat QVD_hQvl2psQvdChan(hQvl handle, QvdChan** out)
{
    constexpr const char* kName = "QVD_hQvl2psQvdChan";
    Qvd* record = nullptr;
    eStat status = QVD_hQvl2psQvd(handle, &record);
    if (status != QVL_OK) {
        return status;
    }
    u32 channel = QVD_hQvl2dwChan(handle);
    if (channel >= QVD_CHANNELS) {
        return DecodeFailure(kName, QVL_ERR_INTERNAL, "Channel index out of range");
    }
    *out = record->psQvdChan[channel];
    return QVL_OK;
}

eStat QVD_hQvl2psErrInfo(hQvl handle, ErrInfo** out)
{
    // A handle carrying every bit of the other class is refused as not implemented before the
    // camera class is checked.
    if (QVD_HandleHasClass(handle, QVL_HANDLE_CLASS_OTHER)) {
        return QVL_ERR_NOT_IMPLEMENTED;
    }
    if (!QVD_HandleHasClass(handle, QVL_HANDLE_CLASS)) {
        return QVL_ERR_BAD_CAMERA_HANDLE;
    }
    QvdChan* channel = nullptr;
    eStat status = QVD_hQvl2psQvdChan(handle, &channel);
    if (status != QVL_OK) {
        return status;
    }
    if (channel == nullptr) {
        return DecodeFailure("QVD_hQvl2psErrInfo", QVL_ERR_INTERNAL,
                             "NULL psQvdChan structure pointer");
    }
    *out = channel->psErrInfo;
    return QVL_OK;
}

eStat QVD_SetHandle(hQvl handle, u32 flags)
{
    QvdChan* channel = nullptr;
    eStat status = QVD_hQvl2psQvdChan(handle, &channel);
    if (status != QVL_OK) {
        return status;
    }
    if (channel == nullptr) {
        return DecodeFailure("QVD_SetHandle", QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer");
    }
    // The flags are atomically ORed into the channel's handle word; bits already set stay set and
    // none is cleared.
    channel->hQvl.fetch_or(flags);
    return QVL_OK;
}
