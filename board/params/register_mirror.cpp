// Register images and the update cycle: map the logical mirror, write the
// registers that changed, read the board's status back.
#include "base/family_hooks.h"
#include <cstring>

#include "cda/cda.h"
#include "mappers.h"
#include "param_ops.h"
#include "base/board_registers.h"
#include "serial/comms.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"
#include "base/value_words.h"

namespace {

constexpr const char* kUpdate = "QVD_UpdateQvd";
constexpr u32 kLutBufferBytes = QVD_LUT_ENTRIES * 2;

// Pulse bits drop by themselves on the board; the images follow.
void ClearPulses(QvdChan* chan)
{
    // Board registers are shared by both channels. An ownHalf pulse is shifted into this channel's
    // half, so bits 0x1 with a HalfShift of 16 clear only bit 16. Channel registers are cleared
    // unshifted.
    for (u32 reg = 0; reg < BR_COUNT; ++reg) {
        QvdPulses pulses = QVD_RegPulses(static_cast<QvdBoardReg>(reg));
        BoardReg(chan)[reg] &= ~(pulses.ownHalf ? pulses.bits << HalfShift(chan) : pulses.bits);
    }
    for (u32 reg = 0; reg < CR_COUNT; ++reg) {
        Set(chan).adwReg[reg] &= ~QVD_RegPulses(static_cast<QvdChanReg>(reg)).bits;
    }
}

// Comms are programmed first, then the registers of any channel that is not free. Only full
// success clears pulses and copies images to shadows. Pulses are cleared before the copy, so
// setting a pulse bit again differs from the shadow and is written. On failure the old shadows
// keep changes pending.
eStat WritePhase(QvdChan* chan)
{
    QvdBoardLock lock(chan);
    eStat status = lock.Status();
    if (status != QVL_OK) {
        return status;
    }
    const QvdFamilyHooks* hooks = QVD_BuildFamilyHooks();
    if (QVD_CommsMode(chan) != 0) {
        status = QVD_UartUpdate(chan);
    }
    if (status == QVL_OK && chan->dwState != QVD_CHAN_FREE) {
        status = hooks->writeRegisters(chan);
    }
    if (status == QVL_OK) {
        Set(chan).fWriteAll = 0;
        ClearPulses(chan);
        hooks->afterWrites(chan);
        chan->psQvdBoard->sRegShadow = chan->psQvdBoard->sReg;
        std::memcpy(Set(chan).adwRegShadow, Set(chan).adwReg, sizeof(Set(chan).adwReg));
        std::memcpy(Set(chan).adwExtraShadow, Set(chan).adwExtra, sizeof(Set(chan).adwExtra));
    }
    return status;
}

// Runs fn under the board lock.
template <typename Fn> eStat UnderBoardLock(QvdChan* chan, Fn fn) { return QVD_UnderLock<QvdBoardLock>(chan, fn); }

// The other channel's I/O is mapped first when it has claimed I/O or lent its inputs. After this
// channel's mapping, the other channel gets its own QVD_UpdateQvd with QVD_UPDATE_WRITE while its
// state lies from QVD_CHAN_IO_CLAIMED to QVD_CHAN_RELEASE_PENDING.
eStat MapPhase(QvdChan* chan)
{
    QvdChan* other = chan->psOther;
    eStat status = QVL_OK;
    if (other != nullptr && (other->dwState == QVD_CHAN_IO_CLAIMED || other->dwState == QVD_CHAN_INPUTS_LENT)) {
        status = UnderBoardLock(chan, [&] { return QVD_L2R_Io(other); });
    }
    if (status == QVL_OK && QVD_CommsMode(chan) != 0) {
        status = UnderBoardLock(chan, [&] { return QVD_L2R_Comms(chan); });
    }
    if (status == QVL_OK && chan->dwState != QVD_CHAN_FREE) {
        status = QVD_MapLogToReg(chan);
    }
    if (status == QVL_OK && other != nullptr && other->dwState >= QVD_CHAN_IO_CLAIMED &&
        other->dwState <= QVD_CHAN_RELEASE_PENDING) {
        status = QVD_UpdateQvd(other, QVD_UPDATE_WRITE);
        // A release-pending channel becomes free only after that update has succeeded.
        if (status == QVL_OK && other->dwState == QVD_CHAN_RELEASE_PENDING) {
            other->dwState = QVD_CHAN_FREE;
        }
    }
    return status;
}

// Event counters count down from zero.
u32 EventCount(QvdChan* chan, u32 raw)
{
    // Negation turns the down-counted value into a count: raw 0xFFFFFFFD gives 3, and hardware
    // major revision 9 or later takes one more off, giving 2. Raw 0 gives 0 on every revision.
    u32 count = 0u - raw;
    return (raw != 0 && HwMajor(chan) >= 9) ? count - 1 : count;
}

} // namespace

