// The parameter table of the first board family.
#include "param_table.h"

#include "base/family_hooks.h"
#include "words/param_names.h"
#include "base/value_words.h"

namespace {

using C = QvdCheck;
using W = QvdWhere;
using T = QvdText;

// Each of these lists ends with 0, the end marker a row's values field requires, so 0 is never one
// of the listed values.
constexpr u32 kDepths[] = {8, 10, 12, 14, 16, 32, 0};
// Colour codes mix the plain numbers 1 and 3 with the named Bayer and YUV codes. A Listed row
// matches a value against these entries, not against a range.
constexpr u32 kColours[] = {
    1, 3, QVD_COL_BAYER_RGGB, QVD_COL_BAYER_GRBG, QVD_COL_BAYER_GBRG, QVD_COL_BAYER_BGGR, QVD_COL_YUV, 0};
// Allowed horizontal tap counts. The list has gaps, so 5, 6, 7 and 9 are absent while 8 and 10 are
// present.
constexpr u32 kHTaps[] = {1, 2, 3, 4, 8, 10, 0};
// Allowed vertical tap counts; 3 is not among them.
constexpr u32 kVTaps[] = {1, 2, 4, 0};

// A value stored in and fetched from this channel's mirror.
constexpr QvdParamRow Ch(eParam id, C check, u32 lo, u32 hi, u32 word, T text = T::Hex)
{
    // Ch builds the common row: set and get both go to this channel's mirror at log word word, and
    // the check uses lo and hi. name and values keep their null defaults, so texts take the name
    // table's name.
    return {id, check, lo, hi, W::Chan, W::Chan, word, text};
}
// OnOff rows need no bounds, so lo and hi are 0, and value errors name the value in the OnOff text
// form.
constexpr QvdParamRow OnOff(eParam id, u32 word) { return {id, C::OnOff, 0, 0, W::Chan, W::Chan, word, T::OnOff}; }
constexpr QvdParamRow ReadBack(eParam id, C check, u32 lo, u32 hi, u32 word)
{
    // ReadBack rows refuse sets through W::ReadOnly, while gets still fetch the mirror word. For
    // example, QVD_MapRegToLog fills L_STATUS and L_EVENTCOUNT. text stays at its Hex default.
    return {id, check, lo, hi, W::ReadOnly, W::Chan, word};
}
constexpr QvdParamRow Handled(eParam id, C check, u32 lo, u32 hi, W set, W get, T text = T::Hex)
{
    // Handled rows name no mirror word (word 0). Set and get are given per row: Special for a
    // handler of its own, or ReadOnly, None or NotImpl to refuse that direction.
    return {id, check, lo, hi, set, get, 0, text};
}
constexpr QvdParamRow Listed(eParam id, const u32* values, u32 word, const char* name)
{
    // Listed rows use the Values check against the given 0-ended list, keep the value in a channel
    // mirror word and print values in decimal. A null name falls back to the name table in
    // QVD_ParamTextName.
    return {id, C::Values, 0, 0, W::Chan, W::Chan, word, T::Decimal, name, values};
}
constexpr QvdParamRow Owned(eParam id, C check, W owner, u32 word, T text = T::Hex)
{
    // Owned rows store and fetch at one fixed mirror, such as channel A's, whichever channel the
    // call came through. lo and hi are 0 because the NotZero and OnOff checks used with it here
    // take no bounds.
    return {id, check, 0, 0, owner, owner, word, text};
}

// Rows are searched front to back, so a repeated identifier would only ever find its first row.
// Enum bounds are offsets from the row's own identifier: QVL_ACQ_TYPE with 0x01..0x0C accepts
// QVL_ACQ_TYPE + 1 through + 12. Range bounds are absolute, so QVL_ACQ_YSUB accepts QVL_ACQ_XSUB +
// 1 to + 4. Pointer rows keep a byte count in lo. The Signed row stores -15 cast to u32. Generic,
// A and B timer and line-out rows share one log word, told apart by owner.
const QvdParamRow kRows[] = {
    OnOff(QVL_ACQ_CONTINUOUS, L_ACQ_CONTINUOUS),
    Ch(QVL_ACQ_NUM_IMAGES, C::Range, 1, 0xFFFF, L_ACQ_NUM_IMAGES),
    {QVL_ACQ_SKIP, C::Range, 0, 0xFFFE, W::NotImpl, W::NotImpl, 0},
    Ch(QVL_ACQ_BUFFER_START, C::Range, 1, 0xFFFF, L_ACQ_BUFFER_START),
    Ch(QVL_ACQ_TYPE, C::Enum, 0x01, 0x0C, L_ACQ_TYPE),
    Ch(QVL_ACQ_XSUB, C::Enum, 0x01, 0x04, L_ACQ_XSUB),
    Ch(QVL_ACQ_YSUB, C::Range, QVL_ACQ_XSUB + 0x01, QVL_ACQ_XSUB + 0x04, L_ACQ_YSUB),
    Ch(QVL_ACQ_HSCALE, C::NotZero, 0, 0, L_ACQ_HSCALE),
    OnOff(QVL_ACQ_CHAIN, L_ACQ_CHAIN),
    {QVL_ACQ_BLOCKING, C::OnOff, 0, 0, W::Special, W::Chan, L_ACQ_BLOCKING, T::OnOff},
    Ch(QVL_ACQ_AUTO_RESTART, C::Any, 0, 0, L_ACQ_AUTO_RESTART),
    Ch(QVL_ACQTRIG_SRC, C::Enum, 0x01, 0x1C, L_ACQTRIG_SRC),
    Ch(QVL_ACQTRIG_TYPE, C::Enum, 0x01, 0x0B, L_ACQTRIG_TYPE),
    Ch(QVL_ACQTRIG_ALIGN, C::Enum, 0x01, 0x04, L_ACQTRIG_ALIGN),
    Ch(QVL_ACQTRIG_DELAY_TYPE, C::Enum, 0x01, 0x03, L_ACQTRIG_DELAY_TYPE),
    Ch(QVL_ACQTRIG_DELAY, C::Any, 0, 0, L_ACQTRIG_DELAY),
    Ch(QVL_TIMEOUT_DMA, C::Any, 0, 0, L_TIMEOUT_DMA),
    Ch(QVL_TIMEOUT_TRIGGER, C::Any, 0, 0, L_TIMEOUT_TRIGGER),
    Ch(QVL_TIMEOUT_CAPTURE, C::Any, 0, 0, L_TIMEOUT_CAPTURE),
    ReadBack(QVL_STATUS, C::Enum, 0x01, 0x03, L_STATUS),
    Ch(QVL_BUFFER_READY_COUNT, C::NotZero, 0, 0, L_BUFFER_READY_COUNT),
    Handled(QVL_BUFFER_READY_COUNTER, C::Any, 0, 0, W::ReadOnly, W::Special),
    ReadBack(QVL_FIFO_BUFFER_COUNT, C::Any, 0, 0, L_FIFO_BUFFER_COUNT),
    ReadBack(QVL_EVENTCOUNT, C::Any, 0, 0, L_EVENTCOUNT),
    ReadBack(QVL_EVENTCOUNT_AT_GATE, C::Any, 0, 0, L_EVENTCOUNT_AT_GATE),
    Ch(QVL_EVENTCOUNT_SRC, C::Enum, 0x01, 0x03, L_EVENTCOUNT_SRC),
    Ch(QVL_EVENTGATE_SRC, C::Enum, 0x01, 0x04, L_EVENTGATE_SRC),
    Handled(QVL_INTRPT_SET, C::Any, 0, 0, W::Special, W::Special),
    Handled(QVL_INTRPT_CLR, C::Any, 0, 0, W::Special, W::Special),
    Handled(QVL_MERGE_INTRPT_SET, C::Any, 0, 0, W::Special, W::Special),
    Handled(QVL_MERGE_INTRPT_CLR, C::Any, 0, 0, W::Special, W::Special),
    {QVL_MERGE_MASTER, C::MergeHandle, 0, 0, W::Special, W::None, 0, T::Hex, "QVL_MERGE_MASTER"},
    {QVL_CHAN_SYNC_MODE, C::Range, QVL_CHAN_SYNC_MODE + 0x01, QVL_CHAN_SYNC_MODE + 0x02, W::Board, W::Board,
     BW_CHAN_SYNC_MODE},
    OnOff(QVL_DATARATE_TEST, L_DATARATE_TEST),
    Ch(QVL_CAM_TYPE, C::Enum, 0x01, 0x04, L_CAM_TYPE),
    Ch(QVL_CAM_FORMAT, C::Enum, 0x01, 0x02, L_CAM_FORMAT),
    Ch(QVL_CAM_CLOCK_POLARITY, C::Enum, 0x01, 0x02, L_CAM_CLOCK_POLARITY),
    {QVL_CAM_CLOCK_MAX, C::Range, QVL_CAM_CLOCK_MAX_DEFAULT, QVD_CAM_CLOCK_HIGH, W::Board, W::Board, BW_CAM_CLOCK_MAX},
    OnOff(QVL_CAM_DATA_VALID, L_CAM_DATA_VALID),
    Ch(QVL_DATASTREAM_VALID, C::Enum, 0x01, 0x04, L_DATASTREAM_VALID),
    Ch(QVL_DATASRC, C::Enum, 0x01, 0x03, L_DATASRC),
    Ch(QVL_CAM_ACTIVE_XLENGTH, C::Length, 0, 0, L_CAM_ACTIVE_XLENGTH),
    Ch(QVL_CAM_ACTIVE_YLENGTH, C::Length, 0, 0, L_CAM_ACTIVE_YLENGTH),
    Ch(QVL_CAM_ACTIVE_XOFFSET, C::Offset, 0, 0, L_CAM_ACTIVE_XOFFSET),
    Ch(QVL_CAM_ACTIVE_YOFFSET, C::Offset, 0, 0, L_CAM_ACTIVE_YOFFSET),
    Listed(QVL_CAM_SRC_DEPTH, kDepths, L_CAM_SRC_DEPTH, nullptr),
    Listed(QVL_CAM_SRC_COL, kColours, L_CAM_SRC_COL, nullptr),
    Listed(QVL_CAM_HTAP_NUM, kHTaps, L_CAM_HTAP_NUM, "QVL_HTAP_NUM"),
    Ch(QVL_CAM_HTAP_DIR, C::Enum, 0x01, 0x04, L_CAM_HTAP_DIR),
    Ch(QVL_CAM_HTAP_TYPE, C::Enum, 0x01, 0x05, L_CAM_HTAP_TYPE),
    Ch(QVL_CAM_HTAP_ORDER, C::Enum, 0x01, 0x02, L_CAM_HTAP_ORDER),
    Listed(QVL_CAM_VTAP_NUM, kVTaps, L_CAM_VTAP_NUM, "QVL_VTAP_NUM"),
    Ch(QVL_CAM_VTAP_DIR, C::Enum, 0x01, 0x04, L_CAM_VTAP_DIR),
    Ch(QVL_CAM_VTAP_TYPE, C::Enum, 0x01, 0x03, L_CAM_VTAP_TYPE),
    Ch(QVL_CAM_VTAP_ORDER, C::Enum, 0x01, 0x02, L_CAM_VTAP_ORDER),
    Ch(QVL_CAM_XBINNING, C::Range, 1, 16, L_CAM_XBINNING),
    Ch(QVL_CAM_YBINNING, C::Range, 1, 16, L_CAM_YBINNING),
    Ch(QVL_COMMS_DATA, C::Enum, 0x01, 0x04, L_COMMS_DATA),
    Ch(QVL_COMMS_STOP, C::Enum, 0x01, 0x03, L_COMMS_STOP),
    Ch(QVL_COMMS_PARITY, C::Enum, 0x01, 0x03, L_COMMS_PARITY),
    Ch(QVL_COMMS_FLOW, C::Enum, 0x01, 0x03, L_COMMS_FLOW),
    Ch(QVL_COMMS_SPEED, C::NotZero, 0, 0, L_COMMS_SPEED),
    ReadBack(QVL_COMMS_STANDARD, C::Enum, 0x01, 0x02, L_COMMS_STANDARD),
    Handled(QVL_COMMS_INCOMING, C::Range, 0, 4096, W::ReadOnly, W::Special),
    Handled(QVL_COMMS_OUTGOING, C::Range, 0, 4096, W::ReadOnly, W::Special),
    Handled(QVL_COMMS_PORT_NAME, C::Any, 0, 0, W::ReadOnly, W::Special),
    Handled(QVL_CLSER_INDEX, C::Any, 0, 0, W::ReadOnly, W::Special),
    {QVL_DST_FORMAT, C::Range, QVL_DST_FORMAT_MONO8, QVL_DST_FORMAT_RGB8_PLANAR, W::Chan, W::Chan, L_DST_FORMAT, T::Hex,
     "QVL_CAPTURE_FORMAT"},
    Ch(QVL_USER_FORMAT, C::Range, QVL_USER_FORMAT + 0x01, QVL_USER_FORMAT + 0x1F, L_USER_FORMAT),
    Ch(QVL_DST_PTR_TYPE, C::Enum, 0x01, 0x03, L_DST_PTR_TYPE),
    Handled(QVL_DST_PTRS_VIRT, C::Pointer, 32, 0, W::Special, W::NotImpl, T::Pointer),
    Handled(QVL_DST_PTRS_PHYS, C::Pointer, 32, 0, W::Special, W::NotImpl, T::Pointer),
    Ch(QVL_DST_ENDIAN, C::Enum, 0x01, 0x02, L_DST_ENDIAN),
    Ch(QVL_ROI_SRC_XOFFSET, C::Offset, 0, 0, L_ROI_SRC_XOFFSET),
    Ch(QVL_ROI_SRC_YOFFSET, C::Offset, 0, 0, L_ROI_SRC_YOFFSET),
    Ch(QVL_ROI_DST_XOFFSET, C::Offset, 0, 0, L_ROI_DST_XOFFSET),
    Ch(QVL_ROI_DST_YOFFSET, C::Offset, 0, 0, L_ROI_DST_YOFFSET),
    Ch(QVL_ROI_XLENGTH, C::Length, 0, 0, L_ROI_XLENGTH),
    Ch(QVL_ROI_YLENGTH, C::Length, 0, 0, L_ROI_YLENGTH),
    ReadBack(QVL_ROI_XLENGTH_SCALED, C::Range, 0, 0xFFFF, L_ROI_XLENGTH_SCALED),
    ReadBack(QVL_ROI_YLENGTH_SCALED, C::Range, 0, 0xFFFF, L_ROI_YLENGTH_SCALED),
    Ch(QVL_BUF_DST_XLENGTH, C::Length, 0, 0, L_BUF_DST_XLENGTH),
    Ch(QVL_BUF_DST_YLENGTH, C::Length, 0, 0, L_BUF_DST_YLENGTH),
    Handled(QVL_BUF_SET, C::Any, 0, 0, W::Special, W::None),
    Handled(QVL_BUF_SET_COLOUR, C::Pointer, 3, 0, W::Special, W::None, T::Pointer),
    Ch(QVL_LUT_COUNT, C::Range, 1, 0xFF, L_LUT_COUNT),
    Handled(QVL_LUT_INFO, C::Pointer, 40, 0, W::Special, W::Special, T::Pointer),
    {QVL_LUT_SHIFT, C::Signed, static_cast<u32>(-15), 15, W::Chan, W::Chan, L_LUT_SHIFT, T::Hex},
    {QVL_LUT_BYPASS, C::OnOff, 0, 0, W::Special, W::Chan, L_LUT_BYPASS_EFFECTIVE, T::OnOff},
    OnOff(QVL_LUT_CORRECT, L_LUT_CORRECT),
    Ch(QVL_EXPTRIG_SRC, C::Range, QVL_EXPTRIG_SRC + 0x01, QVL_EXPTRIG_SRC + 0x11, L_EXPTRIG_SRC),
    Ch(QVL_EXP_LINESTART, C::Enum, 0x01, 0x04, L_EXP_LINESTART),
    Ch(QVL_LINETRIG_SRC, C::Enum, 0x01, 0x10, L_LINETRIG_SRC),
    Ch(QVL_LINETRIG_TIMER_CTRL, C::Enum, 0x01, 0x03, L_LINETRIG_TIMER_CTRL),
    Ch(QVL_LINETRIG_TIMER_PERIOD, C::Any, 0, 0, L_LINETRIG_TIMER_PERIOD),
    Handled(QVL_EXP_CTRLIO_1, C::Enum, 0x01, 0x04, W::Special, W::Special),
    Handled(QVL_EXP_CTRLIO_2, C::Enum, 0x01, 0x04, W::Special, W::Special),
    Ch(QVL_IO_TIMER_1_PERIOD, C::NotZero, 0, 0, L_IO_TIMER_1_PERIOD),
    Ch(QVL_IO_TIMER_2_PERIOD, C::NotZero, 0, 0, L_IO_TIMER_2_PERIOD),
    Owned(QVL_IO_TIMER_A1_PERIOD, C::NotZero, W::ChanA, L_IO_TIMER_1_PERIOD),
    Owned(QVL_IO_TIMER_A2_PERIOD, C::NotZero, W::ChanA, L_IO_TIMER_2_PERIOD),
    Owned(QVL_IO_TIMER_B1_PERIOD, C::NotZero, W::ChanB, L_IO_TIMER_1_PERIOD),
    Owned(QVL_IO_TIMER_B2_PERIOD, C::NotZero, W::ChanB, L_IO_TIMER_2_PERIOD),
    Handled(QVL_IO_CCIO, C::CcLine, 0, 0, W::Special, W::Special),
    Handled(QVL_IO_CCIO_A, C::CcLine, 0, 0, W::Special, W::Special),
    Handled(QVL_IO_CCIO_B, C::CcLine, 0, 0, W::Special, W::Special),
    OnOff(QVL_IO_CCIO_OUT, L_IO_CCIO_OUT),
    Owned(QVL_IO_CCIO_A_OUT, C::OnOff, W::ChanA, L_IO_CCIO_OUT, T::OnOff),
    Owned(QVL_IO_CCIO_B_OUT, C::OnOff, W::ChanB, L_IO_CCIO_OUT, T::OnOff),
    Handled(QVL_IO_TTL, C::TtlLine, 0, 0, W::Special, W::Special),
    Handled(QVL_IO_TTL_A, C::TtlLine, 0, 0, W::Special, W::Special),
    Handled(QVL_IO_TTL_B, C::TtlLine, 0, 0, W::Special, W::Special),
    OnOff(QVL_IO_TTL_OUT, L_IO_TTL_OUT),
    Owned(QVL_IO_TTL_A_OUT, C::OnOff, W::ChanA, L_IO_TTL_OUT, T::OnOff),
    Owned(QVL_IO_TTL_B_OUT, C::OnOff, W::ChanB, L_IO_TTL_OUT, T::OnOff),
    Handled(QVL_IO_OPTO, C::OptoLine, 0, 0, W::Special, W::Special),
    Handled(QVL_IO_OPTO_A, C::OptoLine, 0, 0, W::Special, W::Special),
    Handled(QVL_IO_OPTO_B, C::OptoLine, 0, 0, W::Special, W::Special),
    Handled(QVL_IO_OPTO_SET, C::Range, 0, 15, W::Special, W::None),
    Handled(QVL_IO_OPTO_CLR, C::Range, 0, 15, W::Special, W::None),
    {QVL_IO_OPTO_OUT, C::Range, 0, 3, W::None, W::Chan, L_IO_OPTO_OUT},
    {QVL_IO_OPTO_A_OUT, C::Range, 0, 3, W::None, W::ChanA, L_IO_OPTO_OUT},
    {QVL_IO_OPTO_B_OUT, C::Range, 0, 3, W::None, W::ChanB, L_IO_OPTO_OUT},
    Handled(QVL_NUM_BOARDS, C::Range, 1, 2, W::ReadOnly, W::NotImpl),
    Handled(QVL_REV_HW, C::Any, 0, 0, W::ReadOnly, W::Special),
    Handled(QVL_REV_HW_MAJOR, C::Range, 1, 0xFFFF, W::ReadOnly, W::Special),
    Handled(QVL_REV_HW_MINOR, C::Range, 0, 0xFF, W::ReadOnly, W::Special),
    Handled(QVL_REV_HW_SUBMINOR, C::Range, 0, 0xFF, W::None, W::Special),
    Handled(QVL_REV_SW, C::Any, 0, 0, W::ReadOnly, W::Special),
    Handled(QVL_REV_SW_MAJOR, C::Range, 1, 0xFFFF, W::ReadOnly, W::Special),
    Handled(QVL_REV_SW_MINOR, C::Range, 0, 0xFF, W::ReadOnly, W::Special),
    Handled(QVL_REV_SW_SUBMINOR, C::Range, 0, 0xFF, W::ReadOnly, W::Special),
    Handled(QVL_BOARD_PROPERTIES, C::Pointer, 8, 0, W::None, W::Special, T::Pointer),
    {QVL_BOARD_BUS_INFO, C::Any, 0, 0, W::ReadOnly, W::Board, BW_BUS_INFO, T::Hex, "QVL_BOARD_BUS_INFO"},
    {QVL_BOARD_FIRMWARE_UPDATE, C::Any, 0, 0, W::Special, W::None, 0, T::Hex, "QVL_BOARD_FIRMWARE_UPDATE"},
    {QVL_REV_FW_BUILTIN, C::Any, 0, 0, W::None, W::Special, 0, T::Hex, "QVL_REV_FW_BUILTIN"},
    Handled(QVL_ERROR_FIRST_ERRNUM, C::Any, 0, 0, W::ReadOnly, W::Special),
    Handled(QVL_ERROR_LAST_ERRNUM, C::Any, 0, 0, W::ReadOnly, W::Special),
    Handled(QVL_ERROR_FIRST_ERRSTRING, C::Pointer, 8, 0, W::ReadOnly, W::Special, T::Pointer),
    Handled(QVL_ERROR_LAST_ERRSTRING, C::Pointer, 8, 0, W::ReadOnly, W::Special, T::Pointer),
    Handled(QVL_ERROR_HANDLER, C::Code, 0, 0, W::Special, W::None, T::Pointer),
    Handled(QVL_EVENT_CONTEXT, C::Pointer, 8, 0, W::Special, W::Special, T::Pointer),
    Handled(QVL_DUMMY_PARAM, C::Any, 0, 0, W::Special, W::Special),
};

} // namespace

// The build family's hooks are asked first, so a family can replace any row here or add rows this
// table lacks. The shared table is searched only when the family gives null.
const QvdParamRow* QVD_ParamRow(eParam id)
{
    // A null result here means the family has no row of its own for id.
    const QvdParamRow* own = QVD_BuildFamilyHooks()->paramRow(id);
    if (own != nullptr) {
        return own;
    }
    // Linear search; the first row with a matching id wins.
    for (const QvdParamRow& row : kRows) {
        if (row.id == id) {
            return &row;
        }
    }
    // Null tells the caller that the identifier is known neither to the family nor to this table.
    return nullptr;
}

const char* QVD_ParamTextName(const QvdParamRow& row)
{
    // A row's own name wins. QVL_CAM_HTAP_NUM is named QVL_HTAP_NUM in value texts, and
    // QVL_DST_FORMAT is named QVL_CAPTURE_FORMAT.
    if (row.name != nullptr) {
        return row.name;
    }
    // name starts null and is used only when the name table lookup returns QVL_OK. Any other
    // status gives the fixed Unknown parameter text instead.
    const char* name = nullptr;
    return QVL_ParamEnum2Str(&name, row.id) == QVL_OK ? name : "Unknown parameter";
}
