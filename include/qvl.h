/*
 * qvl.h - the words shared by the core acquisition library, the board
 * libraries and their clients: camera handles, status codes, parameters,
 * acquisition commands, event bits, pixel formats and callback types.
 */
#ifndef QVL_H
#define QVL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QVL_EXTERN_C extern "C"
#else
#define QVL_EXTERN_C
#endif

#if defined(__GNUC__)
#define QVL_EXPORT QVL_EXTERN_C __attribute__((visibility("default")))
#else
#define QVL_EXPORT QVL_EXTERN_C
#endif

typedef uint32_t u32;
typedef int32_t i32;
typedef uint16_t u16;
typedef uint8_t u8;

/* ------------------------------------------------------------------------ */
/* Camera handle                                                             */
/* ------------------------------------------------------------------------ */

/* 0xDA000000 | (channel + 1) << 4 | board slot, with 0x80 for a channel
 * opened without acquisition. */
typedef u32 hQvl;

#define QVL_HANDLE_CLASS 0xDA000000u
#define QVL_HANDLE_CLASS_OTHER 0xAA000000u

/* ------------------------------------------------------------------------ */
/* Status codes                                                              */
/* ------------------------------------------------------------------------ */
typedef u32 eStat;

/* The status names and values, from the one list of statuses,
 * qvl_status.def beside this header (which also gives each status's text). */
enum {
#define QVL_STATUS_CODE(name, value, text) name = value,
#define QVL_STATUS_CODE_NO_TEXT(name, value) name = value,
#include "qvl_status.def"
#undef QVL_STATUS_CODE
#undef QVL_STATUS_CODE_NO_TEXT
};

/* ------------------------------------------------------------------------ */
/* Callbacks                                                                 */
/* ------------------------------------------------------------------------ */

/* Error handler: (function name, status, message). */
typedef void (*tQvlErrHandler)(const char* functionName, eStat code, const char* message);

/* Event callback: (handle word, event mask, context set with QVL_EVENT_CONTEXT). */
typedef void (*tQvlEventCallback)(hQvl handle, u32 events, void* context);

/* ------------------------------------------------------------------------ */
/* Event bits                                                                */
/* ------------------------------------------------------------------------ */
#define QVL_INTRPT_TEST 0x00000001u
#define QVL_INTRPT_BUFFER_READY 0x00000002u
#define QVL_INTRPT_FIFO_OVERFLOW 0x00000004u
#define QVL_INTRPT_FRAME_LOST 0x00000008u
#define QVL_INTRPT_START_OF_FRAME 0x00000020u
#define QVL_INTRPT_END_OF_FRAME 0x00000040u
#define QVL_INTRPT_START_OF_LINE 0x00000080u
#define QVL_INTRPT_END_OF_LINE 0x00000100u
#define QVL_INTRPT_START_OF_ACQ_TRIGGER 0x00000200u
#define QVL_INTRPT_END_OF_ACQ_TRIGGER 0x00000400u
#define QVL_INTRPT_TIMEOUT 0x00000800u
#define QVL_INTRPT_GLOBAL_ENABLE 0x80000000u

/* ------------------------------------------------------------------------ */
/* Buffer entries                                                            */
/* ------------------------------------------------------------------------ */
typedef struct {
    void* pAddress; /* first pixel */
    void* pContext;
} tQvlBufferEntry;

/* Argument of QVL_USER_LOCK and QVL_USER_UNLOCK: a caller region locked once
 * for DMA, inside which capture buffers may then lie. */
typedef struct {
    void* pAddress;
    uint64_t qwLength; /* bytes */
} tQvlUserBuffer;

/* ------------------------------------------------------------------------ */
/* Pixel formats                                                             */
/* ------------------------------------------------------------------------ */
typedef u32 etQvlDstFormat;

