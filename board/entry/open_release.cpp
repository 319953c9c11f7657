// Open and release of camera channels.
//
// Open, release and the board table are guarded by one process-wide lock, so
// that clients on several threads never see a half-built or half-freed board.
// Release waits for the calls that still use the channel (or the board) with
// that lock given up (handle.h): a call waited for may itself open or
// release through a client callback.
#include "open_release.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "base/board_registers.h"
#include "base/register_fields.h"
#include "capture/capture_buffers.h"
#include "cda/cda.h"
#include "common/err_info.h"
#include "capture/events.h"
#include "flash/firmware_catalogue.h"
#include "flash/flash.h"
#include "capture/acquire.h"
#include "base/handle.h"
#include "params/lut.h"
#include "base/models.h"
#include "params/param_ops.h"
#include "base/operations.h"
#include "serial/comms.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"
#include "capture/post_process.h"
#include "capture/ring_rebuild.h"
#include "common/version.h"

namespace {

// Process-wide lock for open, release and the board table. It is held while records are decoded,
// claimed or changed, and dropped while a drain waits for other calls.
std::mutex g_openLock;

constexpr const char* kOpen = "QVD_Open";
constexpr const char* kNullBoard = "NULL psQvdBoard structure pointer";
constexpr const char* kNullChannel = "NULL psQvdChan structure pointer";

// The channel has a serial link only when its comms record exists and its mode is not
// QVD_COMMS_NONE. Serial ownership and the serial busy test both rest on this.
bool SerialSetUp(const QvdChan* channel)
{
    return channel->psQvdComms != nullptr && channel->psQvdComms->dwMode != QVD_COMMS_NONE;
}

} // namespace

// Scans board slots from 1 up; slot 0 never holds a board. The first record with the same
// subsystem id and board number decides the result. With no match the outputs stay zeroed (slot 0,
// found 0, inUse 0). The status is QVL_OK in every case.
eStat QVD_CheckBoardMatch(u32 channel, u32 boardNumber, u16 subsystemId, u32* slot, u32* found, u32* inUse,
                          u32 wantAcquisition, u32 wantSerial)
{
    *slot = 0;
    *found = 0;
    *inUse = 0;
    for (u32 s = 1; s < QVD_BOARD_SLOTS; ++s) {
        Qvd* record = QVD_BoardTableGet(s);
        if (record == nullptr || record->psQvdBoard->wSubsystemId != subsystemId ||
            record->psQvdBoard->dwBoardNumber != boardNumber) {
            continue;
        }
        const QvdChan* chan = record->psQvdChan[channel];
        *slot = s;
        *found = 1;
        // A client of the same kind already on the channel also holds it.
        u32 kind = wantAcquisition ? QVD_CLIENT_ACQUISITION : QVD_CLIENT_OTHER;
        *inUse = ((chan->dwState != QVD_CHAN_FREE && wantAcquisition) || (SerialSetUp(chan) && wantSerial) ||
                  (chan->dwClients & kind) != 0)
                     ? 1
                     : 0;
        return QVL_OK;
    }
    return QVL_OK;
}

// Creates the board mutex, then the CDA mutex only if the first succeeded. A mutex already made on
// failure is left on the board; FreeBoard destroys whichever mutexes are non-null.
eStat QVD_BoardCreate(QvdBoard* board, ErrInfo* info)
{
    if (board == nullptr) {
        return QVD_Fail("QVD_BoardCreate", QVL_ERR_INTERNAL, kNullBoard, info);
    }
    eStat status = QVK_MutexCreate(&board->psMutex, "QVD Mutex", info);
    return status != QVL_OK ? status : QVK_MutexCreate(&board->psCdaMutex, "CDA Mutex", info);
}

// Creates merge mutex, buffer mutex, event semaphore, comms and timers in that order. Each step
// runs only if every earlier one succeeded. Errors go to the channel's own ErrInfo. Objects made
// before a failure stay on the channel for QVD_ChannelDestroy, which skips null members.
eStat QVD_ChannelCreate(QvdChan* channel)
{
    if (channel == nullptr) {
        return QVD_Fail("QVD_ChannelCreate", QVL_ERR_INTERNAL, kNullChannel, nullptr);
    }
    ErrInfo* info = channel->psErrInfo;
    eStat status = QVK_MutexCreate(&channel->psMergeMutex, "Merge Mutex", info);
    if (status == QVL_OK) {
        status = QVK_MutexCreate(&channel->psBuffMutex, "QvkBuffer Mutex", info);
    }
    if (status == QVL_OK) {
        status = QVK_SemaphoreCreate(&channel->psEventSem, 0, 1, info);
    }
    if (status == QVL_OK) {
        status = QVD_CommsCreate(channel);
    }
    // The loop still visits every timer after a failure but creates none.
    for (QvkTimerInfo*& timer : channel->psTimer) {
        if (status == QVL_OK) {
            status = QVK_TimerCreate(&timer, info);
        }
    }
    return status;
}