u32 QVD_CommsMode(QvdChan* chan) { return chan->psQvdComms != nullptr ? chan->psQvdComms->dwMode.load() : 0u; }

u32* QVD_LogWord(QvdChan* chan, u32 word)
{
    // L_IO_CCIO_OUT alone lives outside adwLog, in sLog.fCameraLink; every other word indexes
    // adwLog.
    return word == L_IO_CCIO_OUT ? &chan->sLog.fCameraLink : &Set(chan).adwLog[word];
}

QvdBoardLock::QvdBoardLock(QvdChan* channel)
    : QvkMutexGuard(channel->psQvdBoard->psMutex, QVD_BOARD_LOCK_MS, channel->psErrInfo, QvkTakeWhen::UnlessHeld),
      channel_(channel)
{ }

QvdBoardLock::~QvdBoardLock()
{
    // The release comes before QVD_BoardSettle because that call sleeps only once this thread no
    // longer owns the board mutex.
    if (Held()) {
        Release();
        QVD_BoardSettle(channel_);
    }
}

namespace {

// Pauses the links asked for while this thread held a board lock.
QVD_THREAD_LOCAL u32 t_settleMs = 0;

bool HoldsBoardLock(QvdChan* chan)
{
    QvkMutexInfo* lock = chan->psQvdBoard->psMutex;
    return lock != nullptr && lock->dwOwnerThread.load() == GetCurrentThreadId();
}

} // namespace

// Delays asked for while this thread holds the board lock add up instead of sleeping inside it.
// Calls of 5 and 10 ms under the lock lead to one 15 ms sleep after the lock is let go.
void QVD_SettleLater(QvdChan* chan, u32 ms)
{
    if (HoldsBoardLock(chan)) {
        t_settleMs += ms;
    } else {
        Sleep(ms);
    }
}

void QVD_BoardSettle(QvdChan* chan)
{
    if (t_settleMs != 0 && !HoldsBoardLock(chan)) {
        const u32 ms = t_settleMs;
        t_settleMs = 0;
        Sleep(ms);
    }
}

// A board register is written only when it differs from its shadow, or when fWriteAll asks for
// every register.
eStat QVD_WriteIfChanged(QvdChan* chan, QvdBoardReg reg)
{
    if (!Set(chan).fWriteAll && BoardReg(chan)[reg] == BoardRegShadow(chan)[reg]) {
        return QVL_OK;
    }
    return QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(reg), BoardReg(chan)[reg]);
}

eStat QVD_WriteIfChanged(QvdChan* chan, QvdChanReg reg)
{
    QvdChanSettings& s = Set(chan);
    if (!s.fWriteAll && s.adwReg[reg] == s.adwRegShadow[reg]) {
        return QVL_OK;
    }
    return QVD_DRV_RegWriteUi32(chan, QVD_RegAddress(chan, reg), s.adwReg[reg]);
}

