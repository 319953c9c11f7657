// The acquisition engine: the register work of the acquisition commands on
// the channel's and the board's register images, carried to the board by
// the update cycle. Ring pointers move only under the channel's
// "QvkBuffer Mutex", which the event thread also takes to move them.
#include <cstring>
#include "base/lock_asserts.h"

#include "acquire.h"
#include "base/board_registers.h"
#include "capture_buffers.h"
#include "copy_buffers.h"
#include "events.h"
#include "base/settings.h"

namespace {

// Function name given to every failure that the engine's commands report.
constexpr const char* kEngine = "QVD_AcquireEngine";

// Channel register bits.
constexpr u32 kAcqEnable = 0x1;         // CR_ACQ_CONTROL
constexpr u32 kExposeStrobe = 0x100;    // CR_EXPOSURE_CONTROL
constexpr u32 kAbortBits = 0x10003;     // CR_DMA_ABORT
// RunBits adds this bit to QVD_DMA_RUN only on a board whose capabilities report PCI Express.
constexpr u32 kDmaRunExpress = 0x10000; // CR_DMA_CONTROL, with QVD_DMA_RUN
constexpr u32 kDmaStop = 0x4;           // CR_DMA_CONTROL
constexpr u32 kDmaBlocking = 0x8;       // CR_DMA_CONTROL
constexpr u32 kReleaseStrobe = 0x8;     // CR_BUFFER_RELEASE

// These words are the channel's register image; a change reaches the board only when WriteCycle
// runs.
u32* Reg(QvdChan* chan) { return Set(chan).adwReg; }
u32 Log(QvdChan* chan, u32 word) { return Set(chan).adwLog[word]; }
u32 Device(QvdChan* chan) { return chan->psQvdBoard->dwDevice; }
bool PciExpress(QvdChan* chan) { return chan->psQvdBoard->sCaps.dwPciExpress == 1; }
u32 RunBits(QvdChan* chan) { return PciExpress(chan) ? QVD_DMA_RUN | kDmaRunExpress : QVD_DMA_RUN; }

// The next write cycle writes the register whatever its shadow held.
void Force(QvdChan* chan, QvdChanReg reg) { Set(chan).adwRegShadow[reg] = ~Set(chan).adwReg[reg]; }

// Every command ends with this call, because nothing set in the images reaches the board until a
// write cycle carries it.
eStat WriteCycle(QvdChan* chan) { return QVD_UpdateQvd(chan, QVD_UPDATE_WRITE); }

// Splits the 64-bit physical start of the record's program into two 32-bit words and forces both.
// Example: 0x1_2345_6000 gives low 0x23456000 and high 0x1. The force makes a later start on the
// same record write them again.
void LoadProgramAddress(QvdChan* chan, const QvkBuffInfo* record)
{
    Reg(chan)[CR_PROGRAM_LOW] = static_cast<u32>(record->qwProgramStartPhys);
    Reg(chan)[CR_PROGRAM_HIGH] = static_cast<u32>(record->qwProgramStartPhys >> 32);
    Force(chan, CR_PROGRAM_LOW);
    Force(chan, CR_PROGRAM_HIGH);
}

// Size class of one destination buffer for BR_CHANNEL_CONTROL.
u32 SizeClass(const QvkBuffInfo* record)
{
    uint64_t bytes = uint64_t{record->dwBufferXLength} * record->dwBufferYLength;
    // The product is taken in 64 bits, so large buffers cannot wrap. Example: 2048 x 1024 =
    // 0x200000 gives class 3. 4096 x 2048 = 0x800000 fails the first two tests and gives class 1.
    // 16 MiB or more gives 0.
    return bytes < 0x400000 ? 3 : bytes < 0x800000 ? 2 : bytes < 0x1000000 ? 1 : 0;
}

bool RingLocked(const QvdChan* chan) { return QVK_BufferRingLocked(chan->psQvkBufferFirst); }

// Checks the ring and points both ring pointers at its start record.
eStat ArmRing(QvdChan* chan, QvkBuffInfo** armed)
{
    // Checks run in order, and the first failure returns before any pointer moves. On failure the
    // ring is left as it was.
    if (chan->psQvkBufferFirst == nullptr) {
        return QVD_Fail(kEngine, QVL_ERR_INTERNAL, "First QVK Buffer pointer not set", chan);
    }
    QvkBuffInfo* start = chan->psQvkBufferStart;
    if (start == nullptr) {
        return QVD_Fail(kEngine, QVL_ERR_INTERNAL, "QVL_START: Next QVK Buffer pointer not set", chan);
    }
    eStat status = QVK_BufferCheck(Device(chan), start, chan->psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    if (start->psProgram == nullptr || start->pProgramStart == nullptr) {
        return QVD_Fail(kEngine, QVL_ERR_INTERNAL, "RISC code not generated correctly", chan);
    }
    if (!RingLocked(chan)) {
        return QVD_Fail(kEngine, QVL_ERR_INTERNAL,
                        "QVL_START: capture buffers are no longer locked for DMA; set the buffers again", chan);
    }
    // Only after all checks pass are the ring pointers reset. Both the release pointer (Next) and
    // the fill pointer start at the start record.
    QVK_CopyRestart(chan->psQvkBufferFirst);
    start->fFieldOdd = 1;
    chan->psQvkBufferNext = start;
    chan->psQvkBufferFill = start;
    chan->fBuffersValid = 1;
    // The ready countdown is reloaded from the settings on every start, and the merge counts are
    // zeroed.
    chan->dwReadyCountdown = Log(chan, L_BUFFER_READY_COUNT);
    std::memset(chan->dwMergeCount, 0, sizeof(chan->dwMergeCount));
    *armed = start;
    return QVL_OK;
}

// Started only on a ring that passed its checks.
eStat StartDmaTimerLocked(QvdChan* chan)
{
    // The timer is used only when the time-out interrupt is in the mask; otherwise this returns OK
    // and starts nothing.
    if ((Log(chan, L_INTRPT_MASK) & QVL_INTRPT_TIMEOUT) == 0) {
        return QVL_OK;
    }
    // A timer still running from before is started again with the words
    // of this start.
    eStat status = QVD_DmaTimerStopLocked(chan);
    return status != QVL_OK ? status : QVD_DmaTimerStartLocked(chan);
}

// Start pulse of the channel in BR_CHANNEL_CONTROL and BR_ACQ_START.
eStat PulseStart(QvdChan* chan)
{
    u32 shift = HalfShift(chan);
    u32* board = BoardReg(chan);
    // The channel's bits are set for a single write cycle and then cleared in the image right
    // away. The next write cycle therefore carries them back to zero.
    board[BR_CHANNEL_CONTROL] |= 1u << (1 + shift);
    board[BR_ACQ_START] |= 1u << (2 + shift);
    eStat status = WriteCycle(chan);
    board[BR_CHANNEL_CONTROL] &= ~(1u << (1 + shift));
    board[BR_ACQ_START] &= ~(1u << (2 + shift));
    return status;
}

// The ring is armed and the timer started under the ring lock before any register changes. A
// failed check therefore leaves the board untouched. Then come the program address, the start
// pulse, the size class, blocking, run and LUT run, and acquisition enable, all carried by the
// last write cycle.
eStat Start(QvdChan* chan)
{
    QvkBuffInfo* start = nullptr;
    eStat status = QVD_UnderBufferLock(chan, [&] {
        eStat armed = ArmRing(chan, &start);
        return armed != QVL_OK ? armed : StartDmaTimerLocked(chan);
    });
    if (status != QVL_OK) {
        return status;
    }
    LoadProgramAddress(chan, start);
    status = PulseStart(chan);
    if (status != QVL_OK) {
        return status;
    }
    u32 shift = HalfShift(chan);
    u32* board = BoardReg(chan);
    // Replaces the channel's two size-class bits, at 14 + shift, with this ring's class.
    board[BR_CHANNEL_CONTROL] =
        (board[BR_CHANNEL_CONTROL] & ~(3u << (14 + shift))) | (SizeClass(start) << (14 + shift));
    Force(chan, CR_IMAGE_COUNT);
    u32& control = Reg(chan)[CR_DMA_CONTROL];
    control = Log(chan, L_ACQ_BLOCKING) == QVL_DISABLE ? control & ~kDmaBlocking : control | kDmaBlocking;
    control |= RunBits(chan);
    board[BR_LUT_CONTROL] |= QVD_LUT_RUN;
    Reg(chan)[CR_ACQ_CONTROL] |= kAcqEnable;
    return WriteCycle(chan);
}

// The acquisition enable is cleared and written before the DMA bits change. The DMA is then
// stopped and aborted in a second write cycle. The timer is stopped after that, and finally the
// board's DMA control is read back.
eStat Abort(QvdChan* chan)
{
    Reg(chan)[CR_ACQ_CONTROL] &= ~kAcqEnable;
    eStat status = WriteCycle(chan);
    if (status != QVL_OK) {
        return status;
    }
    Reg(chan)[CR_DMA_CONTROL] &= ~(RunBits(chan) | kDmaStop);
    Reg(chan)[CR_DMA_ABORT] |= kAbortBits;
    status = WriteCycle(chan);
    if (status != QVL_OK) {
        return status;
    }
    // The engine is stopped before the timer: the event handling re-arms
    // the timer, under the same lock, only while the engine still runs.
    status = QVD_UnderBufferLock(chan, [&] { return QVD_DmaTimerStopLocked(chan); });
    if (status != QVL_OK) {
        return status;
    }
    u32& control = Set(chan).adwReadBack[RB_ACQ_ENABLE];
    status = QVD_DRV_RegReadNoFlushUi32(chan, QVD_RegAddress(chan, CR_DMA_CONTROL), &control);
    // Returns either the read failure, or OK once the board shows the run bit clear.
    if (status != QVL_OK || (control & QVD_DMA_RUN) == 0) {
        return status;
    }
    // The board still shows the run bit, so the image, whose run bit is already clear, is written
    // again regardless of its shadow.
    Force(chan, CR_DMA_CONTROL);
    return WriteCycle(chan);
}

eStat Stop(QvdChan* chan)
{
    // Only the stop bit is set. The run bit and the DMA timer are left as they are.
    Reg(chan)[CR_DMA_CONTROL] |= kDmaStop;
    return WriteCycle(chan);
}

// Under the ring lock, the record at Next is checked, its copy is released, and Next moves to the
// record after it. The release strobe goes to the board only when that succeeded.
eStat BufferRelease(QvdChan* chan)
{
    eStat status = QVD_UnderBufferLock(chan, [&] {
        QvkBuffInfo* next = chan->psQvkBufferNext;
        if (next == nullptr) {
            return QVD_Fail(kEngine, QVL_ERR_INTERNAL, "NULL psQvkBufferNext structure pointer", chan);
        }
        eStat checked = QVK_BufferCheck(Device(chan), next, chan->psErrInfo);
        if (checked == QVL_OK) {
            QVK_CopyRelease(next);
            // The ring wraps: the last record's successor is the first record.
            chan->psQvkBufferNext = QVK_BufferRingNext(chan->psQvkBufferFirst, next);
        }
        return checked;
    });
    if (status != QVL_OK) {
        return status;
    }
    Reg(chan)[CR_BUFFER_RELEASE] |= kReleaseStrobe;
    return WriteCycle(chan);
}

// DMA runs are cleared on the board before the pointers move. Next and Fill then both advance to
// the successor of the current Next, and its program is loaded before DMA runs again.
eStat DmaReload(QvdChan* chan)
{
    Reg(chan)[CR_DMA_CONTROL] &= ~QVD_DMA_RUN;
    eStat status = WriteCycle(chan);
    if (status != QVL_OK) {
        return status;
    }
    QvkBuffInfo* record = nullptr;
    status = QVD_UnderBufferLock(chan, [&] {
        eStat checked = QVK_BufferCheck(Device(chan), chan->psQvkBufferNext, chan->psErrInfo);
        if (checked == QVL_OK) {
            record = QVK_BufferRingNext(chan->psQvkBufferFirst, chan->psQvkBufferNext);
            chan->psQvkBufferNext = record;
            chan->psQvkBufferFill = record;
        }
        return checked;
    });
    if (status != QVL_OK) {
        return status;
    }
    // Not null here: a successful check implies Next was not null, so its ring successor is not
    // null either.
    LoadProgramAddress(chan, record);
    Reg(chan)[CR_DMA_CONTROL] |= QVD_DMA_RUN;
    return WriteCycle(chan);
}

eStat Expose(QvdChan* chan)
{
    Reg(chan)[CR_EXPOSURE_CONTROL] |= kExposeStrobe;
    return WriteCycle(chan);
}

struct EngineCommand {
    u32 command;
    eStat (*run)(QvdChan*);
};

// QVL_RESTART runs the same register work as QVL_START.
constexpr EngineCommand kCommands[] = {
    {QVL_START, Start},
    {QVL_RESTART, Start},
    {QVL_STOP, Stop},
    {QVL_ABORT, Abort},
    {QVL_BUFFER_RELEASE, BufferRelease},
    {QVL_DMA_RELOAD, DmaReload},
    {QVL_EXPOSE, Expose},
};

} // namespace

// Returns OK when the channel has no DMA timer or the timer has no handle. Asserts that the ring
// lock is held.
eStat QVD_DmaTimerStopLocked(QvdChan* channel)
{
    QVD_AssertRingLockHeld(channel);
    QvkTimerInfo* timer = channel->psTimer[QVD_TIMER_DMA];
    if (timer == nullptr || timer->hTimer == nullptr) {
        return QVL_OK;
    }
    return QVK_TimerStop(timer, channel->psErrInfo);
}

eStat QVD_AcquireEngine(QvdChan* channel, u32 command)
{
    if (channel == nullptr || channel->psQvdBoard == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    const EngineCommand* found = nullptr;
    // The loop scans every entry without stopping early, so if a command appeared twice the last
    // match would win.
    for (const EngineCommand& c : kCommands) {
        found = c.command == command ? &c : found;
    }
    if (found == nullptr) {
        return QVD_Fail(kEngine, QVL_ERR_INTERNAL, "Unrecognised eAcq value", channel);
    }
    if (command == QVL_START || command == QVL_RESTART) {
        // A start first aborts the channel. That abort also passes to the slave and lender
        // channels, and its result is not checked.
        QVD_AcquireEngine(channel, QVL_ABORT);
    }
    // A merge slave, and a channel whose camera inputs this one uses, follow
    // the command first.
    QvdChan* slave = channel->psSlave;
    // A channel that names itself as its own slave is skipped, which keeps the recursion from
    // looping.
    if (slave != nullptr && slave != channel) {
        eStat status = QVD_AcquireEngine(slave, command);
        if (status != QVL_OK) {
            return status;
        }
    }
    QvdChan* other = channel->psOther;
    // The other channel follows only while its state says its camera inputs are lent.
    if (other != nullptr && other->dwState == QVD_CHAN_INPUTS_LENT) {
        eStat status = QVD_AcquireEngine(other, command);
        if (status != QVL_OK) {
            return status;
        }
    }
    // The board lock is taken only for this channel's own step, after its followers have finished
    // theirs. The check for a releasing channel is made under it.
    return QVD_UnderLock<QvdBoardLock>(channel, [&] {
        if (found->run == Start && channel->fReleasing) {
            return QVD_Fail(kEngine, QVL_ERR_INTERNAL, "The channel is being released: acquisition not started",
                            channel);
        }
        return found->run(channel);
    });
}