#define QVL_DST_FORMAT_MONO8 0xC0022601u
#define QVL_DST_FORMAT_MONO16 0xC0022602u
#define QVL_DST_FORMAT_MONO32 0xC0022603u
#define QVL_DST_FORMAT_RGB15 0xC0022605u
#define QVL_DST_FORMAT_RGB16 0xC0022606u
#define QVL_DST_FORMAT_XBGR32 0xC0022607u
#define QVL_DST_FORMAT_BGRX32 0xC0022608u
#define QVL_DST_FORMAT_RGB48 0xC0022609u
#define QVL_DST_FORMAT_BGR15 0xC002260Au
#define QVL_DST_FORMAT_BGR16 0xC002260Bu
#define QVL_DST_FORMAT_XRGB32 0xC002260Cu
#define QVL_DST_FORMAT_RGBX32 0xC002260Du
#define QVL_DST_FORMAT_BGR48 0xC002260Eu
#define QVL_DST_FORMAT_RGB32 0xC002260Fu
#define QVL_DST_FORMAT_BGR32 0xC0022610u
#define QVL_DST_FORMAT_RGB24 0xC0022611u
#define QVL_DST_FORMAT_BGR24 0xC0022612u
#define QVL_DST_FORMAT_MONO10 0xC0022613u
#define QVL_DST_FORMAT_MONO12 0xC0022614u
#define QVL_DST_FORMAT_MONO14 0xC0022615u
#define QVL_DST_FORMAT_BAYER8 0xC0022616u
#define QVL_DST_FORMAT_BAYER10 0xC0022617u
#define QVL_DST_FORMAT_BAYER12 0xC0022618u
#define QVL_DST_FORMAT_BAYER14 0xC0022619u
#define QVL_DST_FORMAT_BAYER16 0xC002261Au
#define QVL_DST_FORMAT_MONO12X2 0xC002261Bu
#define QVL_DST_FORMAT_RGB36 0xC002261Cu
#define QVL_DST_FORMAT_BGR36 0xC002261Du
#define QVL_DST_FORMAT_YUV422 0xC002261Eu
#define QVL_DST_FORMAT_MONO12B 0xC002261Fu
#define QVL_DST_FORMAT_RGB8_PLANAR 0xC0022620u

/* ------------------------------------------------------------------------ */
/* Parameters (eParam), their values and the option bits of a set           */
/* ------------------------------------------------------------------------ */
typedef u32 eParam;

/* Option bits in the low byte of an identifier on a set. */
#define QVL_PARAM_APPLY 0x01u /* write the pending settings to the board now */
#define QVL_PARAM_FORCE 0x02u /* treat the setting as changed */

/* Identifiers, in the order of the library's parameter-name table; a few
 * identifiers carry two names. */
