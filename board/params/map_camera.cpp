// Camera, trigger, event and exposure mappers.
#include <cmath>
#include <limits>

#include "base/register_fields.h"
#include "capture/events.h"
#include "mappers.h"
#include "param_ops.h"
#include "base/value_words.h"

namespace {

// Enumerated log words are read by their low byte: a value of base | 3 gives 3.
u32 Low(u32 value) { return value & 0xFF; }

// Marks a source that one channel cannot use.
constexpr u32 kRefused = 0xFF;
constexpr u32 kBit16 = 0x100; // the source is trigger_control::kSelectorHigh
// Trigger selector by source low byte 1..0x1C: channel A, channel B.
constexpr u32 kTriggerSelect[0x1C][2] = {
    {8, 8},        {9, 9},        {10, 10},      {11, 11}, {1, kRefused}, {2, kRefused}, {0, kRefused},
    {kRefused, 1}, {kRefused, 2}, {kRefused, 0}, {4, 4},   {5, 5},        {6, 6},        {7, 7},
    {12, 12},      {13, 13},      {14, 14},      {15, 15}, {8, 10},       {9, 11},       {12, 14},
    {13, 15},      {1, 1},        {2, 2},        {0, 0},   {4, 6},        {5, 7},        {kBit16, kBit16},
};

// True when chaining is off in the log or the board's bus status reads back as chained; the
// trigger control and input configuration mappers both take their chained bit from it.
bool ChainOrBusChained(QvdChan* chan)
{
    return Set(chan).adwLog[L_ACQ_CHAIN] == QVL_DISABLE ||
           QvdGet(chan->psQvdBoard->sReadBack.dwBusStatus, bus_status::kChained);
}

// Timer word of a period in board clocks, limited to the word's range.
u32 TimerWord(double ticks)
{
    // Negative values and NaN give 0; the negated comparison is what catches NaN.
    if (!(ticks >= 0)) {
        return 0;
    }
    // Values at or above 2^32 - 1 saturate and others truncate: 12.9 gives 12.
    return ticks >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(ticks);
}

double ClockScale(QvdChan* chan)
{
    // A ratio of 0 or below counts as 1, so the timers then use unscaled periods.
    float ratio = chan->psQvdBoard->fSysClkRatio;
    return ratio > 0 ? ratio : 1.0f;
}

} // namespace

