// Defaults of the logical mirror: the board part and each channel.
#include <cstring>

#include "common/err_info.h"
#include "base/family_hooks.h"
#include "lut.h"
#include "param_ops.h"
#include "base/value_words.h"
#include "common/version.h"

namespace {

// One mirror word index and its starting value; entries are applied in table order.
struct Default {
    QvdLogWord word;
    u32 value;
};

// Words not listed keep the zero from the memset in QVD_InitLogChannel; several values are written
// as the parameter id plus an offset.
constexpr Default kChannelDefaults[] = {
    {L_IO_TTL_OUT, QVL_DISABLE},
    {L_LUT_CORRECT, QVL_DISABLE},
    {L_LUT_BYPASS, QVL_DISABLE},
    {L_LUT_BYPASS_EFFECTIVE, QVL_DISABLE},
    {L_ACQ_CHAIN, QVL_ENABLE},
    {L_ACQ_CONTINUOUS, QVL_ENABLE},
    {L_CAM_DATA_VALID, QVL_DISABLE},
    {L_COMMS_DATA, QVL_COMMS_DATA + 4},
    {L_COMMS_STOP, QVL_COMMS_STOP + 1},
    {L_COMMS_PARITY, QVL_COMMS_PARITY + 1},
    {L_COMMS_FLOW, QVL_COMMS_FLOW + 1},
    {L_COMMS_SPEED, 9600},
    {L_CAM_TYPE, QVL_CAM_TYPE + 3},
    {L_CAM_FORMAT, QVD_CAM_PROGRESSIVE},
    {L_CAM_CLOCK_POLARITY, QVL_CAM_CLOCK_POLARITY + 1},
    {L_CAM_HTAP_DIR, QVD_HTAP_LEFT_RIGHT},
    {L_CAM_HTAP_TYPE, QVL_CAM_HTAP_LINEAR},
    {L_CAM_HTAP_ORDER, QVL_CAM_HTAP_ORDER + 1},
    {L_CAM_VTAP_DIR, QVL_CAM_VTAP_TOP},
    {L_CAM_VTAP_TYPE, QVL_CAM_VTAP_LINEAR},
    {L_CAM_VTAP_ORDER, QVL_CAM_VTAP_ORDER + 1},
    {L_CAM_HTAP_NUM, 1},
    {L_CAM_VTAP_NUM, 1},
    {L_CAM_SRC_DEPTH, 8},
    {L_CAM_SRC_COL, 1},
    {L_ACQ_TYPE, QVL_ACQ_TYPE + 1},
    {L_ACQ_XSUB, QVL_ACQ_XSUB + 1},
    {L_ACQ_YSUB, QVL_ACQ_XSUB + 1}, // both axes take the X values
    {L_ACQTRIG_SRC, QVL_ACQTRIG_SRC + 1},
    {L_ACQTRIG_TYPE, QVL_ACQTRIG_TYPE + 1},
    {L_ACQTRIG_ALIGN, QVL_ACQTRIG_ALIGN + 2},
    {L_ACQTRIG_DELAY_TYPE, QVL_ACQTRIG_DELAY_TYPE + 1},
    {L_ACQ_AUTO_RESTART, QVL_ACQ_AUTO_RESTART + 1},
    {L_DST_FORMAT, QVL_DST_FORMAT_MONO8},
    {L_USER_FORMAT, QVL_USER_FORMAT + 1},
    {L_DST_ENDIAN, QVL_DST_ENDIAN + 1},
    {L_DST_PTR_TYPE, QVL_DST_PTR_INTERNAL},
    {L_DATASTREAM_VALID, QVL_DATASTREAM_VALID + 1},
    {L_DATASRC, QVL_DATASRC + 1},
    {L_LINETRIG_SRC, QVL_LINETRIG_SRC + 8},
    {L_LINETRIG_TIMER_CTRL, QVL_LINETRIG_TIMER_CTRL + 2},
    {L_EXPTRIG_SRC, QVL_EXPTRIG_SRC + 3},
    {L_EXP_LINESTART, QVL_EXP_LINESTART + 1},
    {L_EVENTCOUNT_SRC, QVL_EVENTCOUNT_SRC + 1},
    {L_EVENTGATE_SRC, QVL_EVENTGATE_SRC + 2},
    {L_CC_MODE0, 0x02000000},
    {L_CC_MODE1, 0x02000000},
    {L_CC_MODE2, 0x02000000},
    {L_CC_MODE3, 0x02000000},
    {L_OPTO_MODE0, 0x02000000},
    {L_OPTO_MODE1, 0x02000000},
    {L_CAM_ACTIVE_XLENGTH, 640},
    {L_ROI_XLENGTH, 640},
    {L_CAM_ACTIVE_YLENGTH, 480},
    {L_ROI_YLENGTH, 480},
    {L_BUF_DST_XLENGTH, 1},
    {L_BUF_DST_YLENGTH, 1},
    {L_CAM_XBINNING, 1},
    {L_CAM_YBINNING, 1},
    {L_LUT_COUNT, 1},
    {L_IO_OPTO_OUT, QVL_DISABLE},
    {L_TIMEOUT_TRIGGER, 1000},
    {L_TIMEOUT_CAPTURE, 1000},
    {L_TIMEOUT_DMA, 1000},
    {L_ACQ_NUM_IMAGES, 1},
    {L_ACQ_BUFFER_START, 1},
    {L_ACQ_HSCALE, 0x10001},
    {L_LINETRIG_TIMER_PERIOD, 1},
    {L_IO_TIMER_1_PERIOD, 1},
    {L_IO_TIMER_2_PERIOD, 1},
    {L_ACQTRIG_DELAY, 1},
    {L_BUFFER_READY_COUNT, 1},
    {L_INTRPT_MASK, QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY},
    {L_MERGE_INTRPT_MASK, QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY},
    {L_API_BANDS, 1},
    {L_HW_BANDS, 1},
    // no acquisition has run yet: the state reads idle until the first read-back
    {L_STATUS, QVD_STATUS_IDLE},
    {L_COMMS_STANDARD, QVL_COMMS_STANDARD + 1},
};

// Hardware-view words and the API words whose defaults they take.
constexpr QvdLogWord kHwView[][2] = {
    {L_HW_DEPTH, L_CAM_SRC_DEPTH},
    {L_HW_COL, L_CAM_SRC_COL},
    {L_HW_BAND_COUNT, L_API_BANDS},
    {L_HW_HTAP_NUM, L_CAM_HTAP_NUM},
    {L_HW_HTAP_DIR, L_CAM_HTAP_DIR},
    {L_HW_HTAP_TYPE, L_CAM_HTAP_TYPE},
    {L_HW_HTAP_ORDER, L_CAM_HTAP_ORDER},
    {L_HW_VTAP_NUM, L_CAM_VTAP_NUM},
    {L_HW_VTAP_DIR, L_CAM_VTAP_DIR},
    {L_HW_VTAP_TYPE, L_CAM_VTAP_TYPE},
    {L_HW_VTAP_ORDER, L_CAM_VTAP_ORDER},
    {L_HW_ROI_XLENGTH, L_ROI_XLENGTH},
    {L_HW_ROI_XLENGTH_SCALED, L_ROI_XLENGTH},
    {L_HW_ROI_YLENGTH, L_ROI_YLENGTH},
    {L_HW_ROI_YLENGTH_SCALED, L_ROI_YLENGTH},
    {L_HW_DST_FORMAT, L_DST_FORMAT},
    {L_HW_ACQ_TYPE, L_ACQ_TYPE},
};

// True when revision >> 16 equals major and bits 8 to 15 equal one of minors. For example,
// 0x110600 gives major 0x11 and minor 6, so it matches {5, 6, 7}. A revision of 0 matches none of
// the lists used here.
bool RevisionIs(u32 revision, u32 major, std::initializer_list<u32> minors)
{
    if ((revision >> 16) != major) {
        return false;
    }
    for (u32 minor : minors) {
        if (((revision >> 8) & 0xFF) == minor) {
            return true;
        }
    }
    return false;
}

} // namespace

