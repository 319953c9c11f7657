/*
 * qva.h - the application library: the core acquisition library's calls
 * under the QVA_ prefix, with one service added: captured buffers delivered
 * in a pixel format of the application's choice.
 *
 * The application chooses its format by setting QVL_USER_FORMAT
 * (QVL_USER_FORMAT + 0x01 .. + 0x1F, the format numbers of etQvlDstFormat)
 * through QVA_ParameterSet. Until it does, or while the user format names the
 * same format number as the capture format QVL_DST_FORMAT, every call goes
 * straight to the core library. Otherwise:
 *   - QVA_ParameterSet(QVL_DST_PTRS_VIRT, list) builds a capture buffer of
 *     the library's own for each of the application's buffers and gives the
 *     board those; the application's buffers receive the converted frames;
 *   - QVL_BUFFER_GET through QVA_Acquire or QVA_StreamRead converts the
 *     delivered capture buffer into the matching application buffer and
 *     answers with the application's own address and context;
 *     QVL_BUFFER_RELEASE gives the capture buffer back as usual.
 * The list must be set again after the user format or the geometry changed.
 * QVA_ParameterGet(QVL_CVB_PARAM) answers geometry questions about the image
 * as the application receives it: the selector goes in the word, the answer
 * comes back in it.
 *
 * Every call may be made from any thread; QVA_Acquire and QVA_StreamRead may
 * be called from the event callback.
 *
 * Statuses are the core library's (qvl.h); the library's own failures:
 *   1  a handle above 14 that is not a camera handle
 *   2  a user or capture format outside the tables, an unknown QVL_CVB_PARAM
 *      selector
 *   3  a destination list of 32767 entries or more; a geometry, sub-sampling
 *      or camera colour the capture buffers cannot be built for
 *   5  no free camera slot (reported to the handler given at creation)
 *   8  handle 0, a camera not made through this library, a delivered buffer
 *      that is not one of the library's capture buffers
 *   9  a QVL_CVB_PARAM answer that does not fit 32 bits
 *   23 a null pointer where a list, entry or word is needed
 */
#ifndef QVA_H
#define QVA_H

#include "qvl.h"

/* Selectors of QVL_CVB_PARAM. */
#define QVA_CVB_XLENGTH 0xC0029D01u        /* QVL_ROI_XLENGTH_SCALED */
#define QVA_CVB_YLENGTH 0xC0029D02u        /* QVL_ROI_YLENGTH_SCALED */
#define QVA_CVB_PLANES 0xC0029D03u         /* 1 or 3 */
#define QVA_CVB_COMPONENT_BITS 0xC0029D04u /* bits per colour component */
#define QVA_CVB_PIXEL_BYTES 0xC0029D05u    /* bytes per pixel */
#define QVA_CVB_PIXEL_BYTES_2 0xC0029D06u  /* bytes per pixel (the same) */
#define QVA_CVB_LINE_PITCH 0xC0029D07u     /* bytes per line as received */
#define QVA_CVB_PLANE_KIND 0xC0029D08u     /* 0 grey, 1 colour of 8 bits or less, 2 deeper colour */
#define QVA_CVB_IMAGE_SIZE 0xC0029D09u     /* bytes per image as received */

/* Version shown by the default error handler. */
#define QVA_VERSION_TEXT "6.64"

QVL_EXPORT eStat QVA_Create(hQvl* handle, tQvlErrHandler handler);
QVL_EXPORT eStat QVA_CameraConfigLoad(hQvl* handle, const char* file, u32 boardSelection, tQvlErrHandler handler);
QVL_EXPORT eStat QVA_Destroy(hQvl* handle);
QVL_EXPORT eStat QVA_CameraRelease(hQvl* handle);

QVL_EXPORT eStat QVA_ParameterSet(hQvl handle, eParam param, void* value);
QVL_EXPORT eStat QVA_ParameterGet(hQvl handle, eParam param, void* value);
QVL_EXPORT eStat QVA_Acquire(hQvl handle, eAcq command, void* argument);
QVL_EXPORT eStat QVA_StreamRead(hQvl handle, eAcq command, void* argument);

QVL_EXPORT eStat QVA_Open(hQvl handle);
QVL_EXPORT eStat QVA_Close(hQvl* handle);
QVL_EXPORT eStat QVA_CameraConfigSave(hQvl handle, const char* file, u32 flags);
QVL_EXPORT eStat QVA_CommsTransmit(hQvl handle, u8* buffer, u32* length, u32 timeoutMs);
QVL_EXPORT eStat QVA_CommsReceive(hQvl handle, u8* buffer, u32* length, u32 timeoutMs);
QVL_EXPORT eStat QVA_ControlRead(hQvl handle, eSource port, u32* address, u8* data, u32* count, u32 timeoutMs);
QVL_EXPORT eStat QVA_ControlWrite(hQvl handle, eDest port, u32* address, u8* data, u32* count, u32 timeoutMs);
QVL_EXPORT eStat QVA_ControlReset(hQvl handle, eSource port, u32* address, u32 timeoutMs);
QVL_EXPORT eStat QVA_MemoryAlloc(hQvl handle, void** block, u32 size, u32 reserved1, u32 reserved2);
/* Frees with QVL_MemoryFreeAndNull when block and *block are non-null; else 0. */
QVL_EXPORT eStat QVA_MemoryFreeAndNull(hQvl handle, void** block);

/* Appends the code's text to the terminated text in a 256-byte buffer. */
QVL_EXPORT void QVA_ErrCodeDecode(char* text, eStat code);
/* The default error handler: a message box titled
 * "ERROR REPORTED by QVA Default Error Handler". */
QVL_EXPORT void QVA_ErrHandlerDefault(const char* functionName, eStat code, const char* message);

#endif /* QVA_H */
