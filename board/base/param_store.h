// The settings of a channel and of its board: the logical mirror (one word per
// value), the register images with their shadows and read-back words, and the
// logical LUT records. The board and channel records embed these parts.
#pragma once

#include <cstddef>

#include "qvl.h"
#include "qvl_width.h"
#include "registers.h"

struct QvdChan;
struct QvdBoard;
struct ErrInfo;

// Words of a channel's logical mirror.
enum QvdLogWord : u32 {
    // value-type parameters stored in the channel
    L_ACQ_CONTINUOUS,
    L_ACQ_NUM_IMAGES,
    L_ACQ_BUFFER_START,
    L_ACQ_TYPE,
    L_ACQ_XSUB,
    L_ACQ_YSUB,
    L_ACQ_HSCALE,
    L_ACQ_CHAIN,
    L_ACQ_BLOCKING,
    L_ACQ_AUTO_RESTART,
    L_ACQTRIG_SRC,
    L_ACQTRIG_TYPE,
    L_ACQTRIG_ALIGN,
    L_ACQTRIG_DELAY_TYPE,
    L_ACQTRIG_DELAY,
    L_TIMEOUT_DMA,
    L_TIMEOUT_TRIGGER,
    L_TIMEOUT_CAPTURE,
    L_BUFFER_READY_COUNT,
    L_EVENTCOUNT_SRC,
    L_EVENTGATE_SRC,
    L_DATARATE_TEST,
    L_CAM_TYPE,
    L_CAM_FORMAT,
    L_CAM_CLOCK_POLARITY,
    L_CAM_DATA_VALID,
    L_DATASTREAM_VALID,
    L_DATASRC,
    L_CAM_ACTIVE_XLENGTH,
    L_CAM_ACTIVE_YLENGTH,
    L_CAM_ACTIVE_XOFFSET,
    L_CAM_ACTIVE_YOFFSET,
    L_CAM_SRC_DEPTH,
    L_CAM_SRC_COL,
    L_CAM_HTAP_NUM,
    L_CAM_HTAP_DIR,
    L_CAM_HTAP_TYPE,
    L_CAM_HTAP_ORDER,
    L_CAM_VTAP_NUM,
    L_CAM_VTAP_DIR,
    L_CAM_VTAP_TYPE,
    L_CAM_VTAP_ORDER,
    L_CAM_XBINNING,
    L_CAM_YBINNING,
    L_COMMS_DATA,
    L_COMMS_STOP,
    L_COMMS_PARITY,
    L_COMMS_FLOW,
    L_COMMS_SPEED,
    L_DST_FORMAT,
    L_USER_FORMAT,
    L_DST_PTR_TYPE,
    L_DST_ENDIAN,
    L_ROI_SRC_XOFFSET,
    L_ROI_SRC_YOFFSET,
    L_ROI_DST_XOFFSET,
    L_ROI_DST_YOFFSET,
    L_ROI_XLENGTH,
    L_ROI_YLENGTH,
    L_ROI_XLENGTH_SCALED,
    L_ROI_YLENGTH_SCALED,
    L_BUF_DST_XLENGTH,
    L_BUF_DST_YLENGTH,
    L_BUF_SET,
    L_LUT_COUNT,
    L_LUT_SHIFT,
    L_LUT_BYPASS,
    L_LUT_CORRECT,
    L_EXPTRIG_SRC,
    L_EXP_LINESTART,
    L_LINETRIG_SRC,
    L_LINETRIG_TIMER_CTRL,
    L_LINETRIG_TIMER_PERIOD,
    L_IO_TIMER_1_PERIOD,
    L_IO_TIMER_2_PERIOD,
    L_IO_CCIO_OUT,
    L_IO_TTL,
    L_IO_TTL_OUT,
    L_IO_OPTO_OUT,
    // line modes (mode in bits 24..27)
    L_CC_MODE0,
    L_CC_MODE1,
    L_CC_MODE2,
    L_CC_MODE3,
    L_OPTO_MODE0,
    L_OPTO_MODE1,
    // event masks
    L_INTRPT_MASK,
    L_MERGE_INTRPT_MASK,
    // colour-band counts
    L_API_BANDS,
    L_HW_BANDS,
    // hardware view
    L_HW_DEPTH,
    L_HW_COL,
    L_HW_BAND_COUNT,
    L_HW_HTAP_NUM,
    L_HW_HTAP_DIR,
    L_HW_HTAP_TYPE,
    L_HW_HTAP_ORDER,
    L_HW_VTAP_NUM,
    L_HW_VTAP_DIR,
    L_HW_VTAP_TYPE,
    L_HW_VTAP_ORDER,
    L_HW_ROI_XLENGTH,
    L_HW_ROI_XLENGTH_SCALED,
    L_HW_ROI_YLENGTH,
    L_HW_ROI_YLENGTH_SCALED,
    L_HW_DST_FORMAT,
    L_HW_DST_LINE_LENGTH,
    L_HW_ACQ_TYPE,
    // internal flags
    L_BAYER_DST,
    L_PACKED_LUT,
    L_LUT_BYPASS_EFFECTIVE,
    // CoaXPress modes (the second family's CoaXPress build)
    L_CXP_BITRATE_MODE,
    L_CXP_POCXP_MODE,
    L_CXP_DISCOVERY_MODE,
    // read-back words
    L_STATUS,
    L_COMMS_STANDARD,
    L_TTL_INPUTS,
    L_CC_INPUTS,
    L_OPTO_INPUTS,
    L_EVENTCOUNT,
    L_EVENTCOUNT_AT_GATE,
    L_FIFO_BUFFER_COUNT,
    L_COUNT
};