#define QVL_ACQ_BUFFER_START 0xC0029A00u
#define QVL_ACQ_CONTINUOUS 0xC0020100u
#define QVL_ACQ_NUM_IMAGES 0xC0020200u
#define QVL_ACQ_SKIP 0xC0020300u
#define QVL_ACQTRIG_SRC 0xC0020400u
#define QVL_ACQTRIG_TYPE 0xC0020500u
#define QVL_ACQ_TYPE 0xC0020600u
#define QVL_ACQ_XSUB 0xC0020700u
#define QVL_ACQ_YSUB 0xC0020800u
#define QVL_ACQ_HSCALE 0xC002A000u
#define QVL_CAM_ACTIVE_XLENGTH 0xC0020A00u
#define QVL_CAM_ACTIVE_YLENGTH 0xC0020B00u
#define QVL_CAM_ACTIVE_XOFFSET 0xC0020C00u
#define QVL_CAM_ACTIVE_YOFFSET 0xC0020D00u
#define QVL_CAM_CLOCK_POLARITY 0xC0020E00u
#define QVL_CAM_CLOCK_MAX 0xC0029700u
#define QVL_CAM_FORMAT 0xC0020F00u
#define QVL_CAM_NUM_TAPS 0xC0021000u
#define QVL_CAM_SRC_DEPTH 0xC0021100u
#define QVL_CAM_SRC_COL 0xC0021200u
#define QVL_CAM_HTAP_DIR 0xC0021300u
#define QVL_CAM_HTAP_TYPE 0xC0021400u
#define QVL_CAM_HTAP_NUM 0xC0021500u
#define QVL_CAM_VTAP_DIR 0xC0021600u
#define QVL_CAM_VTAP_TYPE 0xC0021700u
#define QVL_CAM_VTAP_NUM 0xC0021800u
#define QVL_CAM_TYPE 0xC0021900u
#define QVL_CAM_XBINNING 0xC0021A00u
#define QVL_CAM_YBINNING 0xC0021B00u
#define QVL_COMMS_DATA 0xC0021C00u
#define QVL_COMMS_FLOW 0xC0021D00u
#define QVL_COMMS_INCOMING 0xC0021E00u
#define QVL_COMMS_OUTGOING 0xC0021F00u
#define QVL_COMMS_PARITY 0xC0022000u
#define QVL_COMMS_PORT_NAME 0xC0029C00u
#define QVL_COMMS_SPEED 0xC0022100u
#define QVL_COMMS_STANDARD 0xC0022200u
#define QVL_COMMS_STOP 0xC0022300u
#define QVL_DATASRC 0xC0022400u
#define QVL_DATASTREAM_VALID 0xC0022500u
#define QVL_CAPTURE_FORMAT 0xC0022600u
#define QVL_DST_FORMAT 0xC0022600u
#define QVL_USER_FORMAT 0xC0029E00u
#define QVL_DST_PTR_TYPE 0xC0022700u
#define QVL_DST_PTRS_PHYS 0xC0029400u
#define QVL_DST_PTRS_VIRT 0xC0022800u
#define QVL_DUMMY_PARAM 0xC0022900u
#define QVL_ERROR_FIRST_ERRNUM 0xC0022A00u
#define QVL_ERROR_FIRST_ERRSTRING 0xC0022B00u
#define QVL_ERROR_HANDLER 0xC0022C00u
#define QVL_ERROR_LAST_ERRNUM 0xC0022D00u
#define QVL_ERROR_LAST_ERRSTRING 0xC0022E00u
#define QVL_EVENTCOUNT 0xC0022F00u
#define QVL_EVENTCOUNT_AT_GATE 0xC0029800u
#define QVL_NUM_BOARDS 0xC0023D00u
#define QVL_IO_CCIO_A 0xC0023E00u
#define QVL_IO_CCIO_B 0xC0024000u
#define QVL_IO_CCIO_A_OUT 0xC0023F00u
#define QVL_IO_CCIO_B_OUT 0xC0024100u
#define QVL_IO_OPTO_SET 0xC0024400u
#define QVL_IO_OPTO_CLR 0xC0024500u
#define QVL_IO_OPTO 0xC0024600u
#define QVL_IO_TTL_A 0xC0024700u
#define QVL_IO_TTL_A_OUT 0xC0024800u
#define QVL_IO_TTL_B 0xC0024900u
#define QVL_IO_TTL_B_OUT 0xC0024A00u
#define QVL_TIMEOUT_CAPTURE 0xC0024B00u
#define QVL_TIMEOUT_DMA 0xC0024C00u
#define QVL_TIMEOUT_TRIGGER 0xC0024D00u
#define QVL_INTRPT_SET 0xC0024E00u
#define QVL_INTRPT_CLR 0xC0024F00u
#define QVL_MERGE_INTRPT_SET 0xC002A200u
#define QVL_MERGE_INTRPT_CLR 0xC002A300u
#define QVL_REV_HW 0xC0025000u
#define QVL_REV_HW_MAJOR 0xC0025100u
#define QVL_REV_HW_MINOR 0xC0025200u
#define QVL_REV_SW 0xC0025300u
#define QVL_REV_SW_MAJOR 0xC0025400u
#define QVL_REV_SW_MINOR 0xC0025500u
#define QVL_REV_SW_SUBMINOR 0xC0025600u
#define QVL_ROI_DST_XOFFSET 0xC0025700u
#define QVL_ROI_DST_YOFFSET 0xC0025800u
#define QVL_ROI_SRC_XOFFSET 0xC0025900u
#define QVL_ROI_SRC_YOFFSET 0xC0025A00u
#define QVL_ROI_XLENGTH 0xC0025B00u
#define QVL_ROI_YLENGTH 0xC0025C00u
#define QVL_BUF_DST_XLENGTH 0xC0025D00u
#define QVL_BUF_DST_YLENGTH 0xC0025E00u
#define QVL_STATUS 0xC0025F00u
#define QVL_BOARD_PROPERTIES 0xC0026600u
#define QVL_ROI_XLENGTH_SCALED 0xC0026700u
#define QVL_ROI_YLENGTH_SCALED 0xC0026800u
#define QVL_BUF_SET 0xC0026900u
#define QVL_BUF_SET_COLOUR 0xC0026A00u
#define QVL_LUT_COUNT 0xC0026B00u
#define QVL_LUT_INFO 0xC0026C00u
#define QVL_REV_HW_SUBMINOR 0xC0026D00u
#define QVL_LUT_CORRECT 0xC0026E00u
#define QVL_LINETRIG_SRC 0xC0026F00u
#define QVL_LINETRIG_TIMER_CTRL 0xC0027000u
#define QVL_LINETRIG_TIMER_PERIOD 0xC0027100u
#define QVL_EXPTRIG_SRC 0xC0027200u
#define QVL_EXP_CTRLIO_1 0xC0027300u
#define QVL_EXP_CTRLIO_2 0xC0027500u
#define QVL_IO_TIMER_1_PERIOD 0xC0027400u
#define QVL_IO_TIMER_2_PERIOD 0xC0027600u
#define QVL_EXP_LINESTART 0xC0027700u
#define QVL_ACQTRIG_DELAY_TYPE 0xC0027800u
#define QVL_ACQTRIG_DELAY 0xC0027900u
#define QVL_EVENTCOUNT_SRC 0xC0027A00u
#define QVL_EVENTGATE_SRC 0xC0027B00u
#define QVL_CAM_HTAP_ORDER 0xC0027C00u
#define QVL_CAM_VTAP_ORDER 0xC0027D00u
#define QVL_EVENT_CONTEXT 0xC0027E00u
#define QVL_CAM_DATA_VALID 0xC0027F00u
#define QVL_BUFFER_READY_COUNT 0xC0028000u
#define QVL_BUFFER_READY_COUNTER 0xC0028100u
#define QVL_LUT_SHIFT 0xC0028200u
#define QVL_IO_CCIO 0xC0028300u
#define QVL_IO_CCOUT 0xC0028300u
#define QVL_IO_CCIO_OUT 0xC0028400u
#define QVL_IO_TTL 0xC0028500u
#define QVL_IO_TTL_OUT 0xC0028600u
#define QVL_IO_OPTO_A 0xC0028700u
#define QVL_IO_OPTO_B 0xC0028800u
#define QVL_IO_TIMER_A1_PERIOD 0xC0028900u
#define QVL_IO_TIMER_A2_PERIOD 0xC0028A00u
#define QVL_IO_TIMER_B1_PERIOD 0xC0028B00u
#define QVL_IO_TIMER_B2_PERIOD 0xC0028C00u
#define QVL_IO_OPTO_OUT 0xC0028D00u
#define QVL_IO_OPTO_A_OUT 0xC0028E00u
#define QVL_IO_OPTO_B_OUT 0xC0028F00u
#define QVL_ACQTRIG_ALIGN 0xC0029000u
#define QVL_DST_ENDIAN 0xC0029100u
#define QVL_ACQ_CHAIN 0xC0029200u
#define QVL_ACQ_BLOCKING 0xC0029300u
#define QVL_DATARATE_TEST 0xC0029600u
#define QVL_CHAN_SYNC_MODE 0xC0029900u
#define QVL_LUT_BYPASS 0xC0029B00u
#define QVL_CVB_PARAM 0xC0029D00u
#define QVL_ACQ_AUTO_RESTART 0xC0029F00u
#define QVL_CLSER_INDEX 0xC002A400u
#define QVL_FIFO_BUFFER_COUNT 0xC002A500u
#define QVL_DST_PTRS 0xC0022800u
#define QVL_IO_LVDS_A 0xC0023E00u
#define QVL_IO_LVDS_B 0xC0024000u
#define QVL_IO_LVDS_A_OUT 0xC0023F00u
#define QVL_IO_LVDS_B_OUT 0xC0024100u
#define QVL_EXP_CTRLIO_1_DELAY 0xC0027400u
#define QVL_EXP_CTRLIO_2_DELAY 0xC0027600u
#define QVL_EXP_SRC 0xC0027200u
#define QVL_EVENTCOUNT_TYPE 0xC0027A00u
#define QVL_EVENTGATE_TYPE 0xC0027B00u
#define QVL_EVENT_COUNT 0xC0022F00u
#define QVL_CAM_SRC_BANDS 0xC0021200u

