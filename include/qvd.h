/*
 * qvd.h - the board library's side of the core acquisition library's
 * interface: the exports, the operation table of both board families, the
 * open argument of the first family (board word) and of the second family
 * (open selector).
 *
 * The core library loads a board library, resolves QVD_Entry and drives the
 * board through the table it hands out. The records behind the table's
 * pointers (error-info, mutex and semaphore records) belong to the board
 * library and are opaque here.
 */
#ifndef QVD_H
#define QVD_H

#include "qvl.h"
#include "qvl_width.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ErrInfo ErrInfo;
typedef struct QvkMutexInfo QvkMutexInfo;
typedef struct QvkSemInfo QvkSemInfo;

/* ------------------------------------------------------------------------ */
/* Board word: the open argument of first-family builds                     */
/* ------------------------------------------------------------------------ */
typedef u32 QvdBoardWord;

#define QVD_BOARD_WORD_CLASS 0xC0010000u /* bits 31..16 */
#define QVD_BOARD_WORD_CLASS_MASK 0xFFFF0000u
#define QVD_BOARD_WORD_NUMBER_MASK 0x00000007u /* board 1..7, 0 = any */
#define QVD_BOARD_WORD_CHANNEL_MASK 0x00000030u
#define QVD_BOARD_WORD_CHANNEL_A 0x00000010u
#define QVD_BOARD_WORD_CHANNEL_B 0x00000020u
#define QVD_BOARD_WORD_NO_TAP_REORDER 0x00000040u /* channel 0 may not reorder taps */
#define QVD_BOARD_WORD_COMMS_ONLY 0x00000080u     /* serial access only */
#define QVD_BOARD_WORD_FORCE_REWRITE 0x00000100u  /* rewrite the firmware in flash */
#define QVD_BOARD_WORD_ACQ_ONLY 0x00000200u       /* acquisition only */
#define QVD_BOARD_WORD_LOAD_IF_DIFFERENT 0x00000400u
/* Board type: bits 15..14 = 01 or 11 (mask below equal to one of the two
 * prefixes), bits 13..11 and 3 select the model. */
#define QVD_BOARD_WORD_TYPE_PREFIX_MASK 0xC001C000u
#define QVD_BOARD_WORD_TYPE_PREFIX_01 0xC0014000u
#define QVD_BOARD_WORD_TYPE_PREFIX_11 0xC001C000u
#define QVD_BOARD_WORD_TYPE_MASK 0x0000F808u

/* ------------------------------------------------------------------------ */
/* Open selector: the open argument of second-family builds                 */
/* ------------------------------------------------------------------------ */
/* A record of the core library; the board library reads the four words at
 * byte offsets 32..44 and nothing before them. */
typedef struct QvdOpenSelector {
    u32 adwCoreReserved[8];
    u32 dwBoardType;   /* QVL_BOARD_TYPE value */
    u32 dwBoardNumber; /* QVL_BOARD_NUMBER value, 0xC0010001..0xC0010007 */
    u32 dwChannel;     /* QVL_CHANNEL value; 0 or 0xC0010000 = automatic */
    u32 dwMode;        /* QVL_BOARD_MODE value */
} QvdOpenSelector;

/* ------------------------------------------------------------------------ */
/* Operation table                                                           */
/* ------------------------------------------------------------------------ */

/* The twenty operations both families share, in table order (alphabetical
 * by name). OpenArg is the open argument of the family. */
