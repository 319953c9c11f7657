// Camera, trigger, event and exposure mappers.
#include <cmath>
#include <limits>

#include "capture/events.h"
#include "mappers.h"
#include "param_ops.h"
#include "base/value_words.h"

namespace {

u32 Low(u32 value) { return value & 0xFF; }

// Sets or clears mask in word.
void Put(u32& word, u32 mask, bool on) { word = on ? (word | mask) : (word & ~mask); }

constexpr u32 kRefused = 0xFF;
constexpr u32 kBit16 = 0x100;
// Trigger selector by source low byte 1..0x1C: channel A, channel B.
constexpr u32 kTriggerSelect[0x1C][2] = {
    {8, 8},        {9, 9},        {10, 10},      {11, 11}, {1, kRefused}, {2, kRefused}, {0, kRefused},
    {kRefused, 1}, {kRefused, 2}, {kRefused, 0}, {4, 4},   {5, 5},        {6, 6},        {7, 7},
    {12, 12},      {13, 13},      {14, 14},      {15, 15}, {8, 10},       {9, 11},       {12, 14},
    {13, 15},      {1, 1},        {2, 2},        {0, 0},   {4, 6},        {5, 7},        {kBit16, kBit16},
};

bool ChainOrBusChained(QvdChan* chan)
{
    return Set(chan).adwLog[L_ACQ_CHAIN] == QVL_DISABLE || (chan->psQvdBoard->sReadBack.dwBusStatus & 0x4);
}

// Timer word of a period in board clocks, limited to the word's range.
u32 TimerWord(double ticks)
{
    if (!(ticks >= 0)) {
        return 0;
    }
    return ticks >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(ticks);
}

double ClockScale(QvdChan* chan)
{
    float ratio = chan->psQvdBoard->fSysClkRatio;
    return ratio > 0 ? ratio : 1.0f;
}

} // namespace

eStat QVD_L2R_AcqTrigCtrl(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_AcqTrigCtrl";
    u32* log = Set(chan).adwLog;
    u32& reg = Set(chan).adwReg[CR_TRIGGER_CONTROL];
    if (Changed(chan, L_ACQTRIG_SRC)) {
        reg &= ~((0xFu << 9) | (1u << 16));
        u32 low = Low(log[L_ACQTRIG_SRC]);
        if (low < 1 || low > 0x1C) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid trigger source", chan);
        }
        u32 select = kTriggerSelect[low - 1][chan->dwChannel & 1];
        if (select == kRefused) {
            return QVD_Fail(kName, QVL_ERR_NOT_SUPPORTED, "Trigger source not supported in this release", chan);
        }
        reg |= select == kBit16 ? (1u << 16) : (select << 9);
    }
    if (Changed(chan, L_ACQTRIG_TYPE)) {
        static constexpr u32 kTypeBits[] = {0, 0, 0x20, 0x10, 0x30, 0x08, 0x28, 0x18, 0x38, 0x1C, 0x3C};
        u32 low = Low(log[L_ACQTRIG_TYPE]);
        reg = (reg | 1u) & ~0x3Cu;
        if (low < 1 || low > 0x0B) {
            reg &= ~1u;
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid trigger control", chan);
        }
        if (low == 1) {
            reg &= ~1u;
        }
        reg |= kTypeBits[low - 1];
    }
    if (Changed(chan, L_ACQTRIG_ALIGN)) {
        reg &= ~((1u << 15) | (1u << 17) | (1u << 18));
        switch (Low(log[L_ACQTRIG_ALIGN])) {
        case 1:
        case 2:
            reg |= 1u << 15;
            break;
        case 3:
            reg |= 1u << 17;
            break;
        case 4:
            reg |= (1u << 17) | (1u << 18);
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid trigger alignment control", chan);
        }
    }
    if (Changed(chan, L_ACQTRIG_DELAY_TYPE)) {
        reg = (reg | (1u << 13)) & ~(1u << 14);
        switch (Low(log[L_ACQTRIG_DELAY_TYPE])) {
        case 1:
            reg &= ~(1u << 13);
            break;
        case 2:
            break;
        case 3:
            reg |= 1u << 14;
            break;
        default:
            reg &= ~(1u << 13);
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid trigger delay mode", chan);
        }
    }
    if (Changed(chan, L_ACQTRIG_DELAY)) {
        Set(chan).adwReg[CR_TIMER_DELAY] = log[L_ACQTRIG_DELAY];
    }
    Put(reg, 1u << 1, ChainOrBusChained(chan));
    return QVL_OK;
}