eStat QVD_L2R_AcqTrigCtrl(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_AcqTrigCtrl";
    u32* log = Set(chan).adwLog;
    u32& reg = Set(chan).adwReg[CR_TRIGGER_CONTROL];
    // Each block runs only when Changed reports its log word.
    if (Changed(chan, L_ACQTRIG_SRC)) {
        // The selector fields are cleared before the source is checked, so a rejected source
        // leaves no selector set.
        reg &= ~QvdMask(trigger_control::kSelector, trigger_control::kSelectorHigh);
        u32 low = Low(log[L_ACQTRIG_SRC]);
        if (low < 1 || low > 0x1C) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid trigger source", chan);
        }
        // The column follows the channel's parity: source low byte 5 gives selector 1 on channel A
        // and is refused on channel B. Source 0x1C sets the high selector bit instead of the
        // field.
        u32 select = kTriggerSelect[low - 1][chan->dwChannel & 1];
        if (select == kRefused) {
            return QVD_Fail(kName, QVL_ERR_NOT_SUPPORTED, "Trigger source not supported in this release", chan);
        }
        reg |= select == kBit16 ? trigger_control::kSelectorHigh(1) : trigger_control::kSelector(select);
    }
    if (Changed(chan, L_ACQTRIG_TYPE)) {
        // trigger_control::kType by type, bits 2..5
        static constexpr u32 kTypes[] = {0, 0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x7, 0xF};
        // Type 1 turns the trigger off with type 0. Types 2 to 11 turn it on; for example, type 3
        // writes kTypes[2], which is 0x8. An invalid type leaves the trigger off and fails.
        u32 low = Low(log[L_ACQTRIG_TYPE]);
        QvdSetIf(reg, trigger_control::kOn, true);
        QvdClear(reg, trigger_control::kType);
        if (low < 1 || low > 0x0B) {
            QvdClear(reg, trigger_control::kOn);
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid trigger control", chan);
        }
        QvdSetIf(reg, trigger_control::kOn, low != 1);
        QvdPut(reg, trigger_control::kType, kTypes[low - 1]);
    }
    if (Changed(chan, L_ACQTRIG_ALIGN)) {
        using namespace trigger_control;
        reg &= ~QvdMask(kAlignToFrame, kAlignToExposure, kAlignToLine);
        // Alignment 1 and 2 both align to frame, 3 to exposure, and 4 to exposure and line; on
        // failure all three bits stay cleared.
        switch (Low(log[L_ACQTRIG_ALIGN])) {
        case 1:
        case 2:
            reg |= kAlignToFrame(1);
            break;
        case 3:
            reg |= kAlignToExposure(1);
            break;
        case 4:
            reg |= kAlignToExposure(1) | kAlignToLine(1);
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid trigger alignment control", chan);
        }
    }
    if (Changed(chan, L_ACQTRIG_DELAY_TYPE)) {
        using namespace trigger_control;
        QvdSetIf(reg, kDelayOn, true);
        QvdClear(reg, kDelayInLines);
        // Delay type 1 turns the delay off, 2 turns it on without kDelayInLines, and 3 turns it on
        // in lines; an invalid type also turns it off.
        switch (Low(log[L_ACQTRIG_DELAY_TYPE])) {
        case 1:
            QvdClear(reg, kDelayOn);
            break;
        case 2:
            break;
        case 3:
            QvdSetIf(reg, kDelayInLines, true);
            break;
        default:
            QvdClear(reg, kDelayOn);
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid trigger delay mode", chan);
        }
    }
    if (Changed(chan, L_ACQTRIG_DELAY)) {
        // The delay is copied unscaled, unlike the timer periods in QVD_L2R_Exposure.
        Set(chan).adwReg[CR_TIMER_DELAY] = log[L_ACQTRIG_DELAY];
    }
    // Refreshed on every call, not only when a log word changed.
    QvdSetIf(reg, trigger_control::kChained, ChainOrBusChained(chan));
    return QVL_OK;
}