/* Identifiers served without a row in the name table. */
#define QVL_BOARD_BUS_INFO 0xC0029500u
#define QVL_MERGE_MASTER 0xC002A100u
#define QVL_BOARD_FIRMWARE_UPDATE 0xC002A600u
#define QVL_REV_FW_BUILTIN 0xC002A700u
#define QVL_PCIE_LINK_INFO 0xC002A800u
/* The CoaXPress build's statuses (read only) and modes. */
#define QVL_CXP_LINK_STATUS 0xC0090100u
#define QVL_CXP_BITRATE_STATUS 0xC0090200u
#define QVL_CXP_DISCOVERY_STATUS 0xC0090400u
#define QVL_CXP_BITRATE_MODE 0xC0091000u
#define QVL_CXP_POCXP_MODE 0xC0091100u
#define QVL_CXP_DISCOVERY_MODE 0xC0091200u

/* On/off values. */
#define QVL_ENABLE 1u
#define QVL_DISABLE 2u

/* Enumerated values are the identifier plus a small number; the named ones: */
#define QVL_CAM_CLOCK_MAX_DEFAULT 0xC0029701u
#define QVL_CAM_HTAP_LINEAR 0xC0021401u
#define QVL_CAM_HTAP_ALTERNATE 0xC0021403u
#define QVL_CAM_HTAP_CONVERGE 0xC0021303u
#define QVL_CAM_HTAP_DIVERGE 0xC0021304u
#define QVL_CAM_VTAP_TOP 0xC0021601u
#define QVL_CAM_VTAP_BOTTOM 0xC0021602u
#define QVL_CAM_VTAP_LINEAR 0xC0021701u
#define QVL_CAM_VTAP_ALTERNATE 0xC0021703u
#define QVL_DST_PTR_INTERNAL 0xC0022701u
#define QVL_DST_PTR_USER_VIRT 0xC0022702u
#define QVL_DST_PTR_USER_PHYS 0xC0022703u