// Channel read-back words.
enum QvdChanReadBack : u32 {
    RB_STATUS,
    RB_CC_INPUTS,
    RB_ACQ_ENABLE,
    RB_EVENTCOUNT,
    RB_EVENTCOUNT_AT_GATE,
    RB_TTL_INPUTS,
    RB_OPTO,
    RB_FIFO_FILL,
    RB_UART_STATUS,
    RB_COUNT
};

// Channel image words only the second family has, beside the image of the
// register list: the data-source register, the power-over-CoaXPress control
// word the links get, and the two select words whose change runs the
// CoaXPress set-up (they name no register).
enum QvdChanExtraWord : u32 {
    CX_DATA_SOURCE,
    CX_POCXP_CONTROL,
    CX_CXP_BITRATE_SELECT,
    CX_CXP_DISCOVERY_SELECT,
    CX_COUNT
};

// What the second family's read-back keeps of the CoaXPress links (link n
// at index n).
struct QvdCxpReadBack {
    u32 adwDiscovery[QVD_CXP_LINK_COUNT]; // discovery status
    u32 adwSecond[QVD_CXP_LINK_COUNT];    // second status word
    u32 adwSerDes[QVD_CXP_LINK_COUNT];    // SerDes bit-rate code
    u32 adwPower[QVD_CXP_LINK_COUNT];     // power status
    u32 adwSupply[QVD_CXP_LINK_COUNT];    // power measurement
};

// Words of the capability record of a board model that the settings use.
enum QvdCapsWord : u32 {
    CAPS_PCI_EXPRESS = 0,
    CAPS_CAMERA_LINK = 3,
    CAPS_HIGH_CLOCK = 5,
    CAPS_TAP_WIDTH = 6,
    CAPS_BUS_WIDTH = 7,
    CAPS_INPUT_BITS = 9,
    CAPS_PCB_REVISION = 12, // second family, after the first family's twelve words
    CAPS_COUNT = 13
};

// Record of QVL_LUT_INFO: indices, settings, and the client's table.
struct QvdLutInfo {
    u32 dwLut;
    u32 dwColour;
    u32 dwTap;
    u32 dwOffset;
    u32 dwGain;
    u32 dwGamma;
    u32 dwMin;
    u32 dwMax;
    u16* pwTable;
};
static_assert(offsetof(QvdLutInfo, pwTable) == 32);
static_assert(sizeof(QvdLutInfo) == QVL_BY_WIDTH(40, 36));

// Logical LUT record: one curve of a (vertical tap, LUT, colour).
struct QvdLutLog {
    u32 dwGain;   // percent, 100 = unity
    u32 dwOffset; // percent biased by 100
    u32 dwGamma;  // x 100
    u32 dwMin;
    u32 dwMax;
    u16* pwTable;        // 2^depth entries
    u32 fUser;           // 0 generated here, 1 the client's, 2 colour 0's (neither freed here)
    u32 dwEntries;       // entries pwTable holds
    u32 fClientSettings; // the settings came from QVL_LUT_INFO: kept over geometry changes
};

constexpr u32 QVD_LUT_TAPS = 2;
constexpr u32 QVD_LUT_COUNT_MAX = 256;
constexpr u32 QVD_LUT_COLOURS = 3;
constexpr u32 QVD_LUT_RECORDS = QVD_LUT_TAPS * QVD_LUT_COUNT_MAX * QVD_LUT_COLOURS;
constexpr u32 QVD_LUT_ENTRIES = 262144; // 16-bit entries of the board's LUT memory

constexpr u32 QvdLutIndex(u32 tap, u32 lut, u32 colour)
{
    return (tap * QVD_LUT_COUNT_MAX + lut) * QVD_LUT_COLOURS + colour;
}

// The settings part of a channel record.
struct QvdChanSettings {
    u32 adwLog[L_COUNT];
    u32 adwLogShadow[L_COUNT];
    u32 fForceRemap; // every mapper recomputes its bits
    u32 fWriteAll;   // the next write phase writes every register
    u32 adwReg[CR_COUNT];
    u32 adwRegShadow[CR_COUNT];
    u32 adwReadBack[RB_COUNT];
    u32 adwExtra[CX_COUNT];
    u32 adwExtraShadow[CX_COUNT];
    u32 fCommsChanged;           // the serial settings changed: the next write phase programs the link
    u32 fLutPending;             // the LUT records could not be placed while bypassed
    void* pvDstVirtualPrevious;  // buffer-list copies the ring may still point into,
    void* pvDstPhysicalPrevious; // freed when the ring is rebuilt
    u8 abFillColour[3];
    QvdLutLog asLut[QVD_LUT_RECORDS];
    QvdLutLog asLutShadow[QVD_LUT_RECORDS];
};

// The settings part of a board record.
struct QvdBoardSettings {
    u32 dwCamClockMax;
    u32 dwCamClockMaxShadow;
    u32 dwChanSyncMode;
    u32 dwChanSyncModeShadow;
    u32 fLutChanged;    // the user LUT buffer has news for the board
    u32 fLutRewriteAll; // write every LUT entry
};