// Fills the board's identity and required-version words and clears the three register images. Log
// setup then runs, and register setup runs only if log setup succeeded.
eStat QVD_BoardInit(QvdBoard* board, ErrInfo* info, u16 subsystemId, u32 boardNumber)
{
    if (board == nullptr) {
        return QVD_Fail("QVD_BoardInit", QVL_ERR_INTERNAL, kNullBoard, info);
    }
    board->wDeviceId = QVD_DEVICE_ID;
    board->wVendorId = QVD_VENDOR_ID;
    board->wSubsystemId = subsystemId;
    board->wSubsystemVendorId = QVD_SUBSYSTEM_VENDOR_ID;
    board->dwBoardNumber = boardNumber;
    board->dwSwRevision = QVL_LIBRARY_REVISION_WORD;
    board->dwRequiredCdaVersion = QVD_REQUIRED_CDA_VERSION;
    board->dwRequiredQvfVersion = QVF_VERSION;
    board->sReg = {};
    board->sRegShadow = {};
    board->sReadBack = {};
    eStat status = QVD_InitLogBoard(board, info);
    return status != QVL_OK ? status : QVD_InitRegBoard(board, info);
}

// Used on a new board and again when an open reuses a free channel of a board already open.
// Leftover buffers are destroyed first; if that fails, the channel's fields are left unchanged.
eStat QVD_ChannelInit(QvdChan* channel, u32 channelNumber)
{
    constexpr const char* kName = "QVD_ChannelInit";
    if (channel == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, kNullChannel, nullptr);
    }
    if (channel->psQvkBufferFirst != nullptr) {
        eStat status =
            QVK_BufferDestroyAll(channel->psQvdBoard->dwDevice, channel->psQvkBufferFirst, channel->psErrInfo);
        if (status != QVL_OK) {
            return status;
        }
    }
    channel->dwChannel = channelNumber;
    channel->psQvkBufferFirst = nullptr;
    channel->dwBuffCount = 0;
    channel->dwState = QVD_CHAN_FREE;
    channel->pfnEventCallback = nullptr;
    channel->sLog = {};
    channel->sLogShadow = {};
    eStat status = QVD_InitLogChannel(channel);
    if (status != QVL_OK) {
        return status;
    }
    channel->sRegShadow = {};
    channel->sReadBack = {};
    if (channelNumber >= QVD_CHANNELS) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "QVD_MAX_CAM_CHANNELS is now greater than 2", channel->psErrInfo);
    }
    // Each channel's registers start one QVD_CHANNEL_SPAN apart: channel 0 at 0, channel 1 at
    // QVD_CHANNEL_SPAN. The UART base and read-back base derive from this.
    channel->sReg.dwBase = channelNumber * QVD_CHANNEL_SPAN;
    channel->sReg.dwUartBase = QVD_RegAddress(channel, CD_UART_BLOCK);
    channel->sReadBack.dwBase = channel->sReg.dwBase;
    status = QVD_InitRegChannel(channel);
    // A channel starts as its own master with no slave. QVD_ChannelDestroy undoes a master's link
    // to a slave being destroyed.
    channel->psMaster = channel;
    channel->psSlave = nullptr;
    return status;
}