#define QVD_OPERATION_SLOTS(OpenArg)                                                                                   \
    eStat (*pfnAcquire)(hQvl handle, eAcq command, void* argument);                                                    \
    eStat (*pfnCameraRelease)(hQvl * handle);                                                                          \
    eStat (*pfnComParameterGet)(u32 index, u32 code, u32 * result);                                                    \
    eStat (*pfnCommsReceive)(hQvl handle, u8 * buffer, u32 * count, u32 timeoutMs);                                    \
    eStat (*pfnCommsTransmit)(hQvl handle, u8 * buffer, u32 * count, u32 timeoutMs);                                   \
    eStat (*pfnErrCodeDecode)(char* text, eStat code);                                                                 \
    eStat (*pfnMemoryAlloc)(hQvl handle, void** out, u32 size, u32 reserved1, u32 reserved2);                          \
    eStat (*pfnMemoryFree)(hQvl handle, void** pointer);                                                               \
    eStat (*pfnMutexAcquire)(hQvl handle, QvkMutexInfo * mutex, u32 timeoutMs);                                        \
    eStat (*pfnMutexCreate)(hQvl handle, QvkMutexInfo * *mutex, const char* name);                                     \
    eStat (*pfnMutexDestroy)(hQvl handle, QvkMutexInfo * *mutex);                                                      \
    eStat (*pfnMutexRelease)(hQvl handle, QvkMutexInfo * mutex);                                                       \
    eStat (*pfnOpen)(hQvl * handle, OpenArg selector, ErrInfo * *errInfo, tQvlErrHandler handler);                     \
    eStat (*pfnParameterGet)(hQvl handle, eParam param, void* value);                                                  \
    eStat (*pfnParameterSet)(hQvl handle, eParam param, void* value);                                                  \
    eStat (*pfnSemaphoreCreate)(hQvl handle, QvkSemInfo * *semaphore, u32 initial, u32 maximum);                       \
    eStat (*pfnSemaphoreDestroy)(hQvl handle, QvkSemInfo * *semaphore);                                                \
    eStat (*pfnSemaphoreSignal)(hQvl handle, QvkSemInfo * semaphore, u32 count);                                       \
    eStat (*pfnSemaphoreWaitWithTimeout)(hQvl handle, QvkSemInfo * semaphore, u32 timeoutMs);                          \
    eStat (*pfnTest)(hQvl handle, eTest test, u32 * result);

/* First family: the size word is (1 + 20) x pointer size (0xA8 in a 64-bit
 * build, 0x54 in a 32-bit build). */
typedef struct QvdOperationTable {
    size_t dwSize;
    QVD_OPERATION_SLOTS(QvdBoardWord)
} QvdOperationTable;

/* Second family: the same twenty operations (open takes a selector) and its
 * three control operations; size word (1 + 23) x pointer size (0xC0 in a
 * 64-bit build, 0x60 in a 32-bit build). */
typedef struct QvdOperationTableFamily2 {
    size_t dwSize;
    QVD_OPERATION_SLOTS(const QvdOpenSelector*)
    eStat (*pfnControlRead)(hQvl handle, eSource source, u32* address, u8* buffer, u32* count, u32 timeoutMs);
    eStat (*pfnControlReset)(hQvl handle, eSource source, u32* address, u32 timeoutMs);
    eStat (*pfnControlWrite)(hQvl handle, eDest dest, u32* address, u8* buffer, u32* count, u32 timeoutMs);
} QvdOperationTableFamily2;

#define QVD_OPERATION_COUNT 20u
#define QVD_OPERATION_COUNT_FAMILY2 23u

/* ------------------------------------------------------------------------ */
/* Exports of a board library                                                */
/* ------------------------------------------------------------------------ */
/* The core library resolves them by name; their types: */
#define QVD_EXPORT_ENTRY "QVD_Entry"
#define QVD_EXPORT_SET_HANDLE "QVD_SetHandle"
#define QVD_EXPORT_COM_PARAMETER_GET "QVL_ComParameterGet"
#define QVD_EXPORT_MEMORY_FREE_AND_NULL "QVL_MemoryFreeAndNull"

/* Stores the address of the library's operation table in *table. */
typedef eStat (*tQvdEntry)(void** table);
/* ORs flag bits into the handle word of the channel. */
typedef eStat (*tQvdSetHandle)(hQvl handle, u32 flags);
/* Board COM-port queries (QVL_COM_PORT_COUNT, _BY_INDEX, _BY_NUMBER). */
typedef eStat (*tQvdComParameterGet)(u32 index, u32 code, u32* result);
/* Frees memory the library handed out and nulls the pointer; handle 0 for
 * memory that belongs to no channel. */
typedef void (*tQvdMemoryFreeAndNull)(u32 handle, void** pointer);

QVL_EXPORT eStat QVD_Entry(void** table);
QVL_EXPORT eStat QVD_SetHandle(hQvl handle, u32 flags);

#ifdef __cplusplus
}

/* Layouts, in both processor widths. */
static_assert(sizeof(QvdOperationTable) == QVL_BY_WIDTH(0xA8, 0x54), "size word and 20 operations");
static_assert(sizeof(QvdOperationTableFamily2) == QVL_BY_WIDTH(0xC0, 0x60), "size word and 23 operations");
static_assert(sizeof(QvdOpenSelector) == 48 && offsetof(QvdOpenSelector, dwBoardType) == 32, "open selector");
static_assert(sizeof(tQvlBufferEntry) == QVL_BY_WIDTH(16, 8) && offsetof(tQvlBufferEntry, pContext) == sizeof(void*),
              "buffer entry: address, context");
#endif

#endif /* QVD_H */
