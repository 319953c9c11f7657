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

enum {
    QVL_OK = 0,
    QVL_ERR_BAD_CAMERA_HANDLE = 1,
    QVL_ERR_BAD_PARAMETER = 2,
    QVL_ERR_BAD_PARAMETER_VALUE = 3,
    QVL_ERR_READ_ONLY_PARAMETER = 4,
    QVL_ERR_OPEN_FAILED = 5,
    QVL_ERR_INCOMPATIBLE = 6,
    QVL_ERR_HANDSHAKE = 7,
    QVL_ERR_INTERNAL = 8,
    QVL_ERR_OVERFLOW = 9,
    QVL_ERR_NOT_IMPLEMENTED = 10,
    QVL_ERR_HARDWARE_PROBLEM = 11,
    QVL_ERR_NOT_SUPPORTED = 12,
    QVL_ERR_OUT_OF_RANGE = 13,
    QVL_ERR_MALLOC_FAILED = 14,
    QVL_ERR_SYSTEM_CALL_FAILED = 15,
    QVL_ERR_FILE_OPEN_FAILED = 16,
    QVL_ERR_FILE_CLOSE_FAILED = 17,
    QVL_ERR_FILE_INVALID = 18,
    QVL_ERR_BAD_MEMBER = 19,
    QVL_ERR_HARDWARE_NOT_CONFIGURED = 20,
    QVL_ERR_INVALID_FLASH_PROPERTIES = 21,
    QVL_ERR_ACQUISITION_IN_PROGRESS = 22,
    QVL_ERR_INVALID_POINTER = 23,
    QVL_ERR_LIBRARY_INCOMPATIBLE = 24,
    QVL_ERR_DISPLAY_CREATE_FAILED = 26,
    QVL_ERR_DISPLAY_DESTROY_FAILED = 27,
    QVL_ERR_DIRECTDRAW_INIT_FAILED = 28,
    QVL_ERR_DISPLAY_BUFFER_CREATE_FAILED = 29,
    QVL_ERR_DISPLAY_BUFFER_DESTROY_FAILED = 30,
    QVL_ERR_DIRECTDRAW_OPERATION_FAILED = 31,
    QVL_ERR_REGISTRY_PARSING = 32,
    QVL_ERR_TIMEOUT = 0x8000,
    QVL_ERR_FLASH_RECONFIGURATION = 0x8001,
    QVL_ERR_ZBT_RECONFIGURATION = 0x8002,
    QVL_ERR_NOT_QVL_COM_PORT = 0x8003,
    QVL_ERR_NO_QVL_BOARDS = 0x8004,
    QVL_ERR_CONTROL_ACK = 0x8005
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

#define QVL_PARAM_APPLY 0x01u
#define QVL_PARAM_FORCE 0x02u

/* ------------------------------------------------------------------------ */
/* Acquisition commands (eAcq), self tests (eTest), serial sources          */
/* ------------------------------------------------------------------------ */
typedef u32 eAcq;
typedef u32 eTest;

/* ------------------------------------------------------------------------ */
/* Core acquisition library calls                                            */
/* ------------------------------------------------------------------------ */

#endif /* QVL_H */
