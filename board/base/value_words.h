// Value words of parameters that the library tests or sets by meaning and
// that the public header does not name. A value is its parameter's
// identifier plus a small number; values used only as table entries are
// written that way where they are used.
#pragma once

#include "qvl.h"

// QVL_CAM_SRC_COL (besides 1 mono and 3 RGB).
constexpr u32 QVD_COL_BAYER_RGGB = 0xC0021201u;
constexpr u32 QVD_COL_BAYER_GRBG = 0xC0021202u;
constexpr u32 QVD_COL_BAYER_GBRG = 0xC0021203u;
constexpr u32 QVD_COL_BAYER_BGGR = 0xC0021204u;
constexpr u32 QVD_COL_YUV = 0xC0021205u;
constexpr bool QVD_IsBayerColour(u32 colour) { return colour >= QVD_COL_BAYER_RGGB && colour <= QVD_COL_BAYER_BGGR; }

// QVL_CAM_HTAP_TYPE (besides QVL_CAM_HTAP_LINEAR and QVL_CAM_HTAP_ALTERNATE).
constexpr u32 QVD_HTAP_REORDER = 0xC0021402u;    // taps the board or the library rearranges
constexpr u32 QVD_HTAP_QUAD = 0xC0021404u;       // two parts of two interleaved taps each
constexpr u32 QVD_HTAP_PER_BUFFER = 0xC0021405u; // one sub-buffer per tap

// QVL_CAM_HTAP_DIR (besides QVL_CAM_HTAP_CONVERGE and QVL_CAM_HTAP_DIVERGE).
constexpr u32 QVD_HTAP_LEFT_RIGHT = 0xC0021301u;
constexpr u32 QVD_HTAP_RIGHT_LEFT = 0xC0021302u;

// QVL_CAM_VTAP_DIR and QVL_CAM_VTAP_TYPE (besides the named ones).
constexpr u32 QVD_VTAP_BOTH_ENDS = 0xC0021603u;
constexpr u32 QVD_VTAP_SPLIT = 0xC0021702u;

// QVL_CAM_HTAP_ORDER and QVL_CAM_VTAP_ORDER: the taps in swapped order.
constexpr u32 QVD_HTAP_ORDER_SWAPPED = 0xC0027C02u;
constexpr u32 QVD_VTAP_ORDER_SWAPPED = 0xC0027D02u;

// QVL_CAM_FORMAT.
constexpr u32 QVD_CAM_INTERLACED = 0xC0020F01u;
constexpr u32 QVD_CAM_PROGRESSIVE = 0xC0020F02u;

// The open selector's automatic board number and channel (second family).
constexpr u32 QVD_SELECTOR_AUTOMATIC = 0xC0010000u;

// QVL_CAM_CLOCK_MAX (besides QVL_CAM_CLOCK_MAX_DEFAULT).
constexpr u32 QVD_CAM_CLOCK_HIGH = 0xC0029702u;

// QVL_ACQ_AUTO_RESTART: the restart conditions, tested bit by bit.
constexpr u32 QVD_RESTART_ON_CONDITION = 0xC0029F02u;
constexpr u32 QVD_RESTART_ON_OVERFLOW = 0xC0029F04u;

// QVL_STATUS.
constexpr u32 QVD_STATUS_IDLE = 0xC0025F01u;      // the DMA engine does not run
constexpr u32 QVD_STATUS_ACQUIRING = 0xC0025F02u; // the engine runs
constexpr u32 QVD_STATUS_WAITING = 0xC0025F03u;   // the engine waits for a trigger

// Beside the CoaXPress build's statuses (qvl.h), 0xC0090300 is refused on
// set and has no get.
constexpr u32 QVD_CXP_STATUS_UNUSED = 0xC0090300u;
// QVL_CXP_BITRATE_STATUS of a SerDes code that is no bit rate, and
// QVL_CXP_DISCOVERY_STATUS of a link count that is no set-up.
constexpr u32 QVD_CXP_BITRATE_UNKNOWN = 0xC0090201u;
constexpr u32 QVD_CXP_DISCOVERY_UNKNOWN = 0xC0090401u;
// QVL_CXP_POCXP_MODE.
constexpr u32 QVD_CXP_POCXP_AUTO = 0xC0091101u;
constexpr u32 QVD_CXP_POCXP_OFF = 0xC0091102u;
constexpr u32 QVD_CXP_POCXP_TRIP_RESET = 0xC0091103u;
constexpr u32 QVD_CXP_POCXP_FORCE_ON = 0xC0091104u;

// The CoaXPress build's bit-rate and discovery modes.
constexpr u32 QVD_CXP_BITRATE_AUTO = 0xC0091001u;
constexpr u32 QVD_CXP_BITRATE_CXP1 = 0xC0091002u;
constexpr u32 QVD_CXP_BITRATE_CXP6 = 0xC0091006u;
constexpr u32 QVD_CXP_DISCOVERY_AUTO = 0xC0091201u;
constexpr u32 QVD_CXP_DISCOVERY_1X = 0xC0091202u;
constexpr u32 QVD_CXP_DISCOVERY_2X = 0xC0091203u;
constexpr u32 QVD_CXP_DISCOVERY_4X = 0xC0091204u;

// QVL_DST_ENDIAN: bytes swapped.
constexpr u32 QVD_DST_ENDIAN_SWAPPED = 0xC0029102u;

// Colour bands of a QVL_CAM_SRC_COL value: 3 for RGB, 1 for mono, Bayer and
// YUV, 0 for a value that is none of these.
constexpr u32 QVD_ColourBands(u32 colour)
{
    return colour == 3 ? 3 : (colour == 1 || (colour >= QVD_COL_BAYER_RGGB && colour <= QVD_COL_YUV)) ? 1 : 0;
}