// options masked with 0xF00F0000 must equal 0x50010000, or the call fails. Bit 0 maps, bits 0 or 1
// write, and bit 2 reads back. So 0x50010001 maps and writes, 0x50010002 only writes, and
// 0x50010004 only reads back.
eStat QVD_UpdateQvd(QvdChan* chan, u32 options)
{
    if (chan == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    if ((options & 0xF00F0000u) != 0x50010000u) {
        return QVD_Fail(kUpdate, QVL_ERR_INTERNAL, "QVD_UpdateQvd called with illegal options", chan);
    }
    eStat status = QVL_OK;
    if (options & 1) {
        status = MapPhase(chan);
    }
    if (status == QVL_OK && (options & 3)) {
        status = WritePhase(chan);
    }
    if (status == QVL_OK && (options & 4)) {
        const QvdFamilyHooks* hooks = QVD_BuildFamilyHooks();
        status = hooks->readBack(chan);
    }
    // After a failed update that meant to write, fWriteAll is set so the next write phase sends
    // every register rather than trusting the shadows.
    if (status != QVL_OK && (options & 3)) {
        Set(chan).fWriteAll = 1;
    }
    QVD_BoardSettle(chan);
    return status;
}

// The mappers run in the listed order under the board lock, and the first failure stops the rest.
// Only a complete run copies the logical values to their shadows and clears fForceRemap, so a
// failed run maps the same changes again next time.
eStat QVD_MapLogToReg(QvdChan* chan)
{
    if (chan == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    using Mapper = eStat (*)(QvdChan*);
    // The family's mappers run after the camera mapper.
    const QvdFamilyHooks* hooks = QVD_BuildFamilyHooks();
    const Mapper mappers[] = {
        QVD_L2R_Firmware,   QVD_MapApiToHw,   QVD_L2R_AcqTrigCtrl, QVD_L2R_Camera,  hooks->mapFamily,
        QVD_L2R_Comms,      QVD_L2R_DataPath, QVD_L2R_LutCtrl,     QVD_L2R_Lut,     QVD_L2R_Misc,
        QVD_L2R_RoiAndRisc, QVD_L2R_Io,       QVD_L2R_Exposure,    QVD_MapAHwToApi,
    };
    return UnderBoardLock(chan, [&]() -> eStat {
        for (Mapper mapper : mappers) {
            eStat status = mapper(chan);
            if (status != QVL_OK) {
                return status;
            }
        }
        QvdChanSettings& s = Set(chan);
        QvdBoardSettings& b = BoardSet(chan);
        std::memcpy(s.adwLogShadow, s.adwLog, sizeof(s.adwLog));
        chan->sLogShadow = chan->sLog;
        b.dwCamClockMaxShadow = b.dwCamClockMax;
        b.dwChanSyncModeShadow = b.dwChanSyncMode;
        std::memcpy(s.asLutShadow, s.asLut, sizeof(s.asLut));
        s.fForceRemap = 0;
        return eStat(QVL_OK);
    });
}

// Turns read-back words into the logical values that gets return. L_STATUS keeps its last value
// when none of the status cases below matches.
eStat QVD_MapRegToLog(QvdChan* chan)
{
    u32* log = Set(chan).adwLog;
    const u32* rb = Set(chan).adwReadBack;
    // both opto lines of the channel
    log[L_OPTO_INPUTS] = (log[L_OPTO_INPUTS] & ~3u) | (rb[RB_OPTO] & 3u);
    log[L_CC_INPUTS] = rb[RB_CC_INPUTS] & 0xF;
    log[L_TTL_INPUTS] = rb[RB_TTL_INPUTS] & 0xFF;
    // Only the board UART (mode 1) reports the standard: status bit 0x80 selects
    // QVL_COMMS_STANDARD + 2, otherwise + 1.
    if (QVD_CommsMode(chan) == 1) {
        log[L_COMMS_STANDARD] = (rb[RB_UART_STATUS] & 0x80) ? QVL_COMMS_STANDARD + 2 : QVL_COMMS_STANDARD + 1;
    }
    u32 status = rb[RB_STATUS];
    // Acquisition off means idle. Status bit 0 with bit 2 clear means acquiring, and bits 0, 2 and
    // 3 all set means waiting. A status of 0x5 matches none, since 0x5 & 0xD is not 0xD.
    if (!(rb[RB_ACQ_ENABLE] & 1)) {
        log[L_STATUS] = QVD_STATUS_IDLE;
    } else if ((status & 1) && !(status & 4)) {
        log[L_STATUS] = QVD_STATUS_ACQUIRING;
    } else if ((status & 0xD) == 0xD) {
        log[L_STATUS] = QVD_STATUS_WAITING;
    }
    log[L_EVENTCOUNT] = EventCount(chan, rb[RB_EVENTCOUNT]);
    log[L_EVENTCOUNT_AT_GATE] = EventCount(chan, rb[RB_EVENTCOUNT_AT_GATE]);
    // The product is taken in 64 bits so it can't wrap, and a zero size gives 0 instead of a
    // division by zero. For example, 2048-byte lines times 1024 lines is 2 MiB, and 5 MiB of FIFO
    // fill gives 2.
    uint64_t size = static_cast<uint64_t>(log[L_HW_DST_LINE_LENGTH]) * log[L_HW_ROI_YLENGTH_SCALED];
    log[L_FIFO_BUFFER_COUNT] = size == 0 ? 0 : static_cast<u32>(rb[RB_FIFO_FILL] / size);
    return QVL_OK;
}

// Only channels 0 and 1 are accepted. A changed timer is stopped, its period registers are
// written, and it is restarted after a flush when asked: the line timer only if it was running,
// the I/O and delay timers always.
eStat QVD_TimersUpdate(QvdChan* chan)
{
    constexpr const char* kName = "QVD_TimersUpdate";
    if (chan->dwChannel > 1) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid Channel", chan);
    }
    u32* timerControl = &BoardReg(chan)[BR_TIMER_CONTROL];
    QvdChanSettings& s = Set(chan);
    eStat status = QVD_WriteIfChanged(chan, BR_AUX_CONTROL);
    if (status == QVL_OK) {
        status = QVD_WriteIfChanged(chan, BR_TIMER_CONTROL);
    }
    u32 shift = HalfShift(chan);
    auto writeControl = [&] { return QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_TIMER_CONTROL), *timerControl); };
    auto changed = [&](u32 reg) { return s.adwReg[reg] != s.adwRegShadow[reg]; };
    // Stops a timer, loads its period registers, and starts it again when
    // restart says so.
    auto reload = [&](u32 bit, std::initializer_list<QvdChanReg> regs, bool restart) {
        u32 mask = 1u << (bit + shift);
        *timerControl &= ~mask;
        eStat st = writeControl();
        for (QvdChanReg reg : regs) {
            if (st == QVL_OK) {
                st = QVD_DRV_RegWriteUi32(chan, QVD_RegAddress(chan, reg), s.adwReg[reg]);
            }
        }
        if (st == QVL_OK && restart) {
            st = QVD_DRV_RegFlush(chan);
            *timerControl |= mask;
            if (st == QVL_OK) {
                st = writeControl();
            }
        }
        return st;
    };
    if (status == QVL_OK && changed(CR_TIMER_LINE)) {
        // Whether the line timer ran is read before reload clears its bit.
        bool running = *timerControl & (1u << shift);
        status = reload(0, {CR_TIMER_LINE}, running);
    }
    if (status == QVL_OK && (changed(CR_TIMER_IO1) || changed(CR_TIMER_IO2))) {
        status = reload(1, {CR_TIMER_IO1, CR_TIMER_IO2}, true);
    }
    if (status == QVL_OK && changed(CR_TIMER_DELAY)) {
        status = reload(2, {CR_TIMER_DELAY}, true);
    }
    return status;
}

