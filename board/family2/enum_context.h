// The enumerator context of a second-family board: its own "CDA Mutex", the
// board's device-access handle, the count of enumerator writes queued, and
// the error record every enumerator and platform-flash failure goes to.
#pragma once

#include "base/qvd_records.h"

struct QvdEnum {
    QvkMutexInfo* psMutex; // "CDA Mutex" of the enumerator path
    u32 hCda;              // the board's device-access handle
    u32 dwCachedWrites;    // enumerator writes queued since the last flush or read
    ErrInfo* psErrInfo;
};

namespace qvd2 {

// Writes queued before they go to the device at once.
constexpr u32 QVD_ENUM_FLUSH_THRESHOLD = 340;
constexpr u32 QVD_ENUM_LOCK_TIMEOUT_MS = 1000;

// A new context with its mutex and an error record for handler; freed by
// QVD_EnumDestroy.
eStat QVD_EnumNew(QvdEnum** out, tQvlErrHandler handler, ErrInfo* info);
void QVD_EnumDestroy(QvdEnum** context);
eStat QVD_EnumCreate(QvkMutexInfo** mutex, ErrInfo* info);

eStat QVD_DRV_ConfReadUi32(QvdChan* channel, u32 offset, u32* value);
eStat ENUM_DRV_RegReadUi32(QvdEnum* context, u32 reg, u32* value);
eStat ENUM_DRV_RegWriteUi32(QvdEnum* context, u32 reg, u32 value);
eStat ENUM_DRV_RegFlush(QvdEnum* context);
// Reads count (1..340) consecutive registers from reg on in one request.
eStat ENUM_DRV_RegReadBlockUi32(QvdEnum* context, u32 reg, u32 count, u32* values);

} // namespace qvd2