// Every member is checked for null, so a channel whose creation stopped partway can still be
// destroyed. Errors of these steps are not reported, and the ErrInfo goes last. The result is
// always QVL_OK.
eStat QVD_ChannelDestroy(QvdBoard* board, QvdChan* channel)
{
    // Clears the master's pointer so it never refers to a freed slave.
    if (channel->psMaster != nullptr && channel->psMaster != channel && channel->psMaster->psSlave == channel) {
        channel->psMaster->psSlave = nullptr;
    }
    QVD_BufferListsDestroy(channel); // the current lists and any copy the ring still points into
    if (channel->psQvkBufferFirst != nullptr) {
        QVK_BufferDestroyAll(board->dwDevice, channel->psQvkBufferFirst, channel->psErrInfo);
        channel->psQvkBufferFirst = nullptr;
    }
    QVD_CommsDestroy(channel);
    if (channel->psEventSem != nullptr) {
        QVK_SemaphoreDestroy(&channel->psEventSem, nullptr);
    }
    for (QvkTimerInfo*& timer : channel->psTimer) {
        if (timer != nullptr) {
            QVK_TimerDestroy(&timer, nullptr);
        }
    }
    QVD_DestroyLutLogChannel(channel);
    QVD_PostProcessRelease(channel);
    for (QvkMutexInfo** mutex : {&channel->psBuffMutex, &channel->psMergeMutex}) {
        if (*mutex != nullptr) {
            QVK_MutexDestroy(mutex, nullptr);
        }
    }
    if (channel->psErrInfo != nullptr) {
        QVL_ErrInfoDestroy(&channel->psErrInfo);
    }
    return QVL_OK;
}

// Pulses the channel's reset bit in the shared channel-control word: bit 0 for channel 0, bit 16
// for channel 1. The word is written with the bit set, then cleared. The first failing write's
// status wins, but the clearing write is attempted regardless.
eStat QVD_ChannelReset(QvdChan* channel)
{
    QvdBoard* board = channel->psQvdBoard;
    u32 bit = 1u << (16 * channel->dwChannel);
    board->sReg[BR_CHANNEL_CONTROL] |= bit;
    eStat status = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_CHANNEL_CONTROL), board->sReg[BR_CHANNEL_CONTROL]);
    board->sReg[BR_CHANNEL_CONTROL] &= ~bit;
    eStat second = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_CHANNEL_CONTROL), board->sReg[BR_CHANNEL_CONTROL]);
    return status != QVL_OK ? status : second;
}

// ---------------------------------------------------------------------------
// Release
// ---------------------------------------------------------------------------