namespace {

// Programs the board UART from the register image.
eStat ProgramUart(QvdChan* chan)
{
    QvdChanSettings& s = Set(chan);
    bool all = s.fWriteAll != 0;
    auto put = [&](QvdChanReg reg, u32 value) { return QVD_DRV_RegWriteUi32(chan, QVD_RegAddress(chan, reg), value); };
    auto changed = [&](u32 reg) { return all || s.adwReg[reg] != s.adwRegShadow[reg]; };
    eStat status = QVL_OK;
    auto step = [&](bool when, QvdChanReg reg, u32 value) {
        if (status == QVL_OK && when) {
            status = put(reg, value);
        }
    };
    // A change to any register reached through the banked access below makes the whole bank
    // sequence run.
    bool enhanced = false;
    for (u32 reg : {CR_UART_DLL, CR_UART_DLH, CR_UART_EFR, CR_UART_XON1, CR_UART_XON2, CR_UART_XOFF1, CR_UART_XOFF2,
                    CR_UART_TCR, CR_UART_TLR}) {
        enhanced = enhanced || changed(reg);
    }
    if (enhanced) {
        const u32* r = s.adwReg;
        // Bank 0xBF: enhanced features on, divisor, flow-control characters.
        step(true, CR_UART_LCR, 0xBF);
        // EFR is written with 0x10 added for the sequence and set back to its image value at the
        // end, inside bank 0xBF again.
        step(true, CR_UART_EFR, r[CR_UART_EFR] | 0x10);
        step(changed(CR_UART_DLL), CR_UART_DLL, r[CR_UART_DLL]);
        step(changed(CR_UART_DLH), CR_UART_DLH, r[CR_UART_DLH]);
        step(changed(CR_UART_XON1), CR_UART_XON1, r[CR_UART_XON1]);
        step(changed(CR_UART_XON2), CR_UART_XON2, r[CR_UART_XON2]);
        step(changed(CR_UART_XOFF1), CR_UART_XOFF1, r[CR_UART_XOFF1]);
        step(changed(CR_UART_XOFF2), CR_UART_XOFF2, r[CR_UART_XOFF2]);
        // Transmission control and trigger level sit where the characters
        // are: reached outside bank 0xBF with modem control bit 6.
        step(true, CR_UART_LCR, r[CR_UART_LCR] & 0x7F);
        step(true, CR_UART_MCR, r[CR_UART_MCR] | 0x40);
        step(changed(CR_UART_TCR), CR_UART_TCR, r[CR_UART_TCR]);
        step(changed(CR_UART_TLR), CR_UART_TLR, r[CR_UART_TLR]);
        step(true, CR_UART_MCR, r[CR_UART_MCR]);
        // EFR is reached in bank 0xBF, so LCR selects the bank again before EFR is restored and
        // LCR gets its image value.
        step(true, CR_UART_LCR, 0xBF);
        step(true, CR_UART_EFR, r[CR_UART_EFR]);
        step(true, CR_UART_LCR, r[CR_UART_LCR]);
    }
    // The plain registers follow, each only if changed. LCR goes last, so a changed LCR is written
    // again here even after the bank sequence.
    step(changed(CR_UART_MCR), CR_UART_MCR, s.adwReg[CR_UART_MCR]);
    step(changed(CR_UART_IER), CR_UART_IER, s.adwReg[CR_UART_IER]);
    step(changed(CR_UART_FCR), CR_UART_FCR, s.adwReg[CR_UART_FCR]);
    step(changed(CR_UART_LCR), CR_UART_LCR, s.adwReg[CR_UART_LCR]);
    if (status == QVL_OK) {
        status = QVD_DRV_RegFlush(chan);
    }
    return status;
}

} // namespace

