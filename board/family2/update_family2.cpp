// The second family's part of the update cycle (see update_family2.h).
#include "update_family2.h"

#include "base/board_registers.h"
#include "base/register_fields.h"
#include "cxp_discovery.h"
#include "cxp_params.h"
#include "enum_context.h"
#include "family2_build.h"
#include "params/param_ops.h"
#include "pcie_config.h"
#include "base/value_words.h"

namespace qvd2 {

namespace {

constexpr u32 kPowerFirmware = 0xB0100;
constexpr u32 kPowerCodeFirmware = 0xB0102;
constexpr u32 kEngineRunning = 0x1;
// The first family's acquisition status word for a running engine (bit 0
// set, bit 2 clear), so that QVL_STATUS reads "acquiring" while the engine
// runs: the engine has no trigger wait of its own to report.
constexpr u32 kStatusAcquiring = 0x1;

bool Coaxpress() { return g_sQvdFamily2Build.fCoaxpress != 0; }

bool ExtraChanged(QvdChan* channel, QvdChanExtraWord word)
{
    const QvdChanSettings& s = Set(channel);
    return s.fWriteAll != 0 || s.adwExtra[word] != s.adwExtraShadow[word];
}

template <size_t N> eStat WriteAll(QvdChan* channel, const QvdChanReg (&regs)[N])
{
    for (QvdChanReg reg : regs) {
        eStat status = QVD_WriteIfChanged(channel, reg);
        if (status != QVL_OK) return status;
    }
    return QVL_OK;
}

eStat WriteDataSource(QvdChan* channel)
{
    if (!ExtraChanged(channel, CX_DATA_SOURCE)) return QVL_OK;
    return QVD_DRV_RegWriteUi32(channel, QVD_RegAddress(channel, CD_DATA_SOURCE),
                                Set(channel).adwExtra[CX_DATA_SOURCE]);
}

// The links' power is the board's: every link gets the word at its own
// register, without a channel base.
eStat WritePower(QvdChan* channel)
{
    if (!ExtraChanged(channel, CX_POCXP_CONTROL)) return QVL_OK;
    for (u32 n = 0; n < QVD_CXP_LINK_COUNT; ++n) {
        eStat status = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BD_CXP_POWER_CONTROL) + n * QVD_CXP_LINK_STRIDE,
                                            Set(channel).adwExtra[CX_POCXP_CONTROL]);
        if (status != QVL_OK) return status;
    }
    return QVL_OK;
}

// Discovery, then bit rate, each when its select word changed. A failed
// set-up has reported itself; its mode goes back to automatic.
void CoaxpressSetup(QvdChan* channel)
{
    u32* log = Set(channel).adwLog;
    if (ExtraChanged(channel, CX_CXP_DISCOVERY_SELECT) &&
        QVD_SetCxpDiscovery(channel, {log[L_CXP_DISCOVERY_MODE], log[L_CXP_BITRATE_MODE]}) != QVL_OK) {
        log[L_CXP_DISCOVERY_MODE] = QVD_CXP_DISCOVERY_AUTO;
    }
    if (ExtraChanged(channel, CX_CXP_BITRATE_SELECT) &&
        QVD_SetCxpBitRate(channel, {log[L_CXP_DISCOVERY_MODE], log[L_CXP_BITRATE_MODE]}) != QVL_OK) {
        log[L_CXP_BITRATE_MODE] = QVD_CXP_BITRATE_AUTO;
    }
}

eStat ReadLinks(QvdChan* channel)
{
    QvdCxpReadBack& rb = channel->psQvdBoard->sCxpReadBack;
    const u32 firmware = channel->psQvdBoard->dwFirmwareVersion;
    eStat status = QVL_OK;
    auto read = [&](u32 offset, u32* into) {
        if (status == QVL_OK) status = QVD_DRV_RegReadUi32(channel, offset, into);
    };
    for (u32 n = 0; n < QVD_CXP_LINK_COUNT; ++n) {
        read(QVD_RegOffset(BD_CXP_DISCOVERY_STATUS) + 8 * n, &rb.adwDiscovery[n]);
        read(QVD_RegOffset(BD_CXP_SECOND_STATUS) + 8 * n, &rb.adwSecond[n]);
    }
    for (u32 n = 0; n < QVD_CXP_LINK_COUNT; ++n) read(QVD_RegOffset(BD_CXP_SERDES) + 4 * n, &rb.adwSerDes[n]);
    for (u32 n = 0; firmware >= kPowerFirmware && n < QVD_CXP_LINK_COUNT; ++n)
        read(QVD_RegOffset(BD_CXP_POWER_STATUS) + n * QVD_CXP_LINK_STRIDE, &rb.adwPower[n]);
    for (u32 n = 0; firmware >= kPowerCodeFirmware && n < QVD_CXP_LINK_COUNT; ++n)
        read(QVD_RegOffset(BD_CXP_POWER_SUPPLY) + n * QVD_CXP_LINK_STRIDE, &rb.adwSupply[n]);
    return status;
}