namespace {

// A channel is open while any client holds it, or while the other
// channel's parameters keep it claimed.
bool ChannelHeld(const QvdChan* channel)
{
    // Tested on the other channel to decide whether the board record can go when this channel's
    // last client leaves.
    return channel->dwClients != 0 || channel->dwState == QVD_CHAN_ACQUISITION ||
           channel->dwState == QVD_CHAN_RELEASE_PENDING;
}

// The order matters. Rings go while the device is open. Closing the device, using channel 0's
// ErrInfo, stops the event thread before channels are destroyed. Board mutexes, the family hook,
// property and LUT buffers follow, and the records are freed last.
void FreeBoard(Qvd* record)
{
    QvdBoard* board = record->psQvdBoard;
    for (QvdChan* channel : record->psQvdChan) {
        QVD_RingDestroy(channel); // its buffers unlock while the device is open
    }
    // The event thread uses the channel objects: stop it first.
    if (board->psDevice != nullptr) {
        QVD_DRV_Close(board, record->psQvdChan[0]->psErrInfo);
    }
    for (QvdChan* channel : record->psQvdChan) {
        QVD_ChannelDestroy(board, channel);
    }
    for (QvkMutexInfo** mutex : {&board->psMutex, &board->psCdaMutex}) {
        if (*mutex != nullptr) {
            QVK_MutexDestroy(mutex, nullptr);
        }
    }
    // The family frees its own board parts before the board record itself is freed below.
    QVD_BuildFamilyHooks()->freeBoard(board);
    QVL_FreeAndNull(reinterpret_cast<void**>(&board->pbPropRaw));
    QVL_FreeAndNull(reinterpret_cast<void**>(&board->pszPropInternal));
    QVL_FreeAndNull(reinterpret_cast<void**>(&board->pszPropUser));
    QVL_FreeAndNull(&board->pvLutUser);
    QVL_FreeAndNull(&board->pvLutInternal);
    for (QvdChan*& channel : record->psQvdChan) {
        QVL_RecordFree(&channel);
    }
    QVL_RecordFree(&record->psQvdBoard);
    QVL_RecordFree(&record);
}

// Ends the channel's use for acquisition (or for neither) when kind is the
// acquisition client, and its serial link when no remaining client owns it.
void ReleaseClient(Qvd* record, QvdChan* channel, u32 kind)
{
    QvdBoard* board = record->psQvdBoard;
    QvdChan* other = channel->psOther;
    u32 remaining = channel->dwClients & ~kind;
    // Example: an acquisition client leaving a channel it holds alone while the other channel is
    // free gives remaining 0 and boardReleased true.
    bool boardReleased = remaining == 0 && !ChannelHeld(other);
    // A non-acquisition client leaving while the acquisition client stays gives false, so
    // acquisition goes on undisturbed.
    bool endsAcquisition = kind == QVD_CLIENT_ACQUISITION || remaining == 0;
    if (board->psDevice != nullptr && endsAcquisition) {
        // Passing through the board lock after the flag is set: a restart the
        // event thread is running ends before the abort below, later ones
        // see the flag.
        channel->fReleasing = 1;
        {
            QvdBoardLock pass(channel);
        }
        // Only families whose hooks set acquisitionControl get an abort here.
        if (QVD_BuildFamilyHooks()->acquisitionControl) {
            QVD_AcquireOn(record, channel, QVL_ABORT, nullptr);
        }
        // A callback may still hold a buffer of the ring the release frees.
        QVD_EventDeliveriesWait(channel);
        QVD_PostProcessRelease(channel);
    }
    // Outputs are cleared only when the whole board goes and its device is open.
    if (boardReleased && board->psDevice != nullptr) {
        QVD_BuildFamilyHooks()->teardown(channel);
    }
    if (endsAcquisition) {
        channel->dwState = QVD_CHAN_FREE;
    }
    // The serial link closes when its owning kind leaves or no client remains.
    if (remaining == 0 || channel->dwSerialOwner == kind) {
        QVD_CommsClose(channel);
        channel->dwSerialOwner = 0;
    }
    // The other channel's IO claim or lent inputs existed for this channel's acquisition, so they
    // end with it.
    if (endsAcquisition && (other->dwState == QVD_CHAN_IO_CLAIMED || other->dwState == QVD_CHAN_INPUTS_LENT)) {
        other->dwState = QVD_CHAN_FREE;
        QVD_CommsClose(other);
    }
    channel->dwClients = remaining;
    if (remaining != 0 && kind == QVD_CLIENT_ACQUISITION) {
        // The channel's stored handle takes the no-acquisition bit, so it matches the kind of the
        // client that remains.
        channel->hQvl = channel->hQvl | QVD_HANDLE_NO_ACQUISITION;
    }
}

// The client kind comes from the handle's QVD_HANDLE_NO_ACQUISITION bit alone.
u32 HandleClient(hQvl handle)
{
    return (handle & QVD_HANDLE_NO_ACQUISITION) ? QVD_CLIENT_OTHER : QVD_CLIENT_ACQUISITION;
}

// The records of a handle whose client is open on the channel. A handle
// whose client is no longer open is refused with 1.
eStat DecodeForRelease(hQvl handle, Qvd** record, QvdChan** channel)
{
    eStat status = QVD_hQvl2psQvd(handle, record);
    if (status == QVL_OK) {
        status = QVD_hQvl2psQvdChan(handle, channel);
    }
    if (status != QVL_OK) {
        return status;
    }
    if (*channel == nullptr || (*channel)->psOther == nullptr) {
        return QVD_Fail("QVD_CameraRelease", QVL_ERR_INTERNAL, "NULL QvdChanOther structure pointer",
                        *channel != nullptr ? (*channel)->psErrInfo : nullptr);
    }
    // A handle whose kind bit is no longer among the channel's clients, for example one already
    // released, gets QVL_ERR_BAD_CAMERA_HANDLE.
    return ((*channel)->dwClients & HandleClient(handle)) != 0 ? eStat{QVL_OK} : eStat{QVL_ERR_BAD_CAMERA_HANDLE};
}

// Ends the client's use of the channel. True when the board goes with it:
// the board is then closing and must be freed.
bool ReleaseLocked(u32 slot, Qvd* record, QvdChan* channel, u32 kind)
{
    // Runs with g_openLock held.
    ReleaseClient(record, channel, kind);
    if (channel->dwClients == 0 && !ChannelHeld(channel->psOther)) {
        // QVD_CHANNELS as the part stands for both channels, as in Drain and NudgeWaiters below.
        QVD_HoldsClose(slot, QVD_CHANNELS);
        return true;
    }
    return false;
}

// Wakes the calls of the closing channels that wait for an event.
void NudgeWaiters(Qvd* record, u32 part)
{
    // Passed to QVD_HoldsDrain as the wake-up for waiting calls. part is a channel index, or
    // QVD_CHANNELS for both.
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        QvdChan* channel = record->psQvdChan[c];
        if ((part == c || part == QVD_CHANNELS) && channel != nullptr && channel->psEventSem != nullptr) {
            QVK_SemaphoreSignal(channel->psEventSem, 1, nullptr);
        }
    }
}

