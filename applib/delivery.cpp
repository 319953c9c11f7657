#include "delivery.h"

#include "camera_formats.h"
#include "destination_list.h"
#include "qvi.h"

namespace qva {
namespace {

// The pair whose capture buffer the board delivered: of the current list,
// or of an earlier one the board still fills until its ring is built again.
const BufferPair* FindPair(const CameraRecord& record, const void* context)
{
    for (const BufferPair& p : record.pairs)
        if (p.capture != nullptr && static_cast<const void*>(p.capture) == context) return &p;
    for (auto old = record.retired.rbegin(); old != record.retired.rend(); ++old)
        for (const BufferPair& p : *old)
            if (p.capture != nullptr && static_cast<const void*>(p.capture) == context) return &p;
    return nullptr;
}

// Gets the oldest delivered capture buffer, converts it into its
// application buffer and answers with the application's entry. The capture
// buffer stays delivered until the application releases it.
eStat ConvertedGet(AcquireCall core, hQvl camera, CameraRecord& record, tQvlBufferEntry* entry)
{
    tQvlBufferEntry captured{};
    eStat status = core(camera, QVL_BUFFER_GET, &captured);
    if (status != QVL_OK) return status;
    const BufferPair* p = FindPair(record, captured.pContext);
    if (p == nullptr) return QVL_ERR_INTERNAL;
    status = QVI_Convert(p->capture, p->user);
    if (status != QVL_OK) return status;
    void* address = nullptr;
    status = QVB_BufferParameterGet(p->user, QVB_BUF_ADDRESS, &address);
    if (status != QVL_OK) return status;
    *entry = tQvlBufferEntry{address, p->userEntry.pContext};
    return QVL_OK;
}

eStat BufferGet(AcquireCall core, hQvl camera, tQvlBufferEntry* entry)
{
    RecordRef record;
    eStat status = FindRecord(camera, &record);
    if (status != QVL_OK) return status;
    if (entry == nullptr) return QVL_ERR_INVALID_POINTER;
    std::lock_guard<std::mutex> hold(record->lock);
    CameraFormats formats;
    status = ReadFormats(camera, record.get(), &formats);
    if (status != QVL_OK) return status;
    return formats.Convert() ? ConvertedGet(core, camera, *record, entry) : core(camera, QVL_BUFFER_GET, entry);
}

} // namespace

eStat Acquire(AcquireCall core, hQvl camera, eAcq command, void* argument)
{
    if (command == QVL_BUFFER_GET) return BufferGet(core, camera, static_cast<tQvlBufferEntry*>(argument));
    const eStat status = core(camera, command, argument);
    // A start builds the ring from the current list: the board has let go of
    // the capture buffers of earlier lists.
    if (status == QVL_OK && command == QVL_START) {
        RecordRef record;
        if (FindRecord(camera, &record) == QVL_OK) {
            std::lock_guard<std::mutex> hold(record->lock);
            ReleaseRetired(*record);
        }
    }
    return status;
}

} // namespace qva