eStat QVD_L2R_Camera(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_Camera";
    u32* log = Set(chan).adwLog;
    u32& acq = Set(chan).adwReg[CR_ACQ_CONTROL];
    u32& trig = Set(chan).adwReg[CR_TRIGGER_CONTROL];
    u32& path = Set(chan).adwReg[CR_DATA_PATH];
    using namespace acq_control;
    if (Changed(chan, L_DATASTREAM_VALID)) {
        // Acquisition modes 1 to 4 give 0, 0xA, 0x5 or 0xF; an out-of-range mode leaves the field
        // cleared.
        static constexpr u32 kStreams[] = {0, 0xA, 0x5, 0xF}; // kStreamValid, bits 6..9
        u32 low = Low(log[L_DATASTREAM_VALID]);
        QvdClear(acq, kStreamValid);
        if (low < 1 || low > 4) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid acquisition mode", chan);
        }
        QvdPut(acq, kStreamValid, kStreams[low - 1]);
    }
    // Also reruns when the trigger type changes, because the first camera type sets kCameraTypeC
    // only when triggered, that is, when the trigger type is not QVL_ACQTRIG_TYPE + 1.
    if (Changed(chan, L_CAM_TYPE) || Changed(chan, L_ACQTRIG_TYPE)) {
        acq &= ~QvdMask(kCameraTypeA, kCameraTypeB, kCameraTypeC);
        QvdClear(trig, trigger_control::kCameraLines);
        bool triggered = log[L_ACQTRIG_TYPE] != QVL_ACQTRIG_TYPE + 1;
        // Camera types 1 and 2 use 3 camera lines, and types 3 and 4 use 2.
        switch (log[L_CAM_TYPE]) {
        case QVL_CAM_TYPE + 1:
            acq |= kCameraTypeB(1) | kCameraTypeA(1) | kCameraTypeC(triggered);
            QvdPut(trig, trigger_control::kCameraLines, 3);
            break;
        case QVL_CAM_TYPE + 2:
            acq |= kCameraTypeB(1);
            QvdPut(trig, trigger_control::kCameraLines, 3);
            break;
        case QVL_CAM_TYPE + 3:
            acq |= kCameraTypeC(1) | kCameraTypeA(1);
            QvdPut(trig, trigger_control::kCameraLines, 2);
            break;
        case QVL_CAM_TYPE + 4:
            QvdPut(trig, trigger_control::kCameraLines, 2);
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid camera type", chan);
        }
    }
    if (Changed(chan, L_CAM_CLOCK_POLARITY)) {
        QvdClear(acq, kClockInverted);
        // Polarity 1 is normal and 2 is inverted.
        switch (Low(log[L_CAM_CLOCK_POLARITY])) {
        case 1:
            break;
        case 2:
            QvdSetIf(acq, kClockInverted, true);
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid camera clock polarity", chan);
        }
    }
    if (Changed(chan, L_CAM_DATA_VALID)) {
        QvdClear(acq, kDataValid);
        if (log[L_CAM_DATA_VALID] == QVL_ENABLE) {
            QvdSetIf(acq, kDataValid, true);
        } else if (log[L_CAM_DATA_VALID] != QVL_DISABLE) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid QVL_CAM_DATA_VALID setting", chan);
        }
    }
    // The scan field is rebuilt when either word changes. Progressive leaves kScan at 0, and
    // interlaced takes it from the acquisition type, so type 5 gives 7.
    if (Changed(chan, L_CAM_FORMAT) || Changed(chan, L_HW_ACQ_TYPE)) {
        QvdClear(acq, kScan);
        if (log[L_CAM_FORMAT] == QVD_CAM_INTERLACED) {
            static constexpr u32 kInterlaced[] = {6, 2, 6, 2, 7, 3, 1}; // kScan, bits 1..3
            u32 low = Low(log[L_HW_ACQ_TYPE]);
            if (low < 1 || low > 7) {
                return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid QVL_ACQ_TYPE setting", chan);
            }
            QvdPut(acq, kScan, kInterlaced[low - 1]);
        } else if (log[L_CAM_FORMAT] != QVD_CAM_PROGRESSIVE) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid QVL_CAM_FORMAT setting", chan);
        }
    }
    if (Changed(chan, L_HW_COL)) {
        QvdClear(path, data_path::kBayerPhase);
        // Bayer phase is 0 for RGGB, 1 for GRBG, 2 for GBRG and 3 for BGGR. YUV and colours 1 and
        // 3 keep 0, and any other colour fails.
        switch (log[L_HW_COL]) {
        case QVD_COL_BAYER_GRBG:
            QvdPut(path, data_path::kBayerPhase, 1);
            break;
        case QVD_COL_BAYER_GBRG:
            QvdPut(path, data_path::kBayerPhase, 2);
            break;
        case QVD_COL_BAYER_BGGR:
            QvdPut(path, data_path::kBayerPhase, 3);
            break;
        case QVD_COL_BAYER_RGGB:
        case QVD_COL_YUV:
        case 1:
        case 3:
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Unrecognised QVL_CAM_SRC_COL", chan);
        }
    }
    if (Changed(chan, L_ACQ_HSCALE)) {
        // Half scale is set only for the exact value 0x40003.
        QvdSetIf(path, data_path::kHalfScale, log[L_ACQ_HSCALE] == 0x40003);
    }
    // The data rate test bit lives in DMA control from hardware major 8 on, and in acquisition
    // control before that. From major 9 kRateTestOff is also set when the test is disabled. Both
    // run on every call.
    u32 major = HwMajor(chan);
    u32& dma = Set(chan).adwReg[CR_DMA_CONTROL];
    if (major >= 8) {
        QvdSetIf(dma, dma_control::kDataRateTest, log[L_DATARATE_TEST] == QVL_ENABLE);
    } else {
        QvdSetIf(acq, kDataRateTest, log[L_DATARATE_TEST] == QVL_ENABLE);
    }
    if (major >= 9) {
        QvdSetIf(dma, dma_control::kRateTestOff, log[L_DATARATE_TEST] == QVL_DISABLE);
    }
    return QVL_OK;
}

