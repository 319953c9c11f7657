// QVK timer: a one-shot timer on the system's timer queue that injects a
// software event into a device when it fires.
#include "qvd_memory.h"
#include "qvk.h"
#include "qvk_checks.h"

namespace {

void CALLBACK TimerFired(PVOID parameter, BOOLEAN /*timerOrWaitFired*/)
{
    QVK_TimerCallback(static_cast<QvkTimerInfo*>(parameter));
}

// Checks that timer is not null and that its timer-queue timer is as
// expected: Empty (stopped) or Set (started).
eStat CheckTimerState(QvkTimerInfo* timer, QvkRecordExpected handle, const char* functionName, const char* wrongMessage,
                      ErrInfo* info)
{
    if (QvkCheckNotNull(timer, functionName, "psTimerInfo is NULL", info) != QVL_OK) {
        return QVL_ERR_INTERNAL;
    }
    return QvkCheckRecordPointer(&timer->hTimer, handle, functionName, "", wrongMessage, info);
}

} // namespace

eStat QVK_TimerCreate(QvkTimerInfo** out, ErrInfo* info)
{
    constexpr const char* kCreate = "QVK_TimerCreate";
    eStat status = QvkCheckRecordPointer(out, QvkRecordExpected::Empty, kCreate, "ppsTimerInfo is NULL",
                                         "*ppsTimerInfo is NOT NULL", info);
    if (status != QVL_OK) {
        return status;
    }
    if (QVL_RecordAlloc(out) != 0) {
        QVL_ErrReport(kCreate, QVL_ERR_MALLOC_FAILED, "Failed to allocate memory for timer structure", info);
        return QVL_ERR_MALLOC_FAILED;
    }
    return QVL_OK;
}

eStat QVK_TimerStart(QvkTimerInfo* timer, ErrInfo* info)
{
    constexpr const char* kStart = "QVK_TimerStart";
    eStat status = CheckTimerState(timer, QvkRecordExpected::Empty, kStart, "Timer already started", info);
    if (status != QVL_OK) {
        return status;
    }
    if (timer->dwPeriod == 0) {
        return QVL_OK;
    }
    if (!CreateTimerQueueTimer(&timer->hTimer, nullptr, TimerFired, timer, timer->dwPeriod, 0,
                               WT_EXECUTEINTIMERTHREAD)) {
        timer->hTimer = nullptr;
        return QvkSystemCallFailed(kStart, "Failed to start timer", info);
    }
    return QVL_OK;
}

eStat QVK_TimerStop(QvkTimerInfo* timer, ErrInfo* info)
{
    constexpr const char* kStop = "QVK_TimerStop";
    eStat status = CheckTimerState(timer, QvkRecordExpected::Set, kStop, "Timer already stopped", info);
    if (status != QVL_OK) {
        return status;
    }
    // The deletion waits for a callback that is running, so that none runs
    // after the stop (nor on a record freed after it). A started timer is
    // deleted whatever its period became meanwhile.
    if (!DeleteTimerQueueTimer(nullptr, timer->hTimer, INVALID_HANDLE_VALUE)) {
        return QvkSystemCallFailed(kStop, "Failed to stop timer", info);
    }
    timer->hTimer = nullptr;
    return QVL_OK;
}

eStat QVK_TimerDestroy(QvkTimerInfo** timer, ErrInfo* info)
{
    constexpr const char* kDestroy = "QVK_TimerDestroy";
    eStat status = QvkCheckRecordPointer(timer, QvkRecordExpected::Set, kDestroy, "ppsTimerInfo is NULL",
                                         "*ppsTimerInfo is NULL", info);
    if (status != QVL_OK) {
        return status;
    }
    status = CheckTimerState(*timer, QvkRecordExpected::Empty, kDestroy, "Timer still running", info);
    if (status != QVL_OK) {
        return status;
    }
    QVL_RecordFree(timer);
    return QVL_OK;
}

void QVK_TimerCallback(QvkTimerInfo* timer)
{
    u32 event[2] = {timer->dwValue, 0};
    CDA_DeviceControl(timer->dwDevice, CDA_CTRL_EVENT_PUT, event);
}