eStat QVD_L2R_Camera(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_Camera";
    u32* log = Set(chan).adwLog;
    u32& acq = Set(chan).adwReg[CR_ACQ_CONTROL];
    u32& trig = Set(chan).adwReg[CR_TRIGGER_CONTROL];
    u32& path = Set(chan).adwReg[CR_DATA_PATH];
    if (Changed(chan, L_DATASTREAM_VALID)) {
        static constexpr u32 kBits[] = {0, 0x280, 0x140, 0x3C0};
        u32 low = Low(log[L_DATASTREAM_VALID]);
        acq &= ~0x3C0u;
        if (low < 1 || low > 4) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid acquisition mode", chan);
        }
        acq |= kBits[low - 1];
    }
    if (Changed(chan, L_CAM_TYPE) || Changed(chan, L_ACQTRIG_TYPE)) {
        acq &= ~((1u << 5) | (1u << 12) | (1u << 13));
        trig &= ~((1u << 7) | (1u << 8));
        switch (log[L_CAM_TYPE]) {
        case QVL_CAM_TYPE + 1:
            acq |= (1u << 12) | (1u << 5) | (log[L_ACQTRIG_TYPE] != QVL_ACQTRIG_TYPE + 1 ? (1u << 13) : 0);
            trig |= (1u << 7) | (1u << 8);
            break;
        case QVL_CAM_TYPE + 2:
            acq |= 1u << 12;
            trig |= (1u << 7) | (1u << 8);
            break;
        case QVL_CAM_TYPE + 3:
            acq |= (1u << 13) | (1u << 5);
            trig |= 1u << 8;
            break;
        case QVL_CAM_TYPE + 4:
            trig |= 1u << 8;
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid camera type", chan);
        }
    }
    if (Changed(chan, L_CAM_CLOCK_POLARITY)) {
        acq &= ~(1u << 10);
        switch (Low(log[L_CAM_CLOCK_POLARITY])) {
        case 1:
            break;
        case 2:
            acq |= 1u << 10;
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid camera clock polarity", chan);
        }
    }
    if (Changed(chan, L_CAM_DATA_VALID)) {
        acq &= ~(1u << 4);
        if (log[L_CAM_DATA_VALID] == QVL_ENABLE) {
            acq |= 1u << 4;
        } else if (log[L_CAM_DATA_VALID] != QVL_DISABLE) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid QVL_CAM_DATA_VALID setting", chan);
        }
    }
    if (Changed(chan, L_CAM_FORMAT) || Changed(chan, L_HW_ACQ_TYPE)) {
        acq &= ~0xEu;
        if (log[L_CAM_FORMAT] == QVD_CAM_INTERLACED) {
            static constexpr u32 kInterlaced[] = {0xC, 0x4, 0xC, 0x4, 0xE, 0x6, 0x2};
            u32 low = Low(log[L_HW_ACQ_TYPE]);
            if (low < 1 || low > 7) {
                return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid QVL_ACQ_TYPE setting", chan);
            }
            acq |= kInterlaced[low - 1];
        } else if (log[L_CAM_FORMAT] != QVD_CAM_PROGRESSIVE) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid QVL_CAM_FORMAT setting", chan);
        }
    }
    if (Changed(chan, L_HW_COL)) {
        path &= ~0x30000000u;
        switch (log[L_HW_COL]) {
        case QVD_COL_BAYER_GRBG:
            path |= 0x10000000;
            break;
        case QVD_COL_BAYER_GBRG:
            path |= 0x20000000;
            break;
        case QVD_COL_BAYER_BGGR:
            path |= 0x30000000;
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
        Put(path, 1u << 6, log[L_ACQ_HSCALE] == 0x40003);
    }
    u32 major = HwMajor(chan);
    u32& target = major >= 8 ? Set(chan).adwReg[CR_DMA_CONTROL] : acq;
    Put(target, 1u << 31, log[L_DATARATE_TEST] == QVL_ENABLE);
    if (major >= 9) {
        Put(Set(chan).adwReg[CR_DMA_CONTROL], 1u << 4, log[L_DATARATE_TEST] == QVL_DISABLE);
    }
    return QVL_OK;
}

