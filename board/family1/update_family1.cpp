// The first family's register order and read-back.
#include "update_family1.h"

#include "base/board_registers.h"
#include "params/mappers.h"
#include "params/param_ops.h"

namespace qvd1 {

namespace {

// A step of the write order: a word of the board image or of the channel's.
struct Step {
    // Both constructors are implicit, so the write-order arrays can list board and channel
    // register names side by side. The flag `board` records which enum the stored number came
    // from.
    constexpr Step(QvdBoardReg slot) : board(true), reg(slot) { }
    constexpr Step(QvdChanReg slot) : board(false), reg(slot) { }
    bool board;
    u32 reg;
};
// Each entry goes through QVD_WriteIfChanged in array order, ahead of the timers and the look-up
// table.
constexpr Step kWritesBeforeTimers[] = {
    CR_TRIGGER_CONTROL, CR_EXPOSURE_CONTROL, BR_ACQ_START,      BR_CHANNEL_CONTROL, CR_IMAGE_COUNT,  BR_OPTO_CONTROL,
    CR_CC_CONTROL,      BR_INPUT_CONFIG,     CR_BUFFER_RELEASE, CR_PROGRAM_HIGH,    CR_PROGRAM_LOW,  CR_ROI_START,
    CR_ROI_SIZE,        CR_TTL_OUT,          BR_TTL_OUT_ENABLE, BR_EVENT_CLEAR,     BR_EVENT_ENABLE,
};
// These are written last, after the LUT control word, in this order.
constexpr Step kWritesAfterLut[] = {CR_DMA_ABORT, CR_DMA_CONTROL, CR_DATA_PATH, BR_BOARD_RESET, CR_ACQ_CONTROL};

eStat WriteIfChanged(QvdChan* chan, const Step& step)
{
    // The stored number is cast back to the enum it was built from, so the board-image or
    // channel-image overload is chosen.
    return step.board ? QVD_WriteIfChanged(chan, static_cast<QvdBoardReg>(step.reg))
                      : QVD_WriteIfChanged(chan, static_cast<QvdChanReg>(step.reg));
}

// N is deduced from the array, so a whole table is walked. The first failing write ends the walk,
// and the entries after it stay unwritten.
template <size_t N> eStat WriteSteps(QvdChan* chan, const Step (&steps)[N])
{
    for (const Step& step : steps) {
        eStat status = WriteIfChanged(chan, step);
        if (status != QVL_OK) {
            return status;
        }
    }
    return QVL_OK;
}

// LUT control: first with the LUT state machine stopped, then as imaged.
eStat WriteLutControl(QvdChan* chan)
{
    u32 image = BoardReg(chan)[BR_LUT_CONTROL];
    // Unless fWriteAll forces a full write, an image word equal to its shadow means nothing to
    // send.
    if (!Set(chan).fWriteAll && image == BoardRegShadow(chan)[BR_LUT_CONTROL]) {
        return QVL_OK;
    }
    // The first write has the run bit cleared, so the LUT state machine stops before the control
    // word changes. The second write then restores the full image, run bit included.
    eStat status = QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_LUT_CONTROL), image & ~QVD_LUT_RUN);
    return status != QVL_OK ? status : QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_LUT_CONTROL), image);
}

// Steps run in a fixed order: the before-timer list, the timers, the LUT contents, the LUT control
// word, then the after-LUT list. Any failure skips every later step and the flush.
eStat WriteRegisters(QvdChan* chan)
{
    eStat status = WriteSteps(chan, kWritesBeforeTimers);
    if (status == QVL_OK) {
        status = QVD_TimersUpdate(chan);
    }
    if (status == QVL_OK) {
        status = QVD_UpdateLUT(chan);
    }
    if (status == QVL_OK) {
        status = WriteLutControl(chan);
    }
    if (status == QVL_OK) {
        status = WriteSteps(chan, kWritesAfterLut);
    }
    // The register list is flushed only when every step succeeded; otherwise the first failure is
    // returned unflushed.
    return status == QVL_OK ? QVD_DRV_RegFlush(chan) : status;
}