// Marks the channels of part closing and waits until no other call uses
// them; the wake-ups meant for waiting calls are taken back.
void Drain(u32 slot, Qvd* record, u32 part)
{
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        if (part == c || part == QVD_CHANNELS) {
            // Set before the drain so calls that start meanwhile see the channel as closing.
            record->psQvdChan[c]->fClosing = 1;
        }
    }
    QVD_HoldsDrain(slot, part, NudgeWaiters);
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        QvdChan* channel = record->psQvdChan[c];
        if ((part == c || part == QVD_CHANNELS) && channel->psEventSem != nullptr) {
            // A zero-timeout wait takes back a signal no call consumed, so the channel's next
            // waiter does not wake from a nudge meant for a closing call.
            QVK_SemaphoreWaitWithTimeout(channel->psEventSem, 0, nullptr);
        }
    }
}

} // namespace

// A release runs in two locked phases with a drain between them, run without g_openLock. *handle
// is zeroed only on success; every refusal leaves it as given.
eStat QVD_CameraRelease(hQvl* handle)
{
    if (handle == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    QvdOutsideHolds outside;
    // The board slot comes from the handle's low bits, read before the handle is decoded.
    const u32 slot = *handle & QVD_HANDLE_SLOT_MASK;
    const u32 kind = HandleClient(*handle);
    Qvd* record = nullptr;
    QvdChan* channel = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_openLock);
        eStat status = DecodeForRelease(*handle, &record, &channel);
        if (status != QVL_OK) {
            return status;
        }
        // Closing the channel's holds under the lock stops new calls from entering before the
        // drain.
        QVD_HoldsClose(slot, channel->dwChannel);
    }
    Drain(slot, record, channel->dwChannel);
    bool freeBoard = false;
    {
        std::lock_guard<std::mutex> lock(g_openLock);
        // Another release of the same client may have ended it meanwhile.
        Qvd* again = nullptr;
        QvdChan* channelAgain = nullptr;
        // Both the record and the channel must decode as before. A changed record or channel
        // counts as a bad handle.
        eStat status = DecodeForRelease(*handle, &again, &channelAgain);
        if (status != QVL_OK || again != record || channelAgain != channel) {
            return status != QVL_OK ? status : eStat{QVL_ERR_BAD_CAMERA_HANDLE};
        }
        // A true result means the board's holds are already closed.
        freeBoard = ReleaseLocked(slot, record, channel, kind);
        if (!freeBoard && channel->dwClients != 0) {
            channel->fClosing = 0; // another client goes on with the channel
            QVD_HoldsReopen(slot, channel->dwChannel);
        }
    }
    if (freeBoard) {
        // All of the board's channels are drained before the free, which runs once no call holds
        // the slot.
        Drain(slot, record, QVD_CHANNELS);
        QVD_BoardFreeWhenUnheld(slot, FreeBoard);
    }
    *handle = 0;
    return QVL_OK;
}

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