/* I/O-line value words: the line mode in bits 27..24, a mask of lines below. */
#define QVL_IO_MODE_MASK 0x0F000000u

/* Open parameters of the core library and their values. */
#define QVL_CONFIG_FILE 0xC0070100u
#define QVL_BOARD_TYPE 0xC0070200u
#define QVL_BOARD_NUMBER 0xC0070300u
#define QVL_BOARD_NUMBER_1 0xC0010001u /* boards 1..7: 0xC0010001..0xC0010007 */
#define QVL_CHANNEL 0xC0070400u
#define QVL_BOARD_MODE 0xC0070500u

#define QVL_BOARD_TYPE_ANY 0xC0014000u /* any board of either family */
/* Board-type words of one model (QVL_BOARD_TYPE). Second family: */
#define QVL_BOARD_TYPE_KST_OAK_2PE8 0xC0015009u    /* Camera Link */
#define QVL_BOARD_TYPE_KST_PINE_2PE8 0xC001500Bu   /* Camera Link */
#define QVL_BOARD_TYPE_KST_TEAK_2PE8 0xC001500Au   /* CoaXPress */
#define QVL_BOARD_TYPE_KST_ROWAN_2PE8 0xC001500Cu  /* CoaXPress */
#define QVL_BOARD_TYPE_KST_SPRUCE_2PE8 0xC001500Du /* CoaXPress */
/* First family: */
#define QVL_BOARD_TYPE_ALDER_PCI32 0xC0014800u
#define QVL_BOARD_TYPE_ALDER_PE1 0xC0014808u
#define QVL_BOARD_TYPE_HAZEL_PE1 0xC0015008u
#define QVL_BOARD_TYPE_BIRCH_PCI32 0xC0015000u
#define QVL_BOARD_TYPE_CEDAR_PCI32 0xC0015800u
#define QVL_BOARD_TYPE_CEDAR_PCI64 0xC0016000u
#define QVL_BOARD_TYPE_CEDAR_PCI64U 0xC0016800u
#define QVL_BOARD_TYPE_CEDAR_PE1 0xC0015808u
#define QVL_BOARD_TYPE_CEDAR_PE4 0xC001D808u
#define QVL_BOARD_TYPE_FIR_PE1 0xC0016808u
#define QVL_BOARD_TYPE_GINKGO_PE1 0xC0016008u
#define QVL_BOARD_TYPE_FIR_PE4 0xC001E808u
#define QVL_BOARD_TYPE_GINKGO_PE4 0xC001E008u
#define QVL_BOARD_TYPE_DOGWOOD_PCI32 0xC0014008u
#define QVL_BOARD_TYPE_DOGWOOD_PCI64 0xC0017000u
#define QVL_BOARD_TYPE_DOGWOOD_PCI64U 0xC0017800u
#define QVL_BOARD_TYPE_DOGWOOD_PE1 0xC0017808u
#define QVL_BOARD_TYPE_DOGWOOD_PE4 0xC001F008u
#define QVL_BOARD_TYPE_ELDER_PE4 0xC001D008u
#define QVL_CHANNEL_A 0xC0010010u
#define QVL_CHANNEL_B 0xC0010020u
#define QVL_MODE_NORMAL 0xC0010000u
#define QVL_MODE_ACQ_ONLY 0xC0010200u
#define QVL_MODE_COMMS_ONLY 0xC0010080u

