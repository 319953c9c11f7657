// The value words the panel tests or sets by meaning, named once beside the
// public names of qvl.h. A word is its parameter's identifier plus a small
// number, as the board library writes it; words that only fill a combo box
// are written that way in the page's rows. The CoaXPress mode rows carry the
// texts both their combo boxes and the page's status fields show.
#pragma once

#include "qvl.h"

// A row of a combo table; the table ends at the first row with an empty text.
struct tQvwComboRow {
    u32 value;
    const char* text;
};

// QVL_CAM_FORMAT.
constexpr u32 QVW_CAM_INTERLACED = QVL_CAM_FORMAT + 1;
constexpr u32 QVW_CAM_PROGRESSIVE = QVL_CAM_FORMAT + 2;

// QVL_CAM_SRC_COL: a band count (1 mono, 3 RGB) beside the enumerated Bayer
// and YUV words.
constexpr u32 QVW_COL_MONO = 1;
constexpr u32 QVW_COL_RGB = 3;
constexpr u32 QVW_COL_BAYER_RGGB = QVL_CAM_SRC_COL + 1;
constexpr u32 QVW_COL_BAYER_GRBG = QVL_CAM_SRC_COL + 2;
constexpr u32 QVW_COL_BAYER_GBRG = QVL_CAM_SRC_COL + 3;
constexpr u32 QVW_COL_BAYER_BGGR = QVL_CAM_SRC_COL + 4;
constexpr u32 QVW_COL_YUV = QVL_CAM_SRC_COL + 5;

// QVL_ACQ_TYPE: the acquisitions that take one field into a buffer.
constexpr u32 QVW_ACQ_FIELDS_FIRST = QVL_ACQ_TYPE + 3;
constexpr u32 QVW_ACQ_FIELDS_LAST = QVL_ACQ_TYPE + 7;

// QVL_STATUS: the DMA engine does not run.
constexpr u32 QVW_STATUS_IDLE = QVL_STATUS + 1;

// QVL_LINETRIG_TIMER_CTRL: the internal timer stopped.
constexpr u32 QVW_TIMER_DISABLED = QVL_LINETRIG_TIMER_CTRL + 2;

// QVL_EXPTRIG_SRC: an exposure on the page's "Expose".
constexpr u32 QVW_EXPTRIG_SOFTWARE = QVL_EXPTRIG_SRC + 4;

// QVL_CXP_BITRATE_MODE and QVL_CXP_DISCOVERY_MODE: the first row is
// "Automatic"; the rows after it are also the words the status parameters
// answer.
extern const tQvwComboRow kQvwCxpBitRates[];
extern const tQvwComboRow kQvwCxpDiscoveries[];