namespace {

using OpenRequest = QvdOpenRequest;

eStat RefuseEarly(const OpenRequest& r, eStat code, const char* message) { return QVD_OpenRefuse(r, code, message); }

// Board number 0 asks for any board. Channel bits 0 ask for any channel, B picks channel 1, and
// any other value picks 0. The subsystem is checked before the refused case where both channel
// bits are set.
eStat Decode(QvdBoardWord word, OpenRequest& r)
{
    r.word = word;
    r.boardNumber = word & QVD_BOARD_WORD_NUMBER_MASK;
    r.autoBoard = r.boardNumber == 0;
    u32 channelBits = word & QVD_BOARD_WORD_CHANNEL_MASK;
    r.autoChannel = channelBits == 0;
    r.channel = channelBits == QVD_BOARD_WORD_CHANNEL_B ? 1 : 0;
    // 0x80 alone: serial only; 0x200 alone: acquisition only; both: neither.
    r.wantAcquisition = (word & QVD_BOARD_WORD_COMMS_ONLY) == 0;
    r.wantSerial = (word & QVD_BOARD_WORD_ACQ_ONLY) == 0;
    if (!QVD_BoardWordToSubsystem(word, &r.subsystemId)) {
        return RefuseEarly(r, QVL_ERR_BAD_PARAMETER, "Unrecognised Board Requested");
    }
    if (channelBits == QVD_BOARD_WORD_CHANNEL_MASK) {
        return RefuseEarly(r, QVL_ERR_BAD_PARAMETER, "Unrecognised Channel Requested");
    }
    return QVL_OK;
}

// Whether channel c of board number n is free for the request; *found says
// whether the board is open at all.
bool ChannelFree(const OpenRequest& r, u32 n, u32 c, u32* found)
{
    u32 slot = 0, inUse = 0;
    QVD_CheckBoardMatch(c, n, r.subsystemId, &slot, found, &inUse, r.wantAcquisition, r.wantSerial);
    return inUse == 0;
}

// Three cases: a fixed board and channel are tested once; a fixed board tries channels 0 then 1;
// otherwise board numbers 1 up are tried. A board number with no open board counts as free, so
// with nothing open an automatic request gets board 1, channel 0.
eStat Choose(OpenRequest& r)
{
    u32 found = 0;
    if (!r.autoBoard && !r.autoChannel) {
        return ChannelFree(r, r.boardNumber, r.channel, &found)
                   ? eStat{QVL_OK}
                   : RefuseEarly(r, QVL_ERR_BAD_PARAMETER, "This Board & Channel are already in use");
    }
    if (!r.autoBoard) {
        for (u32 c = 0; c < QVD_CHANNELS; ++c) {
            if (ChannelFree(r, r.boardNumber, c, &found)) {
                r.channel = c;
                return QVL_OK;
            }
        }
        return RefuseEarly(r, QVL_ERR_BAD_PARAMETER, "All Channels on this Board are already in use");
    }
    for (u32 n = 1; n < QVD_BOARD_SLOTS; ++n) {
        for (u32 c = 0; c < QVD_CHANNELS; ++c) {
            // A fixed channel on an automatic board skips the other channel of each board.
            if (!r.autoChannel && c != r.channel) {
                continue;
            }
            if (ChannelFree(r, n, c, &found)) {
                r.boardNumber = n;
                r.channel = c;
                return QVL_OK;
            }
        }
    }
    return RefuseEarly(r, QVL_ERR_BAD_PARAMETER, "All Boards with the specified channel are already in use");
}

// A new board record in the first empty slot, with both channels created
// and initialised.
eStat NewBoard(const OpenRequest& r, u32* slotOut)
{
    // The search starts at slot 1. When every slot is taken, *slotOut stays untouched, so the
    // caller sees slot 0.
    u32 slot = 1;
    while (slot < QVD_BOARD_SLOTS && !QVD_BoardSlotEmpty(slot)) {
        ++slot;
    }
    if (slot == QVD_BOARD_SLOTS) {
        return RefuseEarly(r, QVL_ERR_OPEN_FAILED, "No Boards Available");
    }
    Qvd* record = nullptr;
    QvdBoard* board = nullptr;
    QvdChan* chans[QVD_CHANNELS] = {};
    // On any allocation failure, every record already allocated is freed before refusing.
    if (QVL_RecordAlloc(&record) != 0 || QVL_RecordAlloc(&board) != 0 || QVL_RecordAlloc(&chans[0]) != 0 ||
        QVL_RecordAlloc(&chans[1]) != 0) {
        for (QvdChan*& c : chans) {
            if (c != nullptr) {
                QVL_RecordFree(&c);
            }
        }
        if (board != nullptr) {
            QVL_RecordFree(&board);
        }
        if (record != nullptr) {
            QVL_RecordFree(&record);
        }
        return RefuseEarly(r, QVL_ERR_OPEN_FAILED, "Memory Alloc Failed");
    }
    record->dwGuardStart = QVD_GUARD_START;
    record->dwGuardEnd = QVD_GUARD_END;
    record->psQvdBoard = board;
    for (u32 c = 0; c < QVD_CHANNELS; ++c) {
        record->psQvdChan[c] = chans[c];
        QVL_ErrInfoCreate(&chans[c]->psErrInfo, r.handler);
        // Each channel points to the other and to the shared board.
        chans[c]->psOther = chans[1 - c];
        chans[c]->psQvdBoard = board;
    }
    // The record enters the table before creation, closed to other calls. A failure after this
    // point leaves the record in the slot for the caller's release path to free.
    QVD_BoardTablePublishClosed(slot, record);
    *slotOut = slot;
    // Board-level errors are reported on the requested channel's ErrInfo.
    ErrInfo* info = chans[r.channel]->psErrInfo;
    eStat status = QVD_BoardCreate(board, info);
    for (QvdChan* c : chans) {
        if (status == QVL_OK) {
            status = QVD_ChannelCreate(c);
        }
    }
    if (status == QVL_OK) {
        status = QVD_BoardInit(board, info, r.subsystemId, r.boardNumber);
    }
    // Channel init stops at the first failure.
    for (u32 c = 0; c < QVD_CHANNELS && status == QVL_OK; ++c) {
        status = QVD_ChannelInit(chans[c], c);
    }
    return status;
}

// Steps of an open once the board record exists. *opened tells whether this
// open opened the board's device.
eStat OpenChannel(Qvd* record, u32 slot, bool newBoard, const OpenRequest& r, hQvl* handleOut, bool* opened)
{
    // On failure, *opened tells the caller whether this call opened the device and so must close
    // it.
    QvdChan* channel = record->psQvdChan[r.channel];
    u32 kind = r.wantAcquisition ? QVD_CLIENT_ACQUISITION : QVD_CLIENT_OTHER;
    bool shared = channel->dwClients != 0;
    // On a board already open, a channel without clients is drained of earlier calls and
    // reinitialised before reuse.
    if (!newBoard && !shared) {
        // Calls still running on the free channel end before it is set up.
        QVD_HoldsClose(slot, r.channel);
        Drain(slot, record, r.channel);
        eStat status = QVD_ChannelInit(channel, r.channel);
        if (status != QVL_OK) {
            return status;
        }
    }
    hQvl handle = QVD_MakeHandle(slot, r.channel, !r.wantAcquisition);
    *handleOut = handle;
    // An acquisition handle is always stored on the channel; a non-acquisition one only when the
    // channel had no client.
    if (r.wantAcquisition || !shared) {
        channel->hQvl = handle;
    }
    channel->dwClients |= kind;
    QvdBoard* board = record->psQvdBoard;
    bool serialOnly = !r.wantAcquisition && r.wantSerial;
    eStat status = QVL_OK;
    const QvdFamilyHooks* hooks = QVD_BuildFamilyHooks();
    // The first open of a board that is not serial-only opens its device through the family hook.
    // *opened is set even if the hook then fails.
    if (board->psDevice == nullptr && !serialOnly) {
        *opened = true;
        status = hooks->openDevice(record, channel, handle, r);
    } else if (r.wantAcquisition) {
        QVD_SetAcquisition(channel, r);
        channel->dwState = QVD_CHAN_ACQUISITION;
        channel->fReleasing = 0;
    }
    if (status == QVL_OK && (r.wantSerial || !shared)) {
        // A hook returning false leaves serial setup to the shared QVD_CommsInit.
        if (!hooks->commsInit(channel, r.wantSerial ? 1 : 0, &status)) {
            status = QVD_CommsInit(channel, r.wantSerial ? 1 : 0);
        }
        // The opening kind owns serial only if a link was actually set up.
        channel->dwSerialOwner = SerialSetUp(channel) ? kind : 0;
    }
    auto programSerial = [&] { return r.wantSerial && (hooks->serialAlwaysProgrammed || SerialSetUp(channel)); };
    // The UART is reset only when this open created the board.
    if (status == QVL_OK && newBoard && programSerial() && QVD_UartReset(channel) != QVL_OK) {
        status = QVD_Fail(kOpen, QVL_ERR_HARDWARE_PROBLEM, "Failed to Reset the UART", channel->psErrInfo);
    }
    if (status == QVL_OK && programSerial()) {
        status = QVD_CommsProgram(channel); // the link is usable at once
    }
    return status;
}

// Runs with g_openLock held.
eStat OpenRequested(hQvl* handle, OpenRequest& r, ErrInfo** errInfo)
{
    eStat status = Choose(r);
    if (status != QVL_OK) {
        return status;
    }
    u32 slot = 0, found = 0, inUse = 0;
    // The slot is looked up again for the choice made, since Choose keeps only board and channel.
    QVD_CheckBoardMatch(r.channel, r.boardNumber, r.subsystemId, &slot, &found, &inUse, r.wantAcquisition,
                        r.wantSerial);
    bool newBoard = found == 0;
    if (newBoard) {
        status = NewBoard(r, &slot);
        // Slot 0 means NewBoard refused before any record existed, so there is nothing to release.
        if (slot == 0) {
            return status; // no record was made
        }
    }
    Qvd* record = QVD_BoardTableGet(slot);
    QvdChan* channel = record->psQvdChan[r.channel];
    u32 kind = r.wantAcquisition ? QVD_CLIENT_ACQUISITION : QVD_CLIENT_OTHER;
    hQvl formed = QVD_MakeHandle(slot, r.channel, !r.wantAcquisition);
    bool opened = false;
    if (status == QVL_OK) {
        status = OpenChannel(record, slot, newBoard, r, &formed, &opened);
    }
    if (status != QVL_OK) {
        channel->dwClients |= kind; // released as the client this open would have been
        // If other clients keep the board, FreeBoard will not run, so a device this call opened is
        // closed here.
        bool boardStays = (channel->dwClients & ~kind) != 0 || ChannelHeld(channel->psOther);
        if (opened && boardStays && record->psQvdBoard->psDevice != nullptr) {
            QVD_DRV_Close(record->psQvdBoard, channel->psErrInfo);
        }
        if (ReleaseLocked(slot, record, channel, kind)) {
            QVD_BoardFreeWhenUnheld(slot, FreeBoard);
        }
        return status;
    }
    // Success reopens the channel's holds, which were closed by the new board's publish or by the
    // drain in OpenChannel.
    channel->fClosing = 0;
    QVD_HoldsReopen(slot, r.channel);
    *handle = formed;
    *errInfo = channel->psErrInfo;
    return QVL_OK;
}

} // namespace