/* ------------------------------------------------------------------------ */
/* Acquisition commands (eAcq), self tests (eTest), serial and control ports */
/* ------------------------------------------------------------------------ */
typedef u32 eAcq;
typedef u32 eTest;
typedef u32 eSource;
typedef u32 eDest;

#define QVL_START 0xC0030100u
#define QVL_WAIT_FOR_EVENT 0xC0030200u
#define QVL_CHECK_AND_RETURN 0xC0030300u
#define QVL_STOP 0xC0030400u
#define QVL_ABORT 0xC0030500u
#define QVL_BUFFER_GET 0xC0030600u
#define QVL_BUFFER_RELEASE 0xC0030700u
#define QVL_DMA_RELOAD 0xC0030800u
#define QVL_REGISTER_CALLBACK 0xC0030900u
#define QVL_RESTART 0xC0030A00u
#define QVL_EXPOSE 0xC0030B00u
#define QVL_UNLOCK 0xC0030C00u
#define QVL_AUTO_WHITE_BALANCE 0xC0030D00u
#define QVL_ABORT_AND_RESTART 0xC0030E00u
#define QVL_BUFFER_GET_MERGED 0xC0030F00u
#define QVL_USER_LOCK 0xC0031000u
#define QVL_USER_UNLOCK 0xC0031100u

/* Self-test selectors. */
#define QVL_TEST_PCI_WALK 0xC0050100u
#define QVL_TEST_PCI_VIO 0xC0050200u
#define QVL_TEST_PCI_WIDTH 0xC0050300u
#define QVL_TEST_PCI_CLOCK 0xC0050400u
#define QVL_TEST_FLASH 0xC0050600u
#define QVL_TEST_ZBT 0xC0050700u
#define QVL_TEST_TTL_WALK 0xC0050800u
#define QVL_TEST_DATA_PATH 0xC0050A00u
#define QVL_TEST_LVDS_WALK 0xC0050B00u
#define QVL_TEST_OPTO_WALK 0xC0050C00u
#define QVL_TEST_CHAIN_JUMP 0xC0050E00u
#define QVL_TEST_PCI_GET 0xC0050F00u

/* Query codes of the board COM-port query. */
#define QVL_COM_PORT_COUNT 0xC0060000u
#define QVL_COM_PORT_BY_INDEX 0xC0060001u
#define QVL_COM_PORT_BY_NUMBER 0xC0060002u

/* Serial and control ports (eSource / eDest). */
#define QVL_CTRL_PORT_COMMS 0xC0080000u
#define QVL_CTRL_PORT_BOARD 0xC0080001u
#define QVL_CTRL_PORT_CAMERA 0xC0080002u

/* ------------------------------------------------------------------------ */
/* Core acquisition library calls                                            */
/* ------------------------------------------------------------------------ */