// Programs the link from the channel's settings as they stand, every UART
// register written (the UART was reset at the open, or never programmed).
eStat QVD_CommsProgram(QvdChan* chan)
{
    if (QVD_CommsMode(chan) == 0) {
        return QVL_OK;
    }
    // fForceRemap is raised so QVD_L2R_Comms recomputes the UART images, and fWriteAll with
    // fCommsChanged so QVD_UartUpdate writes every UART register. Both fForceRemap and fWriteAll
    // are put back afterwards, while fCommsChanged stays set if programming failed.
    return UnderBoardLock(chan, [&] {
        QvdChanSettings& s = Set(chan);
        const u32 remap = s.fForceRemap, all = s.fWriteAll;
        s.fForceRemap = 1;
        eStat status = QVD_L2R_Comms(chan);
        s.fForceRemap = remap;
        s.fCommsChanged = 1;
        s.fWriteAll = 1;
        if (status == QVL_OK) {
            status = QVD_UartUpdate(chan);
        }
        s.fWriteAll = all;
        if (status == QVL_OK && QVD_CommsMode(chan) == 1) {
            status = QVD_CommsUartEventEnable(chan);
        }
        return status;
    });
}

// The link's settings go to the board UART or the host COM port under the
// link's serial lock; a failed programming is tried again by the next write
// phase.
eStat QVD_UartUpdate(QvdChan* chan)
{
    QvdChanSettings& s = Set(chan);
    if (QVD_CommsMode(chan) == 0 || !s.fCommsChanged) {
        return QVL_OK;
    }
    return QVK_UnderMutex(chan->psQvdComms->psMutex, QVD_COMMS_LOCK_MS, chan->psErrInfo, [&] {
        // Mode 2 sends the settings to the host COM port; any other nonzero mode programs the
        // board UART.
        eStat status = QVD_CommsMode(chan) == 2 ? QVD_CommsPortSettings(chan, true) : ProgramUart(chan);
        if (status == QVL_OK) {
            s.fCommsChanged = 0;
        }
        return status;
    });
}

