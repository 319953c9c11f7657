// The core library's calls under the library's prefix, with the
// destination-list and format services in between.
#include "barrier.h"
#include "camera_formats.h"
#include "delivery.h"
#include "destination_list.h"
#include "formats.h"
#include "qva.h"

namespace {

using namespace qva;

// Option bits are masked off before a parameter's identity is compared, so an applied or forced
// set of a parameter is still recognised.
constexpr u32 kOptionBits = QVL_PARAM_APPLY | QVL_PARAM_FORCE;

eStat SetList(hQvl camera, eParam param, void* value)
{
    RecordRef record;
    // A camera without a record here, such as one not made through this library, has its list set
    // in the core unchanged.
    if (FindRecord(camera, &record) != QVL_OK) return QVL_ParameterSet(camera, param, value);
    // The lock covers the format read and the list change, so a buffer get, which takes the same
    // lock, sees either the old pairs or the new ones.
    std::lock_guard<std::mutex> hold(record->lock);
    CameraFormats formats;
    eStat status = ReadFormats(camera, record.get(), &formats);
    if (status != QVL_OK) return status;
    // When the formats differ, the core receives the library's capture buffers instead of the
    // application's list.
    if (formats.Convert()) {
        return SetDestinationList(camera, static_cast<const tQvlBufferEntry*>(value), *record, formats);
    }
    // The application's own buffers: the board may still hold the library's.
    status = QVL_ParameterSet(camera, param, value);
    // The previous pairs move to retired only once the core accepts the application's list, since
    // the board may still target their capture buffers.
    if (status == QVL_OK && !record->pairs.empty()) record->retired.push_back(std::move(record->pairs));
    record->pairs.clear();
    return status;
}

// After a set: the choice of a user format is remembered, and an applied
// set has built the ring from the current list.
void AfterSet(hQvl camera, eParam param)
{
    RecordRef record;
    if (FindRecord(camera, &record) != QVL_OK) return;
    // The flag stays set from then on, also for an applied or forced set; from then on ReadFormats
    // uses the user format.
    if ((param & ~kOptionBits) == QVL_USER_FORMAT) record->userFormatSet = true;
    // An applied set has rebuilt the ring, so the retired pairs can go; retired is changed only
    // under the record lock.
    if ((param & QVL_PARAM_APPLY) != 0) {
        std::lock_guard<std::mutex> hold(record->lock);
        ReleaseRetired(*record);
    }
}

eStat ReadAnswer(hQvl camera, eParam param, u32* out) { return QVL_ParameterGet(camera, param, out); }

// The geometry answers of QVL_CVB_PARAM: *value holds the selector on entry.
eStat GeometryAnswer(hQvl camera, const CameraFormats& f, u32* value)
{
    // The selector arrives in the same word the answer leaves in, so it is read before anything is
    // written.
    const u32 selector = *value;
    u32 answer = 0, lines = 0, pitch = 0;
    // ScaledProduct refuses a zero divisor, but ParameterGet has already refused a format with
    // zero bits.
    const u32 userBits = BitsPerPixel(f.user), captureBits = BitsPerPixel(f.capture);
    eStat status = QVL_OK;
    switch (selector) {
    case QVA_CVB_XLENGTH:
        status = ReadAnswer(camera, QVL_ROI_XLENGTH_SCALED, &answer);
        break;
    case QVA_CVB_YLENGTH:
        status = ReadAnswer(camera, QVL_ROI_YLENGTH_SCALED, &answer);
        break;
    case QVA_CVB_LINE_PITCH:
        if ((status = ReadAnswer(camera, QVL_BUF_DST_XLENGTH, &pitch)) != QVL_OK) break;
        // The core's line length is in capture bytes, and scaling by user bits over capture bits
        // gives the user line; e.g. pitch 1000 with 8-bit capture and a 24-bit user format answers
        // 3000.
        if (!ScaledProduct(pitch, userBits, captureBits, &answer)) return QVL_ERR_OVERFLOW;
        break;
    case QVA_CVB_IMAGE_SIZE:
        if ((status = ReadAnswer(camera, QVL_ROI_YLENGTH_SCALED, &lines)) != QVL_OK) break;
        if ((status = ReadAnswer(camera, QVL_BUF_DST_XLENGTH, &pitch)) != QVL_OK) break;
        // Lines times pitch is widened to 64 bits, so only a result above 32 bits is refused; e.g.
        // 480 lines of pitch 1000, scaled from 8 to 24 bits, give 1440000.
        if (!ScaledProduct(uint64_t{lines} * pitch, userBits, captureBits, &answer)) return QVL_ERR_OVERFLOW;
        break;
    default:
        // Any other selector is answered from the user format's row; an unknown selector or a
        // format that is not a user format is refused.
        if (!FormatAnswer(selector, f.user, &answer)) return QVL_ERR_BAD_PARAMETER;
    }
    // When a core read fails, value keeps the selector.
    if (status == QVL_OK) *value = answer;
    return status;
}

eStat ParameterGet(hQvl camera, eParam param, void* value)
{
    RecordRef record;
    // The lookup status is ignored; without a record, record stays null and ReadFormats treats the
    // user format as not chosen.
    FindRecord(camera, &record);
    CameraFormats f;
    eStat status = ReadFormats(camera, record.get(), &f);
    if (status != QVL_OK) return status;
    // Every get, not only QVL_CVB_PARAM, is refused when the user format value lies outside
    // QVL_USER_FORMAT + 1 to + kLastUserFormat, or when either format has no bit depth.
    const bool userInRange = f.userValue >= QVL_USER_FORMAT + 1 && f.userValue <= QVL_USER_FORMAT + kLastUserFormat;
    if (!userInRange || BitsPerPixel(f.capture) == 0 || BitsPerPixel(f.user) == 0) return QVL_ERR_BAD_PARAMETER;
    // Any other parameter goes to the core only after that check.
    if (param != QVL_CVB_PARAM) return QVL_ParameterGet(camera, param, value);
    if (value == nullptr) return QVL_ERR_INVALID_POINTER;
    return GeometryAnswer(camera, f, static_cast<u32*>(value));
}

} // namespace