eStat QVD_InitLogBoard(QvdBoard* board, ErrInfo* info)
{
    // If the argument check fails, its status returns before any board setting is written.
    eStat status = QVD_CheckBoardInitArgs("QVD_InitLogBoard", board, info);
    if (status != QVL_OK) {
        return status;
    }
    QvdBoardSettings& s = board->sSettings;
    // Every board setting is zeroed first; then the clock maximum and its shadow start at the same
    // default.
    s = {};
    s.dwCamClockMax = QVL_CAM_CLOCK_MAX_DEFAULT;
    s.dwCamClockMaxShadow = QVL_CAM_CLOCK_MAX_DEFAULT;
    s.dwChanSyncMode = QVL_CHAN_SYNC_MODE + 1;
    // This is the word GetSpecial reports for QVL_REV_SW and its fields.
    board->dwSwRevision = QVL_LIBRARY_REVISION_WORD;
    return QVL_OK;
}

// Order: zero the mirror and its shadow, apply the table, set the revision-dependent words, copy
// the hardware views, run the family hook, set the force flags, then initialise the LUT mirror. A
// null channel returns an error with no report.
eStat QVD_InitLogChannel(QvdChan* chan)
{
    if (chan == nullptr) {
        return QVL_ERR_INTERNAL; // no record to report through
    }
    QvdChanSettings& s = chan->sSettings;
    std::memset(s.adwLog, 0, sizeof(s.adwLog));
    std::memset(s.adwLogShadow, 0, sizeof(s.adwLogShadow));
    for (const Default& d : kChannelDefaults) {
        s.adwLog[d.word] = d.value;
    }
    // Without a board record the revision is 0, so blocking is enabled and the data-rate test is
    // disabled.
    u32 revision = chan->psQvdBoard != nullptr ? HwRevision(chan) : 0;
    // These are the same revisions for which BlockingIgnored in the set path leaves L_ACQ_BLOCKING
    // unchanged.
    if (RevisionIs(revision, 0x11, {5, 6, 7})) {
        s.adwLog[L_ACQ_BLOCKING] = QVL_DISABLE;
    } else {
        s.adwLog[L_ACQ_BLOCKING] = QVL_ENABLE;
    }
    // On the listed revisions, L_DATARATE_TEST keeps the zero from the memset.
    if (!RevisionIs(revision, 0x11, {8, 9, 0x10}) && !RevisionIs(revision, 0x10, {4, 5})) {
        s.adwLog[L_DATARATE_TEST] = QVL_DISABLE;
    }
    // This runs after every default is in place, so each hardware-view word copies the final API
    // value; for example, L_HW_ROI_XLENGTH and its scaled form both start at 640.
    for (const auto& view : kHwView) {
        s.adwLog[view[0]] = s.adwLog[view[1]];
    }
    chan->sLog.fCameraLink = QVL_DISABLE; // open enables it on a Camera Link board
    chan->sLogShadow.fCameraLink = 0;
    // The family hook runs after the common defaults, so it can override them; the two flags below
    // are set after it, so it cannot clear them.
    QVD_BuildFamilyHooks()->initLogChannel(chan);
    s.fForceRemap = 1;
    s.fWriteAll = 1;
    // The LUT mirror is initialised last, and its status is the function's result.
    return QVD_InitLutLogChannel(chan);
}
