/*
 * qvb.h - the buffer library: image buffers behind handles, each described
 * by numbered parameters. The panel, the application library and the display
 * library create buffers through it; the image conversion library reads their
 * parameters.
 *
 * Every call returns an eStat (0 success). Failures are also reported through
 * the error handler given to QVB_BufferCreate; a failure that concerns no
 * known buffer (a null or unknown handle) is written to stderr.
 *
 * The library is thread-safe: every call may be made from any thread.
 */
#ifndef QVB_H
#define QVB_H

#include "qvl.h"

/* A buffer handle. Non-zero while the buffer lives, never reused; the value is
 * opaque (it is not a pointer the caller may dereference). Pointer-sized, so
 * that it fits the context of a tQvlBufferEntry. */
typedef struct tQvbBufferTag* hQvbBuf;

/* Buffer types. */
typedef u32 etQvbType;
#define QVB_TYPE_VIDEO_CAPTURE 0u   /* video memory captured into by the board */
#define QVB_TYPE_VIDEO_SOFTWARE 1u  /* video memory filled by software */
#define QVB_TYPE_SYSTEM_CAPTURE 2u  /* system memory captured into by the board */
#define QVB_TYPE_SYSTEM_SOFTWARE 3u /* system memory filled by software */

/* Buffer parameters. Unless noted, a set takes a pointer to a u32 and a get
 * writes a u32. */
typedef u32 etQvbParam;
#define QVB_BUF_WIDTH 1u            /* pixels per line */
#define QVB_BUF_HEIGHT 2u           /* lines */
#define QVB_BUF_ADDRESS 3u          /* set: the address itself; get: writes a void* */
#define QVB_BUF_STRIDE 4u           /* bytes between line starts */
#define QVB_BUF_FORMAT 7u           /* an etQvlDstFormat value (0xC0022601..0xC0022620) */
#define QVB_BUF_BAYER_METHOD 9u     /* QVB_BAYER_DUPLICATE, _AVERAGE, _MEDIAN */
#define QVB_BUF_BAYER_COLOUR 10u    /* colour pattern at the first pixel */
#define QVB_BUF_READY 11u           /* read only: non-zero after QVB_BufferInit */
#define QVB_BUF_OWNER 12u           /* read only: the owner given at creation (void*) */
#define QVB_BUF_KIND 13u            /* read only: the etQvbType */
#define QVB_BUF_SURFACE 14u         /* read only: the DirectDraw surface (void*) */
#define QVB_BUF_DD_PIXEL_FORMAT 16u /* set: pointer to the 32-byte DirectDraw pixel-format record; get: copies it */
#define QVB_BUF_DIRECTDRAW 17u      /* set: pointer to the DirectDraw object pointer; get: writes the object pointer */

#define QVB_DD_PIXEL_FORMAT_SIZE 32u

#define QVB_BAYER_DUPLICATE 0x109u
#define QVB_BAYER_AVERAGE 0x209u
#define QVB_BAYER_MEDIAN 0x309u

#define QVB_BAYER_RGGB 0x10Au
#define QVB_BAYER_GRBG 0x20Au
#define QVB_BAYER_GBRG 0x30Au
#define QVB_BAYER_BGGR 0x40Au

/* Creates a buffer of the given type (0..3). The owner is kept as
 * QVB_BUF_OWNER; the camera handle is kept for the caller's reference. The
 * handler (or null) receives this buffer's failure reports.
 * Returns 0, 23 for a null out pointer, 3 for an unknown type, 14 when memory
 * runs out. */
QVL_EXPORT eStat QVB_BufferCreate(hQvbBuf* phBuffer, etQvbType type, void* owner, hQvl camera,
                                  tQvlErrHandler errHandler);

/* Sets one parameter. Setting a geometry parameter (width, height, address,
 * stride, format, DirectDraw record or object) of a ready buffer makes it not
 * ready until the next QVB_BufferInit.
 * Returns 0, 23 for an unknown handle or a null value pointer, 2 for an
 * unknown parameter, 4 for a read-only parameter. */
QVL_EXPORT eStat QVB_BufferParameterSet(hQvbBuf hBuffer, etQvbParam id, void* value);

/* Gives the buffer memory for the parameters set:
 * - the caller's memory when QVB_BUF_ADDRESS was set (a stride left at 0
 *   becomes one packed line, width x bits per pixel / 8 rounded up);
 * - memory of its own otherwise, zeroed and page-aligned; a stride left at 0
 *   becomes one line rounded up to a multiple of 8 bytes, as a display
 *   buffer's line is aligned;
 * - a DirectDraw object set: an off-screen surface of that object, the
 *   buffer's width and height and the QVB_BUF_DD_PIXEL_FORMAT record, in
 *   video memory for the video types and system memory for the others; its
 *   memory stays where it is until the buffer is destroyed or made again, and
 *   QVB_BUF_SURFACE gives the surface (one reference, the buffer's). A
 *   surface the object refuses gives 12.
 * Afterwards QVB_BUF_READY is 1 and QVB_BUF_ADDRESS and QVB_BUF_STRIDE give
 * the first pixel and the line stride. A stride set explicitly is kept.
 * Returns 0, 23 for an unknown handle, 3 when the stride cannot be derived
 * (format unknown) or, for memory of its own, is smaller than one line, 14
 * when memory runs out. */
QVL_EXPORT eStat QVB_BufferInit(hQvbBuf hBuffer);

/* Writes the value of one parameter: a pointer for address, owner, surface
 * and DirectDraw object, the 32-byte record for the DirectDraw pixel format,
 * else a u32. Returns 0, 23 for an unknown handle or a null out pointer, 2 for
 * an unknown parameter (nothing written). */
QVL_EXPORT eStat QVB_BufferParameterGet(hQvbBuf hBuffer, etQvbParam id, void* out);

/* Frees the buffer and any memory the library allocated for it, and sets the
 * handle to null. Returns 0, or 23 for a null pointer or an unknown handle. */
QVL_EXPORT eStat QVB_BufferDestroy(hQvbBuf* phBuffer);

#endif /* QVB_H */
