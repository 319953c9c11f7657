// Acquisition commands of a camera handle: start, stop and abort, waiting
// for and polling events, handing out and taking back capture buffers,
// locking caller memory. The register work is the engine's.
#include <atomic>
#include <cstdio>

#include "acquire.h"
#include "base/board_registers.h"
#include "capture_buffers.h"
#include "copy_buffers.h"
#include "events.h"
#include "base/handle.h"
#include "base/operations.h"
#include "base/settings.h"
#include "post_process.h"
#include "base/value_words.h"

namespace {

// Function name that every failure reported through QVD_Fail from this file carries.
constexpr const char* kAcquire = "QVD_Acquire";
// Timeout that WaitForEvent hands the event semaphore wait, marking a wait with no limit.
constexpr u32 kInfinite = 0xFFFFFFFF;

// One command's inputs, so that every handler in kCommands has the same signature. What argument
// points to depends on the command: a callback for Start, Restart and RegisterCallback, a u32 for
// the event results, a tQvlBufferEntry or an entry-array pointer for the buffer gets, a
// tQvlUserBuffer for the region commands.
struct Call {
    Qvd* record;
    QvdChan* chan;
    void* argument;
};

// Board device number that the driver, QVK and interrupt-handler calls take.
u32 Device(QvdChan* chan) { return chan->psQvdBoard->dwDevice; }
// Current value word of a parameter in the channel's settings log, read without taking a lock.
u32 Log(QvdChan* chan, u32 word) { return Set(chan).adwLog[word]; }

// A failure detected here is reported; a channel whose DMA engine still
// runs is then aborted.
eStat Refuse(QvdChan* chan, eStat code, const char* message)
{
    // The failure is reported first. Then, under the board lock, CR_DMA_CONTROL is read straight
    // from the board into the read-back word RB_ACQ_ENABLE, and the engine is aborted only if that
    // read succeeds and shows the run bit.
    QVD_Fail(kAcquire, code, message, chan);
    // The lock's own status is dropped, so the caller always gets code back, whether or not the
    // abort ran.
    QVD_UnderLock<QvdBoardLock>(chan, [&] {
        u32& control = Set(chan).adwReadBack[RB_ACQ_ENABLE];
        if (QVD_DRV_RegReadNoFlushUi32(chan, QVD_RegAddress(chan, CR_DMA_CONTROL), &control) == QVL_OK &&
            (control & QVD_DMA_RUN)) {
            QVD_AcquireEngine(chan, QVL_ABORT);
        }
        return eStat{QVL_OK};
    });
    return code;
}

// Formats one u32 into the message. snprintf cuts anything past 255 characters.
eStat RefuseWithCode(QvdChan* chan, eStat code, const char* format, u32 value)
{
    char message[256];
    std::snprintf(message, sizeof message, format, value);
    return Refuse(chan, code, message);
}

// The outcome of work done under a lock: a failure with a message is
// reported (after the lock is released), one without is returned as it is.
struct Outcome {
    // A default Outcome means success with nothing to report, so a lambda that returns {}
    // succeeds.
    eStat code = QVL_OK;
    const char* message = nullptr;
};

// The inner lambda always returns OK, so a non-OK status here can only come from taking the mutex;
// outcome is then still its default and is ignored. Refuse takes the board lock and may abort the
// engine, so it runs only after the buffer mutex is released.
template <typename Fn> eStat UnderBufferLock(QvdChan* chan, Fn fn)
{
    Outcome outcome;
    eStat status = QVD_UnderBufferLock(chan, [&] {
        outcome = fn();
        return eStat{QVL_OK};
    });
    if (status != QVL_OK) {
        return status;
    }
    return outcome.message != nullptr ? Refuse(chan, outcome.code, outcome.message) : outcome.code;
}

// Goes through the library's own QVL_STATUS get. Only QVD_STATUS_IDLE counts as idle, so
// QVD_STATUS_WAITING counts as busy. If the get fails, state stays 0, idle is false and the
// failure is returned.
eStat IsIdle(const Call& c, bool* idle)
{
    u32 state = 0;
    eStat status = QVD_ParameterGetOn(c.chan, QVL_STATUS, &state);
    *idle = state == QVD_STATUS_IDLE;
    return status;
}

// Refuses with 22 and the message unless the channel is idle.
eStat RequireIdle(const Call& c, const char* message)
{
    // Stays false when IsIdle fails; that failure is returned before this value is used.
    bool idle = false;
    eStat status = IsIdle(c, &idle);
    if (status != QVL_OK) {
        return status;
    }
    return idle ? eStat{QVL_OK} : Refuse(c.chan, QVL_ERR_ACQUISITION_IN_PROGRESS, message);
}

// A set of QVL_DUMMY_PARAM with the QVL_PARAM_APPLY flag and no value. Start and UserLock run it
// before touching the engine or driver.
eStat ApplyPending(const Call& c) { return QVD_ParameterSetOn(c.chan, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr); }

void StoreCallback(QvdChan* chan, void* argument)
{
    // Stored through atomic_ref so that a thread reading the pointer meanwhile sees either the old
    // callback or the new one, never a mix. A null argument stores a null callback.
    std::atomic_ref<tQvlEventCallback>(chan->pfnEventCallback).store(reinterpret_cast<tQvlEventCallback>(argument));
}

// ---- start, stop and the engine's commands ------------------------------

eStat StartWith(const Call& c, bool apply)
{
    // Order: idle check, then the apply (Start only), then the callback store, then the engine
    // start. A refused or failed step leaves the earlier callback in place.
    eStat status = RequireIdle(c, "Acquisition already in progress");
    if (status == QVL_OK && apply) {
        status = ApplyPending(c);
    }
    if (status != QVL_OK) {
        return status;
    }
    StoreCallback(c.chan, c.argument);
    return QVD_AcquireEngine(c.chan, QVL_START);
}

// Start applies pending settings; Restart starts with the settings already on the board.
eStat Start(const Call& c) { return StartWith(c, true); }
eStat Restart(const Call& c) { return StartWith(c, false); }

// The restart is sent only once the abort has succeeded. Neither step checks for idle or stores a
// callback.
eStat AbortAndRestart(const Call& c)
{
    eStat status = QVD_AcquireEngine(c.chan, QVL_ABORT);
    return status != QVL_OK ? status : QVD_AcquireEngine(c.chan, QVL_RESTART);
}

eStat Stop(const Call& c)
{
    // On a board whose capabilities give dwPciExpress == 1, a stop is sent to the engine as an
    // abort.
    bool express = c.chan->psQvdBoard->sCaps.dwPciExpress == 1;
    return QVD_AcquireEngine(c.chan, express ? QVL_ABORT : QVL_STOP);
}

// Commands that go to the engine as they are; argument is not used.
template <u32 Command> eStat Engine(const Call& c) { return QVD_AcquireEngine(c.chan, Command); }

// Replaces the callback at any time, without the idle check that Start makes.
eStat RegisterCallback(const Call& c)
{
    StoreCallback(c.chan, c.argument);
    return QVL_OK;
}

// ---- events -----------------------------------------------------------------

// The event mask is read under the board lock, as parameters are written.
bool SemaphoreMode(QvdChan* chan)
{
    u32 mask = 0;
    // The lambda always returns OK, so mask stays 0 if the lock cannot be taken, and the wait then
    // falls back to polling.
    QVD_UnderLock<QvdBoardLock>(chan, [&] {
        mask = Log(chan, L_INTRPT_MASK);
        return eStat{QVL_OK};
    });
    return (mask & QVL_INTRPT_GLOBAL_ENABLE) != 0;
}

// Waits without the event semaphore poll the board's event status register;
// a map without one (the second family's: its events come through the
// driver only) cannot be polled.
bool EventStatusReadable() { return QVD_RegOffset(BR_EVENT_CLEAR) != QVD_NO_REG; }
// Shared by WaitForEvent and CheckAndReturn when the mask has no global enable and the map has no
// event status register.
constexpr const char* kNoEventStatus =
    "This board's events arrive through the driver only: keep QVL_INTRPT_GLOBAL_ENABLE set to wait for them";

// Events of the channel pending on the board, from the last read-back.
u32 PendingNow(QvdChan* chan)
{
    // Each channel owns a field of event bits: channel 0 uses QVD_EVENT_CHANNEL_MASK as it is,
    // channel 1 the mask shifted up by QVD_EVENT_CHANNEL_SHIFT. Pending events are those that are
    // reported, enabled in the board image and in this field.
    u32 channelBits = QVD_EVENT_CHANNEL_MASK << (QVD_EVENT_CHANNEL_SHIFT * chan->dwChannel);
    return chan->psQvdBoard->sReadBack.dwEventStatus & BoardReg(chan)[BR_EVENT_ENABLE] & channelBits;
}

// The read-back runs under the board lock, as a parameter read's does.
eStat ReadPending(QvdChan* chan, u32* pending)
{
    *pending = 0;
    // pending is cleared first, so a lock that cannot be taken or a failed read-back leaves 0.
    return QVD_UnderLock<QvdBoardLock>(chan, [&] {
        eStat status = QVD_UpdateQvd(chan, QVD_UPDATE_READ_BACK);
        *pending = status == QVL_OK ? PendingNow(chan) : 0;
        return status;
    });
}

// Runs the event handling on this thread, then acknowledges the events on
// the board and reads the status back.
eStat HandlePending(const Call& c, u32 pending)
{
    // The handler runs on the caller's thread, outside the board lock; the clear that follows
    // takes it.
    QVD_InterruptHandler(Device(c.chan), pending, 0, c.record);
    return QVD_UnderLock<QvdBoardLock>(c.chan, [&] {
        BoardReg(c.chan)[BR_EVENT_CLEAR] = pending;
        // The shadow is set to the complement of the image, so the two words differ in every bit
        // even when pending repeats the last clear written.
        BoardRegShadow(c.chan)[BR_EVENT_CLEAR] = ~pending;
        return QVD_UpdateQvd(c.chan, QVD_UPDATE_WRITE | QVD_UPDATE_READ_BACK);
    });
}

// Atomic load of the event word paired with a semaphore wake.
u32 LastEvents(QvdChan* chan) { return std::atomic_ref<u32>(chan->dwLastEvents).load(); }

eStat WaitForEvent(const Call& c)
{
    if (SemaphoreMode(c.chan)) {
        // Returns only when the semaphore is signalled or the wait fails.
        eStat status = QVK_SemaphoreWaitWithTimeout(c.chan->psEventSem, kInfinite, c.chan->psErrInfo);
        // fClosing is checked before the result is touched, so a wake caused by the channel's
        // release reports a bad handle rather than events.
        if (c.chan->fClosing) {
            return QVL_ERR_BAD_CAMERA_HANDLE; // woken by the release of the channel
        }
        if (status == QVL_OK && c.argument != nullptr) {
            *static_cast<u32*>(c.argument) = LastEvents(c.chan);
        }
        return status;
    }
    if (!EventStatusReadable()) {
        return Refuse(c.chan, QVL_ERR_NOT_SUPPORTED, kNoEventStatus);
    }
    u32 pending = 0;
    // Reads back again and again, with no pause, until an event of this channel is pending or the
    // channel starts closing. Only the first nonzero set found is handled.
    do {
        if (c.chan->fClosing) {
            return QVL_ERR_BAD_CAMERA_HANDLE;
        }
        eStat status = ReadPending(c.chan, &pending);
        if (status != QVL_OK) {
            return status;
        }
    } while (pending == 0);
    return HandlePending(c, pending);
}

eStat CheckAndReturn(const Call& c)
{
    // Checked before any mode is chosen, so even polling needs the pointer.
    if (c.argument == nullptr) {
        return Refuse(c.chan, QVL_ERR_BAD_PARAMETER,
                      "QVL_CHECK_AND_RETURN : Invalid pointer for returning semaphore status");
    }
    u32* out = static_cast<u32*>(c.argument);
    if (SemaphoreMode(c.chan)) {
        // A zero timeout makes this a poll. A timeout means no event and becomes success with 0
        // written.
        eStat status = QVK_SemaphoreWaitWithTimeout(c.chan->psEventSem, 0, c.chan->psErrInfo);
        if (status == QVL_OK || status == QVL_ERR_TIMEOUT) {
            *out = status == QVL_OK ? LastEvents(c.chan) : 0;
            return QVL_OK;
        }
        return status;
    }
    if (!EventStatusReadable()) {
        return Refuse(c.chan, QVL_ERR_NOT_SUPPORTED, kNoEventStatus);
    }
    u32 pending = 0;
    eStat status = ReadPending(c.chan, &pending);
    // HandlePending ends with a read-back, so PendingNow sees fresh status. The loop stops once
    // nothing is pending or a step fails.
    while (status == QVL_OK && pending != 0) {
        status = HandlePending(c, pending);
        pending = PendingNow(c.chan);
    }
    return status;
}

// ---- buffer hand-out --------------------------------------------------------

} // namespace