/* Every call returns 0 or a status, and reports its failures through the
 * error handler given to QVL_Create (or QVL_CameraConfigLoad) before it
 * returns. Handles are the core library's own: non-zero, the lowest number
 * not held by a live camera. */

/* Save flags of QVL_CameraConfigSave: 0xC0040000 with one bit per group. */
#define QVL_CONFIG_SAVE_CAMERA 0xC0040001u      /* camera type, geometry, taps */
#define QVL_CONFIG_SAVE_ACQUISITION 0xC0040002u /* acquisition, region, format */
#define QVL_CONFIG_SAVE_TRIGGERS 0xC0040004u    /* triggers and timers */
#define QVL_CONFIG_SAVE_ALL 0xC0040007u

/* Camera life cycle: create, set the open parameters, open; close, destroy. */
QVL_EXPORT eStat QVL_Create(hQvl* handle, tQvlErrHandler handler);
QVL_EXPORT eStat QVL_Open(hQvl handle);
QVL_EXPORT eStat QVL_Close(hQvl* handle);
QVL_EXPORT eStat QVL_Destroy(hQvl* handle);

/* value points to a u32, except QVL_CONFIG_FILE (pointer to the path
 * pointer), QVL_EVENT_CONTEXT (the context itself) and the board library's
 * pointer parameters. */
QVL_EXPORT eStat QVL_ParameterSet(hQvl handle, eParam param, void* value);
QVL_EXPORT eStat QVL_ParameterGet(hQvl handle, eParam param, void* value);

/* QVL_START, QVL_RESTART and QVL_REGISTER_CALLBACK take a tQvlEventCallback,
 * called on the board library's event thread with the camera's handle and
 * its QVL_EVENT_CONTEXT value; QVL_ABORT may be called from inside it. */
QVL_EXPORT eStat QVL_Acquire(hQvl handle, eAcq command, void* argument);
QVL_EXPORT eStat QVL_StreamRead(hQvl handle, eAcq command, void* argument);

QVL_EXPORT eStat QVL_CommsTransmit(hQvl handle, u8* buffer, u32* length, u32 timeoutMs);
QVL_EXPORT eStat QVL_CommsReceive(hQvl handle, u8* buffer, u32* length, u32 timeoutMs);
QVL_EXPORT eStat QVL_ControlRead(hQvl handle, eSource port, u32* address, u8* data, u32* count, u32 timeoutMs);
QVL_EXPORT eStat QVL_ControlWrite(hQvl handle, eDest port, u32* address, u8* data, u32* count, u32 timeoutMs);
QVL_EXPORT eStat QVL_ControlReset(hQvl handle, eSource port, u32* address, u32 timeoutMs);
QVL_EXPORT eStat QVL_Test(hQvl handle, eTest test, void* argument);

/* Memory for handle 0 (or a closed camera) comes from the core library, for
 * an open camera from its board library; free with the same handle. */
QVL_EXPORT eStat QVL_MemoryAlloc(hQvl handle, void** block, u32 size, u32 reserved1, u32 reserved2);
/* A board library exports a function of this name with a type of its own
 * (qvd.h); its definition includes none of the public headers. */
QVL_EXPORT eStat QVL_MemoryFreeAndNull(hQvl handle, void** block);

/* Appends the code's text to the terminated text in a 256-byte buffer. */
QVL_EXPORT eStat QVL_ErrCodeDecode(char* text, eStat code);
/* The default error handler: a message box titled
 * "ERROR REPORTED by QVL Default Error Handler". */
QVL_EXPORT void QVL_ErrHandlerDefault(const char* functionName, eStat code, const char* message);

/* Creates a camera and opens it with the configuration file; the board
 * selection is a board word's fields (board type, number in bits 2..0,
 * channel bits 0x30, mode bits 0x80 and 0x200), 0 for any board. */
QVL_EXPORT eStat QVL_CameraConfigLoad(hQvl* handle, const char* file, u32 boardSelection, tQvlErrHandler handler);
QVL_EXPORT eStat QVL_CameraConfigSave(hQvl handle, const char* file, u32 flags);
/* Closes and destroys a camera. */
QVL_EXPORT eStat QVL_CameraRelease(hQvl* handle);

#endif /* QVL_H */