// The engine status of a channel in the words the first family's
// conversion reads.
eStat ReadEngine(QvdChan* channel, QvdChan* target)
{
    u32* rb = Set(target).adwReadBack;
    eStat status = QVD_DRV_RegReadUi32(channel, QVD_RegAddress(target, CR_DMA_CONTROL), &rb[RB_ACQ_ENABLE]);
    rb[RB_STATUS] = (rb[RB_ACQ_ENABLE] & kEngineRunning) ? kStatusAcquiring : 0;
    return status;
}

} // namespace

eStat QVD_WriteRegistersFamily2(QvdChan* channel)
{
    static constexpr QvdChanReg kRegion[] = {CR_ROI_SIZE, CR_ROI_START, CR_TIMER_IO1, CR_TIMER_LINE, CR_TIMER_IO2};
    static constexpr QvdChanReg kProgram[] = {CR_PROGRAM_HIGH, CR_PROGRAM_LOW};
    // This family's engine neither waits for released buffers nor has the
    // first family's data-rate test switch: those bits of the engine word
    // go clear.
    Set(channel).adwReg[CR_DMA_CONTROL] &= ~QvdMask(dma_control::kBlocking, dma_control::kRateTestOff);
    eStat status = WriteAll(channel, kRegion);
    if (status == QVL_OK) status = WriteDataSource(channel);
    if (status == QVL_OK) status = WriteAll(channel, kProgram);
    if (status == QVL_OK) status = QVD_WriteIfChanged(channel, BR_EVENT_ENABLE);
    if (status == QVL_OK) status = QVD_WriteIfChanged(channel, CR_CC_CONTROL);
    if (status == QVL_OK && Coaxpress()) {
        status = WritePower(channel);
        if (status == QVL_OK) CoaxpressSetup(channel);
    }
    if (status == QVL_OK) status = QVD_WriteIfChanged(channel, CR_DMA_CONTROL);
    return status == QVL_OK ? QVD_DRV_RegFlush(channel) : status;
}

void QVD_AfterWritesFamily2(QvdChan* channel)
{
    if (!Coaxpress()) return;
    const u32 firmware = channel->psQvdBoard->dwFirmwareVersion;
    u32& power = Set(channel).adwExtra[CX_POCXP_CONTROL];
    power &= ~QVD_PocxpTripResetBit(firmware);
    if (channel->psQvdBoard->sCaps.dwPcbRevision != 0) power |= QVD_PocxpForceOnBit(firmware);
}

eStat QVD_ReadBoardWords(QvdChan* channel)
{
    QvdBoard* board = channel->psQvdBoard;
    eStat status = QVD_DRV_RegReadUi32(channel, QVD_RegOffset(BD_HW_REVISION), &board->dwFirmwareVersion);
    board->sReadBack.dwHwRevision = board->dwFirmwareVersion; // the running design's version
    if (status == QVL_OK) status = QVD_DRV_ConfReadUi32(channel, QVD_PCIE_LINK_CAPABILITIES, &board->dwPcieLinkCaps);
    if (status == QVL_OK)
        status = QVD_DRV_ConfReadUi32(channel, QVD_PCIE_LINK_CONTROL_STATUS, &board->dwPcieLinkStatus);
    return status;
}

eStat QVD_ReadBackFamily2(QvdChan* channel)
{
    eStat status = QVD_ReadBoardWords(channel);
    if (status == QVL_OK && Coaxpress()) status = ReadLinks(channel);
    for (u32 c = 0; status == QVL_OK && c < QVD_CHANNELS; ++c) {
        QvdChan* target = ChannelOf(channel, c);
        if (target != nullptr) status = ReadEngine(channel, target);
    }
    if (status != QVL_OK) return status;
    if (channel->psOther != nullptr) QVD_MapRegToLog(channel->psOther);
    return QVD_MapRegToLog(channel);
}

} // namespace qvd2