eStat ReadChannel(QvdChan* chan, QvdChan* target)
{
    // The access goes through chan, but the addresses and the read-back array both belong to
    // target.
    u32* rb = Set(target).adwReadBack;
    struct Read {
        u32 offset;
        u32* into;
    } reads[] = {
        {QVD_RegAddress(target, CR_CC_CONTROL), &rb[RB_CC_INPUTS]},
        {QVD_RegAddress(target, CR_DMA_CONTROL), &rb[RB_ACQ_ENABLE]},
        {QVD_RegAddress(target, CR_ACQ_CONTROL), &rb[RB_STATUS]},
        {QVD_RegAddress(target, CR_TTL_OUT), &rb[RB_TTL_INPUTS]},
        {QVD_RegAddress(target, CD_EVENT_COUNT), &rb[RB_EVENTCOUNT]},
        {QVD_RegAddress(target, CD_EVENT_COUNT_AT_GATE), &rb[RB_EVENTCOUNT_AT_GATE]},
        {QVD_RegAddress(target, CD_FIFO_FILL), &rb[RB_FIFO_FILL]},
    };
    for (const Read& r : reads) {
        eStat status = QVD_DRV_RegReadUi32(chan, r.offset, r.into);
        if (status != QVL_OK) {
            return status;
        }
    }
    // Only the low eight bits of the TTL word are kept as inputs.
    rb[RB_TTL_INPUTS] &= 0xFF;
    return QVL_OK;
}

// Reads the board words first, then the shared opto word, then each present channel's words and,
// in comms mode 1, the UART status, and finally maps the result to the logical mirror.
eStat ReadPhase(QvdChan* chan)
{
    QvdBoardReadBack& b = chan->psQvdBoard->sReadBack;
    struct Read {
        u32 offset;
        u32* into;
    } reads[] = {
        {QVD_RegOffset(BR_EVENT_ENABLE), &b.dwEventEnable}, {QVD_RegOffset(BR_EVENT_CLEAR), &b.dwEventStatus},
        {QVD_RegOffset(BD_HW_REVISION), &b.dwHwRevision},   {QVD_RegOffset(BR_INPUT_CONFIG), &b.dwBusStatus},
        {QVD_RegOffset(CR_DMA_ABORT), &b.dwDmaAbortA},
    };
    for (const Read& r : reads) {
        eStat status = QVD_DRV_RegReadUi32(chan, r.offset, r.into);
        if (status != QVL_OK) {
            return status;
        }
    }
    u32 opto = 0;
    eStat status = QVD_DRV_RegReadUi32(chan, QVD_RegOffset(BR_OPTO_CONTROL), &opto);
    // The opto word is split between the two channels. For example, 0x00050003 gives channel 0 the
    // value 0x0003 and channel 1 the value 0x0005. A channel that is not present is skipped.
    QvdChan* a = ChannelOf(chan, 0);
    QvdChan* bch = ChannelOf(chan, 1);
    if (status == QVL_OK && a != nullptr) {
        Set(a).adwReadBack[RB_OPTO] = opto & 0xFFFF;
        status = ReadChannel(chan, a);
    }
    if (status == QVL_OK && bch != nullptr) {
        Set(bch).adwReadBack[RB_OPTO] = opto >> 16;
        status = ReadChannel(chan, bch);
    }
    if (status == QVL_OK && QVD_CommsMode(chan) == 1) {
        status =
            QVD_DRV_RegReadUi32(chan, QVD_RegAddress(chan, CD_UART_STATUS), &Set(chan).adwReadBack[RB_UART_STATUS]);
    }
    if (status != QVL_OK) {
        return status;
    }
    // The other channel's mirror is mapped before this one. Only this channel's mapping status is
    // returned.
    if (chan->psOther != nullptr) {
        QVD_MapRegToLog(chan->psOther);
    }
    return QVD_MapRegToLog(chan);
}

} // namespace

eStat QVD_WriteRegistersFamily1(QvdChan* chan) { return WriteRegisters(chan); }

eStat QVD_ReadBackFamily1(QvdChan* chan) { return ReadPhase(chan); }

} // namespace qvd1