extern "C" {

QVL_EXPORT eStat QVA_ParameterSet(hQvl camera, eParam param, void* value)
{
    return Guarded(camera, "QVA_ParameterSet", [&] {
        // A list set goes through SetList with its option bits removed and does not run AfterSet.
        if ((param & ~kOptionBits) == QVL_DST_PTRS_VIRT) return SetList(camera, param & ~kOptionBits, value);
        const eStat status = QVL_ParameterSet(camera, param, value);
        // AfterSet runs only once the core has accepted the set.
        if (status == QVL_OK) AfterSet(camera, param);
        return status;
    });
}

QVL_EXPORT eStat QVA_ParameterGet(hQvl camera, eParam param, void* value)
{
    return Guarded(camera, "QVA_ParameterGet", [&] { return ParameterGet(camera, param, value); });
}

QVL_EXPORT eStat QVA_Acquire(hQvl camera, eAcq command, void* argument)
{
    // Both acquisition exports share Acquire and differ only in the core call it wraps.
    return Guarded(camera, "QVA_Acquire", [&] { return Acquire(QVL_Acquire, camera, command, argument); });
}

QVL_EXPORT eStat QVA_StreamRead(hQvl camera, eAcq command, void* argument)
{
    return Guarded(camera, "QVA_StreamRead", [&] { return Acquire(QVL_StreamRead, camera, command, argument); });
}

QVL_EXPORT eStat QVA_Open(hQvl camera)
{
    return Guarded(camera, "QVA_Open", [&] { return QVL_Open(camera); });
}
QVL_EXPORT eStat QVA_Close(hQvl* camera)
{
    // The barrier is taken from *camera before the core call runs.
    return Guarded(camera != nullptr ? *camera : 0, "QVA_Close", [&] { return QVL_Close(camera); });
}
QVL_EXPORT eStat QVA_CameraConfigSave(hQvl camera, const char* file, u32 flags)
{
    return Guarded(camera, "QVA_CameraConfigSave", [&] { return QVL_CameraConfigSave(camera, file, flags); });
}
QVL_EXPORT eStat QVA_CommsTransmit(hQvl camera, u8* buffer, u32* length, u32 timeoutMs)
{
    return Guarded(camera, "QVA_CommsTransmit", [&] { return QVL_CommsTransmit(camera, buffer, length, timeoutMs); });
}
QVL_EXPORT eStat QVA_CommsReceive(hQvl camera, u8* buffer, u32* length, u32 timeoutMs)
{
    return Guarded(camera, "QVA_CommsReceive", [&] { return QVL_CommsReceive(camera, buffer, length, timeoutMs); });
}
QVL_EXPORT eStat QVA_ControlRead(hQvl camera, eSource port, u32* address, u8* data, u32* count, u32 timeoutMs)
{
    return Guarded(camera, "QVA_ControlRead",
                   [&] { return QVL_ControlRead(camera, port, address, data, count, timeoutMs); });
}
QVL_EXPORT eStat QVA_ControlWrite(hQvl camera, eDest port, u32* address, u8* data, u32* count, u32 timeoutMs)
{
    return Guarded(camera, "QVA_ControlWrite",
                   [&] { return QVL_ControlWrite(camera, port, address, data, count, timeoutMs); });
}
QVL_EXPORT eStat QVA_ControlReset(hQvl camera, eSource port, u32* address, u32 timeoutMs)
{
    return Guarded(camera, "QVA_ControlReset", [&] { return QVL_ControlReset(camera, port, address, timeoutMs); });
}
QVL_EXPORT eStat QVA_MemoryAlloc(hQvl camera, void** block, u32 size, u32 reserved1, u32 reserved2)
{
    return Guarded(camera, "QVA_MemoryAlloc",
                   [&] { return QVL_MemoryAlloc(camera, block, size, reserved1, reserved2); });
}
QVL_EXPORT eStat QVA_MemoryFreeAndNull(hQvl camera, void** block)
{
    return Guarded(camera, "QVA_MemoryFreeAndNull", [&] {
        // A null pointer or a block that is already null returns QVL_OK without calling the core.
        return block != nullptr && *block != nullptr ? QVL_MemoryFreeAndNull(camera, block) : eStat(QVL_OK);
    });
}

} // extern "C"