// Bits 31..16 compare first; if equal, bits 15..8 decide, and bits 7..0 are ignored. Example: have
// 0x00010200 against need 0x00010000 gives equal tops 1, then 2 >= 0, so true.
bool QVD_CdaVersionSufficient(u32 have, u32 need)
{
    if ((have >> 16) != (need >> 16)) {
        return (have >> 16) > (need >> 16);
    }
    return ((have >> 8) & 0xFFu) >= ((need >> 8) & 0xFFu);
}

void QVD_SetAcquisition(QvdChan* channel, const QvdOpenRequest& r)
{
    if (channel->psQvdBoard->sCaps.dwCameraLink == 1) {
        channel->sLog.fCameraLink = 1;
    }
    // Tap reorder is allowed unless the board word carries QVD_BOARD_WORD_NO_TAP_REORDER.
    channel->dwTapReorderAllowed = (r.word & QVD_BOARD_WORD_NO_TAP_REORDER) ? 0 : 1;
}

eStat QVD_OpenRefuse(const QvdOpenRequest& r, eStat code, const char* message)
{
    // Without a handler the refusal is only the returned code.
    if (r.handler != nullptr) {
        r.handler(kOpen, code, message);
    }
    return code;
}

eStat QVD_Open(hQvl* handle, QvdBoardWord boardWord, ErrInfo** errInfo, tQvlErrHandler handler)
{
    if (handle == nullptr || errInfo == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    *handle = 0;
    *errInfo = nullptr;
    OpenRequest r{};
    r.handler = handler;
    eStat status = Decode(boardWord, r);
    return status != QVL_OK ? status : QVD_OpenDecoded(handle, r, errInfo);
}

eStat QVD_OpenDecoded(hQvl* handle, QvdOpenRequest& r, ErrInfo** errInfo)
{
    QvdOutsideHolds outside;
    std::unique_lock<std::mutex> lock(g_openLock);
    // A board being freed still has its device open: the open waits for it,
    // unless it comes from a call the free itself waits for.
    while (QVD_BoardBeingFreed() && !QVD_ThreadHolds()) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    return OpenRequested(handle, r, errInfo);
}

eStat QVD_PciCapsUpdate(QvdChan* channel)
{
    eStat status = QVD_UpdateQvd(channel, QVD_UPDATE_READ_BACK);
    if (status != QVL_OK) {
        return status;
    }
    QvdBoard* board = channel->psQvdBoard;
    u32 s = board->sReadBack.dwBusStatus;
    // Each bus-status bit picks one of two flags, except bit 4, which adds a flag only when set.
    u32 bits = (QvdGet(s, bus_status::k66MHz) ? QVD_BUS_66MHZ : QVD_BUS_33MHZ) |
               (QvdGet(s, bus_status::k3V3) ? QVD_BUS_3V3 : QVD_BUS_5V) |
               (QvdGet(s, bus_status::kWideBus) ? QVD_BUS_64BIT : QVD_BUS_32BIT) |
               (QvdGet(s, bus_status::kChained) ? QVD_BUS_CHAIN_MASTER : QVD_BUS_CHAIN_SLAVE) |
               (QvdGet(s, bus_status::kBit4) ? QVD_BUS_STATUS_BIT4 : 0u);
    // Bits outside QVD_BUS_STATUS_BITS keep their earlier values.
    board->dwBusInfo = (board->dwBusInfo & ~QVD_BUS_STATUS_BITS) | bits;
    return QVL_OK;
}