// Returns null with entry filled, or the message naming what is missing. For an image the library
// owns, the address is the image's and the context is the buffer number. For one it does not own,
// the caller's entry is copied whole. s must be below the record's sub-buffer count; HandOut
// checks this.
const char* QVD_BufferEntryOf(const QvkBuffInfo* record, u32 s, tQvlBufferEntry* entry)
{
    const CdaBuffer* image = record->psImage[s];
    if (image->fNotOwned == 0) {
        entry->pAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(image->qwAddress));
        entry->pContext = reinterpret_cast<void*>(static_cast<uintptr_t>(record->qwBufferNumber));
        return nullptr;
    }
    const tQvlBufferEntry* user = record->psUserEntry[s];
    if (user == nullptr) {
        return "Next QVK User Buffer pointer not set";
    }
    if (user->pAddress == nullptr) {
        return "Next QVK User Buffer Virtual Address pointer not set";
    }
    *entry = *user;
    return nullptr;
}

namespace {

// Once per fill: the sub-buffer handed out is flushed for the processor
// (unless a user-locked region holds it) and post-processed.
Outcome FinishFill(QvdChan* chan, QvkBuffInfo* record, u32 s, void* address)
{
    // The flush runs once per fill, guarded by fFlushed. A failed flush leaves the flag at 0, so
    // the next hand-out tries again; images in a user region are never flushed here.
    if (record->fFlushed == 0) {
        CdaBuffer* image = record->psImage[s];
        if (image->fRegion == 0 && CDA_MemoryFlush(Device(chan), image, CDA_LOCK_IMAGE) != 0) {
            return {QVL_ERR_SYSTEM_CALL_FAILED, "CDA_MemoryFlush: failed to Flush CDA DMA buffer into physical memory"};
        }
        record->fFlushed = 1;
    }
    // In copy mode QVK_CopyHandOut decides whether this hand-out is the fresh one; otherwise it is
    // fresh while the post state is still QVK_POST_FILLED.
    const bool fresh = QVK_InCopyMode(record) ? QVK_CopyHandOut(record) : record->dwPostState == QVK_POST_FILLED;
    if (fresh) {
        // A failure is reported already; the buffer is handed out with it,
        // and its next hand-out tries again (kept from copies meanwhile).
        eStat status = QVD_BufferPostProcess(chan, address);
        if (status != QVL_OK) {
            record->dwPostState = QVK_POST_FILLED;
            // Returned without a message, so UnderBufferLock passes the status on without
            // reporting it again.
            return {status};
        }
        record->dwPostState = QVK_POST_DONE;
    }
    return {};
}

// Messages for the same checks, worded for the command that made them.
struct GetTexts {
    const char* invalid;
    const char* noNext;
};
constexpr GetTexts kGetTexts = {"QVL_BUFFER_GET: QVK Buffer is no longer valid",
                                "QVL_BUFFER_GET: Next QVK Buffer pointer not set"};
constexpr GetTexts kMergedTexts = {"QVL_BUFFER_GET_MERGED: QVK Buffer is no longer valid",
                                   "QVL_BUFFER_GET_MERGED: Next QVK Buffer pointer not set"};

// Sub-buffer s of the buffer at the read pointer, which does not move: the
// same buffer is handed out until it is released.
eStat HandOut(QvdChan* chan, u32 s, tQvlBufferEntry* entry, const GetTexts& texts)
{
    // Checks in this order, all under the buffer mutex: the ring is valid (the flag must be
    // exactly 1), there is a next buffer, QVK_BufferCheck passes, s is in range, the entry can be
    // built. Only then is the fill finished.
    return UnderBufferLock(chan, [&]() -> Outcome {
        if (chan->fBuffersValid != 1) {
            return {QVL_ERR_INTERNAL, texts.invalid};
        }
        QvkBuffInfo* record = chan->psQvkBufferNext;
        if (record == nullptr) {
            return {QVL_ERR_INTERNAL, texts.noNext};
        }
        eStat status = QVK_BufferCheck(Device(chan), record, chan->psErrInfo);
        if (status != QVL_OK) {
            return {status};
        }
        if (s >= record->dwSubBuffers) {
            return {QVL_ERR_OUT_OF_RANGE, "QVL_BUFFER_GET_MERGED: more taps than sub-buffers in the buffer"};
        }
        if (const char* missing = QVD_BufferEntryOf(record, s, entry)) {
            return {QVL_ERR_INTERNAL, missing};
        }
        return FinishFill(chan, record, s, entry->pAddress);
    });
}

// A plain get hands out sub-buffer 0.
eStat BufferGet(const Call& c)
{
    if (c.argument == nullptr) {
        return Refuse(c.chan, QVL_ERR_BAD_PARAMETER, "QVL_BUFFER_GET : Invalid pointer for returning image buffer");
    }
    return HandOut(c.chan, 0, static_cast<tQvlBufferEntry*>(c.argument), kGetTexts);
}

// One sub-buffer per tap of this channel's buffer, or the buffers of this
// channel and its merge slave; the slot after the last is null.
eStat BufferGetMerged(const Call& c)
{
    if (c.argument == nullptr) {
        return Refuse(c.chan, QVL_ERR_BAD_PARAMETER,
                      "QVL_BUFFER_GET_MERGED : Invalid pointer for returning image buffers");
    }
    QvdChan* chan = c.chan;
    QvdChan* master = chan;
    u32 filled = 0;
    // One entry per tap, each handed out under its own mutex hold. A failure part-way leaves the
    // earlier entries filled, with no terminator written and argument not set.
    if (Log(chan, L_CAM_HTAP_TYPE) == QVD_HTAP_PER_BUFFER) {
        u32 taps = Log(chan, L_CAM_HTAP_NUM);
        for (; filled < taps; ++filled) {
            // One slot is kept for the null terminator. With taps = 3, entries go to slots 0..2
            // and the terminator to slot 3, so taps must be below QVD_MERGED_ENTRIES.
            if (filled + 1 >= QVD_MERGED_ENTRIES) {
                return Refuse(chan, QVL_ERR_OUT_OF_RANGE,
                              "QVL_BUFFER_GET_MERGED: more taps than sub-buffers in the buffer");
            }
            eStat status = HandOut(chan, filled, &chan->asMergedEntries[filled], kMergedTexts);
            if (status != QVL_OK) {
                return status;
            }
        }
    } else {
        // Entries go into the master's array, so the master and its slave fill and return the same
        // array.
        master = chan->psMaster != nullptr ? chan->psMaster : chan;
        // A channel that is its own slave, or has no slave, adds no second entry.
        QvdChan* sources[] = {chan, chan->psSlave != chan ? chan->psSlave : nullptr};
        for (QvdChan* source : sources) {
            if (source == nullptr) {
                continue;
            }
            eStat status = HandOut(source, 0, &master->asMergedEntries[filled++], kGetTexts);
            if (status != QVL_OK) {
                return status;
            }
        }
    }
    // Terminator after the last filled slot. The caller receives the array itself, so a later get
    // overwrites what it points to.
    master->asMergedEntries[filled] = {nullptr, nullptr};
    *static_cast<tQvlBufferEntry**>(c.argument) = master->asMergedEntries;
    return QVL_OK;
}

// ---- unlocking and caller regions --------------------------------------------

eStat Unlock(const Call& c)
{
    // Unlocking is refused while acquisition runs. A null argument unlocks every buffer of the
    // ring.
    eStat status = RequireIdle(c, "Cannot unlock buffers while acquisition is in progress");
    if (status != QVL_OK) {
        return status;
    }
    QvdChan* chan = c.chan;
    if (c.argument == nullptr) {
        return QVK_BufferUnlockAll(Device(chan), chan->psQvkBufferFirst, chan->psErrInfo);
    }
    uint64_t address = reinterpret_cast<uintptr_t>(c.argument);
    QvkBuffInfo* record = chan->psQvkBufferFirst;
    // Matches on the address of sub-buffer 0. An address with no matching buffer, or a buffer not
    // locked, is success with nothing done.
    while (record != nullptr && (record->psImage[0] == nullptr || record->psImage[0]->qwAddress != address)) {
        record = record->psBuffNext;
    }
    if (record == nullptr || record->fLocked[0] == 0) {
        return QVL_OK;
    }
    // Capped at QVK_MAX_SUB_BUFFERS. The first failure is returned, leaving the lock flags of
    // later sub-buffers set.
    for (u32 s = 0; s < record->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
        status = QVK_CdaBufferUnlock(Device(chan), QVK_DmaTarget(record, s), chan->psErrInfo);
        if (status != QVL_OK) {
            return status;
        }
        record->fLocked[s] = 0;
    }
    return QVL_OK;
}

// The sub-buffers of a channel's ring that a caller region holds.
template <typename Fn> void ForEachInRegion(QvdChan* chan, const tQvlUserBuffer& region, Fn fn)
{
    // Membership is start <= address < start + length, tested by subtraction after the >= check so
    // the sum cannot wrap. Only buffers with their own descriptors and images marked as a region
    // count.
    uint64_t start = reinterpret_cast<uintptr_t>(region.pAddress);
    for (QvkBuffInfo* b = chan->psQvkBufferFirst; b != nullptr; b = b->psBuffNext) {
        for (u32 s = 0; b->fOwnDescriptors != 0 && s < b->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
            CdaBuffer* image = b->psImage[s];
            if (image != nullptr && image->fRegion != 0 && image->qwAddress >= start &&
                image->qwAddress - start < region.qwLength) {
                fn(b, s);
            }
        }
    }
}

// Capture buffers inside a region that is unlocked lose their lock with
// it, so that no start sends DMA into them. Refused while the board's other
// channel captures into the region.
eStat ReleaseRegionBuffers(const Call& c, const tQvlUserBuffer& region)
{
    QvdChan* other = c.chan->psOther;
    // Bit 0 of the other channel's RB_ACQ_ENABLE, from its last read-back, says that it captures.
    if (other != nullptr && (Set(other).adwReadBack[RB_ACQ_ENABLE] & 1u)) {
        bool used = false;
        ForEachInRegion(other, region, [&](QvkBuffInfo*, u32) { used = true; });
        if (used) {
            return Refuse(c.chan, QVL_ERR_ACQUISITION_IN_PROGRESS,
                          "Cannot perform User Unlock while acquisition is in progress");
        }
    }
    for (QvdChan* chan : {c.chan, other}) {
        if (chan == nullptr) {
            continue;
        }
        // A failed unlock keeps the sub-buffer's lock flag and is not passed to the caller.
        ForEachInRegion(chan, region, [&](QvkBuffInfo* b, u32 s) {
            if (QVK_CdaBufferUnlock(Device(chan), b->psImage[s], chan->psErrInfo) == QVL_OK) {
                b->fLocked[s] = 0;
            }
        });
    }
    return QVL_OK;
}

eStat UserLock(const Call& c)
{
    // Pending settings are applied before the region is checked or locked.
    eStat status = ApplyPending(c);
    if (status != QVL_OK) {
        return status;
    }
    auto* region = static_cast<tQvlUserBuffer*>(c.argument);
    if (region == nullptr) {
        return Refuse(c.chan, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid User Buffer structure");
    }
    // Any nonzero driver code is a failure, reported in hex.
    u32 code = CDA_MemoryUserLock(Device(c.chan), reinterpret_cast<uintptr_t>(region->pAddress), region->qwLength);
    if (code != 0) {
        return RefuseWithCode(c.chan, QVL_ERR_SYSTEM_CALL_FAILED,
                              "CDA_MemoryUserLock failed to lock DMA buffer into physical memory (returned 0x%08x)",
                              code);
    }
    return QVL_OK;
}

eStat UserUnlock(const Call& c)
{
    // Capture buffers in the region are released first, under the board lock; the region is then
    // unlocked in the driver.
    eStat status = RequireIdle(c, "Cannot perform User Unlock while acquisition is in progress");
    if (status != QVL_OK) {
        return status;
    }
    auto* region = static_cast<tQvlUserBuffer*>(c.argument);
    if (region == nullptr) {
        return Refuse(c.chan, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid User Buffer structure");
    }
    // No ring is rebuilt meanwhile.
    status = QVD_UnderLock<QvdBoardLock>(c.chan, [&] { return ReleaseRegionBuffers(c, *region); });
    if (status != QVL_OK) {
        return status;
    }
    u32 code = CDA_MemoryUserUnlock(Device(c.chan), reinterpret_cast<uintptr_t>(region->pAddress), region->qwLength);
    if (code != 0) {
        return RefuseWithCode(c.chan, QVL_ERR_SYSTEM_CALL_FAILED,
                              "CDA_MemoryUserUnlock failed to unlock DMA buffer from physical memory (returned 0x%08x)",
                              code);
    }
    return QVL_OK;
}

eStat AutoWhiteBalance(const Call& c) { return QVD_AutoWhiteBalance(c.record, c.chan); }

struct Command {
    eAcq command;
    eStat (*run)(const Call&);
};

// Searched in order by QVD_AcquireOn; a command not listed here is refused as unrecognised.
constexpr Command kCommands[] = {
    {QVL_START, Start},
    {QVL_WAIT_FOR_EVENT, WaitForEvent},
    {QVL_CHECK_AND_RETURN, CheckAndReturn},
    {QVL_STOP, Stop},
    {QVL_ABORT, Engine<QVL_ABORT>},
    {QVL_BUFFER_GET, BufferGet},
    {QVL_BUFFER_RELEASE, Engine<QVL_BUFFER_RELEASE>},
    {QVL_DMA_RELOAD, Engine<QVL_DMA_RELOAD>},
    {QVL_REGISTER_CALLBACK, RegisterCallback},
    {QVL_RESTART, Restart},
    {QVL_EXPOSE, Engine<QVL_EXPOSE>},
    {QVL_UNLOCK, Unlock},
    {QVL_AUTO_WHITE_BALANCE, AutoWhiteBalance},
    {QVL_ABORT_AND_RESTART, AbortAndRestart},
    {QVL_BUFFER_GET_MERGED, BufferGetMerged},
    {QVL_USER_LOCK, UserLock},
    {QVL_USER_UNLOCK, UserUnlock},
};

} // namespace

eStat QVD_Acquire(hQvl handle, eAcq command, void* argument)
{
    Qvd* record = nullptr;
    QvdChan* chan = nullptr;
    // The channel is looked up only once the handle has given a record.
    eStat status = QVD_hQvl2psQvd(handle, &record);
    if (status == QVL_OK) {
        status = QVD_hQvl2psQvdChan(handle, &chan);
    }
    return status != QVL_OK ? status : QVD_AcquireOn(record, chan, command, argument);
}

eStat QVD_AcquireOn(Qvd* record, QvdChan* chan, eAcq command, void* argument)
{
    // Checked before anything is reported, since Refuse reaches the board through chan.
    if (chan == nullptr || chan->psQvdBoard == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    Call c{record, chan, argument};
    for (const Command& entry : kCommands) {
        if (entry.command == command) {
            return entry.run(c);
        }
    }
    return Refuse(c.chan, QVL_ERR_INTERNAL, "Unrecognised eAcq value");
}