eStat QVD_L2R_Misc(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_Misc";
    QvdChanSettings& s = Set(chan);
    u32* log = s.adwLog;
    // shift selects this channel's half of the board registers that both channels share.
    u32 shift = HalfShift(chan);
    u32* board = BoardReg(chan);
    if (Changed(chan, L_INTRPT_MASK)) {
        u32 mask = log[L_INTRPT_MASK];
        u32 restart = log[L_ACQ_AUTO_RESTART];
        u32 bits = mask & 0x7EB; // bits 0, 1, 3, 5..10 follow the mask
        // The overflow event is enabled by either the mask or the restart-on-overflow policy; the
        // auto-restart event is likewise enabled by the mask or by restart-on-condition.
        if ((mask & QVL_INTRPT_FIFO_OVERFLOW) || (restart & QVD_RESTART_ON_OVERFLOW) == QVD_RESTART_ON_OVERFLOW) {
            bits |= QVL_INTRPT_FIFO_OVERFLOW;
        }
        if ((mask & QVD_EVENT_AUTO_RESTART) || (restart & QVD_RESTART_ON_CONDITION) == QVD_RESTART_ON_CONDITION) {
            bits |= QVD_EVENT_AUTO_RESTART;
        }
        QvdSetIf(bits, event_enable::kGlobal, mask & QVL_INTRPT_GLOBAL_ENABLE);
        // kAlwaysOn is set whatever the mask says.
        QvdSetIf(bits, event_enable::kAlwaysOn, true);
        // status of an event turned on now is stale: clear it
        u32 before = s.adwLogShadow[L_INTRPT_MASK];
        // Events turned on now are those in bits but not in the previous mask, limited to 0x17FF.
        u32 fresh = bits & ~before & 0x17FF;
        // Only this channel's 16-bit half of the enable word is replaced.
        board[BR_EVENT_ENABLE] = (board[BR_EVENT_ENABLE] & ~(0xFFFFu << shift)) | (bits << shift);
        // Clear requests are OR'd in, so requests already pending from either channel stay.
        board[BR_EVENT_CLEAR] |= fresh << shift;
        log[L_INTRPT_MASK] &= ~QVL_INTRPT_TEST; // the test event fires once per apply
    }
    // input configuration
    u32 colour = log[L_HW_COL];
    // A band count of 0 means the colour is unknown.
    uint64_t bands = QVD_ColourBands(colour);
    if (bands == 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised QVK_CAM_SRC_COL", chan);
    }
    uint64_t h = log[L_HW_HTAP_NUM], v = log[L_HW_VTAP_NUM], d = log[L_HW_DEPTH];
    // Bits per clock: 2 horizontal taps of 8-bit RGB on one vertical tap give 2 × 8 × 3 = 48.
    uint64_t n = v * d * bands * h;
    uint64_t w = Caps(chan)[CAPS_TAP_WIDTH], p = Caps(chan)[CAPS_BUS_WIDTH];
    bool linear = log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR || log[L_HW_HTAP_TYPE] == QVD_HTAP_PER_BUFFER;
    using namespace input_config;
    u32& r = board[BR_INPUT_CONFIG];
    // A single port needs the bits to fit one tap width, one vertical tap, and either one
    // horizontal tap or linear taps.
    QvdSetIf(r, kSinglePort, n <= w && v < 2 && (h <= 1 || linear));
    r &= ~QvdMask(kTwoPorts, kThreePorts);
    // The number of ports follows from the bit count: up to w is one, up to 2w two, up to 3w
    // three, and more fails. With w = 24, n = 48 selects two ports.
    if (n <= w) {
        QvdClear(r, kTapsSplit);
    } else if (n <= 2 * w) {
        QvdSetIf(r, kTwoPorts, true);
        QvdClear(r, kTapsSplit);
    } else if (n <= 3 * w) {
        QvdSetIf(r, kThreePorts, true);
        QvdClear(r, kTapsSplit);
    } else {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Not enough input bits", chan);
    }
    QvdClear(r, kWidePort);
    // Taps are split for more than one vertical tap or for non-linear horizontal taps.
    if (v > 1 || (h > 1 && !linear)) {
        QvdSetIf(r, kTapsSplit, true);
    }
    // The wide port needs one linear tap and a bus width of 4, or a bus width of 8 when one
    // pixel's d × bands bits exceed the tap width.
    bool wide = v == 1 && h == 1 && log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR && (p == 4 || (p == 8 && w < d * bands));
    QvdSetIf(r, kWidePort, wide);
    // Refreshed on every call, like the trigger control's chained bit.
    QvdSetIf(r, kChained, ChainOrBusChained(chan));
    QvdClear(r, kChanSync);
    // The sync mode is a board setting: + 1 is off, + 2 is on, and anything else fails.
    switch (BoardSet(chan).dwChanSyncMode) {
    case QVL_CHAN_SYNC_MODE + 1:
        break;
    case QVL_CHAN_SYNC_MODE + 2:
        QvdSetIf(r, kChanSync, true);
        break;
    default:
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised Channel Sync Mode", chan);
    }
    return QVL_OK;
}