// After the argument check, the event enable image gets bits 14 and 30. The two LUT buffers are
// allocated only when still null, so a repeated init reuses them.
eStat QVD_InitRegBoard(QvdBoard* board, ErrInfo* info)
{
    constexpr const char* kName = "QVD_InitRegBoard";
    eStat status = QVD_CheckBoardInitArgs(kName, board, info);
    if (status != QVL_OK) {
        return status;
    }
    board->sReg[BR_EVENT_ENABLE] = (1u << 14) | (1u << 30);
    for (void** buffer : {&board->pvLutUser, &board->pvLutInternal}) {
        if (*buffer == nullptr && CDA_MemoryAlloc(0, buffer, kLutBufferBytes, 0, 0) != 0) {
            QVL_ErrReport(kName, QVL_ERR_MALLOC_FAILED,
                          buffer == &board->pvLutUser ? "Failed to allocate user physical LUT buffer"
                                                      : "Failed to allocate internal physical LUT buffer",
                          info);
            return QVL_ERR_MALLOC_FAILED;
        }
    }
    std::memset(board->pvLutUser, 0, kLutBufferBytes);
    // The user LUT starts at zero and every byte of the internal LUT at 0x01. Both flags are set
    // so the next LUT write covers every entry.
    std::memset(board->pvLutInternal, 0x01, kLutBufferBytes);
    board->sSettings.fLutChanged = 1;
    board->sSettings.fLutRewriteAll = 1;
    return QVL_OK;
}

// Zeroes the register images, shadows and read-back words, then gives the UART registers IER, FCR,
// MCR and TLR their start values. fWriteAll is needed because zeroed images equal zeroed shadows;
// without it, the first write phase would skip every register still at 0.
eStat QVD_InitRegChannel(QvdChan* chan)
{
    if (chan == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    QvdChanSettings& s = chan->sSettings;
    std::memset(s.adwReg, 0, sizeof(s.adwReg));
    std::memset(s.adwRegShadow, 0, sizeof(s.adwRegShadow));
    std::memset(s.adwReadBack, 0, sizeof(s.adwReadBack));
    s.adwReg[CR_UART_IER] = 3;
    s.adwReg[CR_UART_FCR] = 1;
    s.adwReg[CR_UART_MCR] = 0x0C;
    s.adwReg[CR_UART_TLR] = 0x8F;
    s.fWriteAll = 1;
    return QVL_OK;
}