eStat QVD_L2R_Misc(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_Misc";
    QvdChanSettings& s = Set(chan);
    u32* log = s.adwLog;
    u32 shift = HalfShift(chan);
    u32* board = BoardReg(chan);
    if (Changed(chan, L_INTRPT_MASK)) {
        u32 mask = log[L_INTRPT_MASK];
        u32 restart = log[L_ACQ_AUTO_RESTART];
        u32 bits = mask & 0x7EB; // bits 0, 1, 3, 5..10 follow the mask
        if ((mask & QVL_INTRPT_FIFO_OVERFLOW) || (restart & QVD_RESTART_ON_OVERFLOW) == QVD_RESTART_ON_OVERFLOW) {
            bits |= QVL_INTRPT_FIFO_OVERFLOW;
        }
        if ((mask & QVD_EVENT_AUTO_RESTART) || (restart & QVD_RESTART_ON_CONDITION) == QVD_RESTART_ON_CONDITION) {
            bits |= QVD_EVENT_AUTO_RESTART;
        }
        if (mask & QVL_INTRPT_GLOBAL_ENABLE) bits |= 0x8000;
        bits |= 0x4000;
        // status of an event turned on now is stale: clear it
        u32 before = s.adwLogShadow[L_INTRPT_MASK];
        u32 fresh = bits & ~before & 0x17FF;
        board[BR_EVENT_ENABLE] = (board[BR_EVENT_ENABLE] & ~(0xFFFFu << shift)) | (bits << shift);
        board[BR_EVENT_CLEAR] |= fresh << shift;
        log[L_INTRPT_MASK] &= ~QVL_INTRPT_TEST; // the test event fires once per apply
    }
    // input configuration
    u32 colour = log[L_HW_COL];
    uint64_t bands = QVD_ColourBands(colour);
    if (bands == 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised QVK_CAM_SRC_COL", chan);
    }
    uint64_t h = log[L_HW_HTAP_NUM], v = log[L_HW_VTAP_NUM], d = log[L_HW_DEPTH];
    uint64_t n = v * d * bands * h;
    uint64_t w = Caps(chan)[CAPS_TAP_WIDTH], p = Caps(chan)[CAPS_BUS_WIDTH];
    bool linear = log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR || log[L_HW_HTAP_TYPE] == QVD_HTAP_PER_BUFFER;
    u32& r = board[BR_INPUT_CONFIG];
    Put(r, 1u << 5, n <= w && v < 2 && (h <= 1 || linear));
    r &= ~((1u << 6) | (1u << 10));
    if (n <= w) {
        r &= ~(1u << 7);
    } else if (n <= 2 * w) {
        r = (r | (1u << 6)) & ~(1u << 7);
    } else if (n <= 3 * w) {
        r = (r | (1u << 10)) & ~(1u << 7);
    } else {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Not enough input bits", chan);
    }
    if (v > 1 || (h > 1 && !linear)) {
        r = (r | (1u << 7)) & ~(1u << 3);
    } else {
        r &= ~(1u << 3);
    }
    if (v == 1 && h == 1 && log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR && (p == 4 || (p == 8 && w < d * bands))) {
        r = (r | (1u << 3)) & ~(1u << 2);
    } else {
        r &= ~(1u << 2);
    }
    if (ChainOrBusChained(chan)) {
        r |= 1u << 2;
    }
    r &= ~(1u << 1);
    switch (BoardSet(chan).dwChanSyncMode) {
    case QVL_CHAN_SYNC_MODE + 1:
        break;
    case QVL_CHAN_SYNC_MODE + 2:
        r |= 1u << 1;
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
        if (log[L_EXPTRIG_SRC] == QVL_EXPTRIG_SRC + 1) {
            u32 line = Low(log[L_LINETRIG_SRC]);
            u32 exposure = line == 1 ? 3 : line == 2 ? 5 : line == 3 ? 6 : (line >= 6 && line <= 0x10) ? line + 1 : 0;
            if (exposure == 0) {
                return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid line trigger source", chan);
            }
            log[L_EXPTRIG_SRC] = QVL_EXPTRIG_SRC | exposure;
        }
        static constexpr u32 kBits[] = {0x21, 0x01, 0x81, 0x01, 0x41, 0x11, 0x51, 0x201};
        u32& reg = s.adwReg[CR_EXPOSURE_CONTROL];
        reg &= ~0x2F1u;
        u32 low = Low(log[L_EXPTRIG_SRC]);
        if (low < 2 || low > 9) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid exposure control source", chan);
        }
        reg |= kBits[low - 2];
    }
    double scale = ClockScale(chan);
    if (Changed(chan, L_LINETRIG_TIMER_CTRL) || Changed(chan, L_LINETRIG_TIMER_PERIOD)) {
        timers &= ~(0x11u << shift);
        u32 period = log[L_LINETRIG_TIMER_PERIOD];
        switch (Low(log[L_LINETRIG_TIMER_CTRL])) {
        case 1: {
            float product = static_cast<float>(period) * static_cast<float>(scale);
            timers |= 0x11u << shift;
            s.adwReg[CR_TIMER_LINE] = TimerWord(static_cast<double>(product) + 1.0) >> 1;
            break;
        }
        case 2:
            break;
        case 3:
            timers |= 0x1u << shift;
            s.adwReg[CR_TIMER_LINE] = period;
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid line trigger mode", chan);
        }
    }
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
        Put(s.adwReg[CR_ACQ_CONTROL], 1u << 11, low != 1);
    }
    if (Changed(chan, L_EVENTCOUNT_SRC)) {
        static constexpr u32 kBits[] = {0, 1u << 7, 1u << 14};
        u32 low = Low(log[L_EVENTCOUNT_SRC]);
        timers = (timers & ~(((1u << 7) | (1u << 14)) << shift)) | ((1u << 3) << shift);
        if (low < 1 || low > 3) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid event count source", chan);
        }
        timers |= kBits[low - 1] << shift;
    }
    if (Changed(chan, L_EVENTGATE_SRC)) {
        static constexpr u32 kBits[] = {0, 1u << 11, (1u << 11) | (1u << 15), 1u << 15};
        u32 low = Low(log[L_EVENTGATE_SRC]);
        timers = (timers & ~(((1u << 11) | (1u << 15)) << shift)) | ((1u << 3) << shift);
        if (low < 1 || low > 4) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid event gate source", chan);
        }
        timers |= kBits[low - 1] << shift;
    }
    return QVL_OK;
}