eStat QVD_L2R_Exposure(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_Exposure";
    QvdChanSettings& s = Set(chan);
    u32* log = s.adwLog;
    u32 shift = HalfShift(chan);
    u32& timers = BoardReg(chan)[BR_TIMER_CONTROL];
    if (Changed(chan, L_EXPTRIG_SRC) || Changed(chan, L_LINETRIG_SRC)) {
        // An exposure source of + 1 is rewritten in the log from the line trigger source: line
        // source 1 becomes 3, 2 becomes 5, 3 becomes 6, and 6 to 0x10 become one above, so line
        // source 7 becomes exposure source 8.
        if (log[L_EXPTRIG_SRC] == QVL_EXPTRIG_SRC + 1) {
            u32 line = Low(log[L_LINETRIG_SRC]);
            u32 exposure = line == 1 ? 3 : line == 2 ? 5 : line == 3 ? 6 : (line >= 6 && line <= 0x10) ? line + 1 : 0;
            if (exposure == 0) {
                return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid line trigger source", chan);
            }
            log[L_EXPTRIG_SRC] = QVL_EXPTRIG_SRC | exposure;
        }
        using namespace exposure_control;
        static constexpr u32 kBits[] = {kOn(1) | kFromSoftware(1),
                                        kOn(1),
                                        kOn(1) | kFromTtl(1),
                                        kOn(1),
                                        kOn(1) | kFromOpto(1),
                                        kOn(1) | kFromTimer(1),
                                        kOn(1) | kFromTimer(1) | kFromOpto(1),
                                        kOn(1) | kFromLine(1)};
        u32& reg = s.adwReg[CR_EXPOSURE_CONTROL];
        reg &= ~QvdMask(kOn, kFromTimer, kFromSoftware, kFromOpto, kFromTtl, kFromLine);
        u32 low = Low(log[L_EXPTRIG_SRC]);
        // Sources 2 to 9 index kBits from 0, so source 8 gives kBits[6], timer and opto.
        if (low < 2 || low > 9) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid exposure control source", chan);
        }
        reg |= kBits[low - 2];
    }
    double scale = ClockScale(chan);
    if (Changed(chan, L_LINETRIG_TIMER_CTRL) || Changed(chan, L_LINETRIG_TIMER_PERIOD)) {
        using namespace timer_control;
        // The timer fields are moved into this channel's half.
        QvdField on = kLineTimerOn.InHalf(shift), halved = kLineTimerHalved.InHalf(shift);
        timers &= ~QvdMask(on, halved);
        u32 period = log[L_LINETRIG_TIMER_PERIOD];
        switch (Low(log[L_LINETRIG_TIMER_CTRL])) {
        // Mode 1 scales the period by the clock ratio, adds 1 and halves it for the halved timer:
        // period 1000 at ratio 1.5 gives 1501 >> 1 = 750. Mode 2 leaves the line timer off, and
        // mode 3 writes the period unscaled.
        case 1: {
            float product = static_cast<float>(period) * static_cast<float>(scale);
            timers |= on(1) | halved(1);
            s.adwReg[CR_TIMER_LINE] = TimerWord(static_cast<double>(product) + 1.0) >> 1;
            break;
        }
        case 2:
            break;
        case 3:
            timers |= on(1);
            s.adwReg[CR_TIMER_LINE] = period;
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid line trigger mode", chan);
        }
    }
    // The I/O timer periods are scaled and rounded to nearest: 100 at ratio 1.5 gives 150.
    for (auto [word, reg] :
         {std::pair{L_IO_TIMER_1_PERIOD, CR_TIMER_IO1}, std::pair{L_IO_TIMER_2_PERIOD, CR_TIMER_IO2}}) {
        if (Changed(chan, word)) {
            float product = static_cast<float>(log[word]) * static_cast<float>(scale);
            s.adwReg[reg] = TimerWord(static_cast<double>(product) + 0.5);
        }
    }
    if (Changed(chan, L_EXP_LINESTART)) {
        u32 low = Low(log[L_EXP_LINESTART]);
        if (low < 1 || low > 4) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid exposure line start source", chan);
        }
        // Line start source 1 clears kExposureLineStart, and sources 2 to 4 set it.
        QvdSetIf(s.adwReg[CR_ACQ_CONTROL], acq_control::kExposureLineStart, low != 1);
    }
    if (Changed(chan, L_EVENTCOUNT_SRC)) {
        using namespace timer_control;
        static constexpr u32 kBits[] = {0, kCountSourceB(1), kCountSourceC(1)};
        u32 low = Low(log[L_EVENTCOUNT_SRC]);
        // The count source bits are shifted into this channel's half. The event counter is turned
        // on before the source is checked.
        timers &= ~(QvdMask(kCountSourceB, kCountSourceC) << shift);
        timers |= kEventCounterOn.InHalf(shift)(1);
        if (low < 1 || low > 3) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid event count source", chan);
        }
        // Source 1 sets no source bit, 2 sets kCountSourceB, and 3 sets kCountSourceC.
        timers |= kBits[low - 1] << shift;
    }
    if (Changed(chan, L_EVENTGATE_SRC)) {
        using namespace timer_control;
        // Gate source 1 sets no bit, 2 sets B, 3 sets B and C, and 4 sets C.
        static constexpr u32 kBits[] = {0, kGateSourceB(1), kGateSourceB(1) | kGateSourceC(1), kGateSourceC(1)};
        u32 low = Low(log[L_EVENTGATE_SRC]);
        timers &= ~(QvdMask(kGateSourceB, kGateSourceC) << shift);
        timers |= kEventCounterOn.InHalf(shift)(1);
        if (low < 1 || low > 4) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid event gate source", chan);
        }
        timers |= kBits[low - 1] << shift;
    }
    return QVL_OK;
}
