/*
 * qvs.h - the display library: paints capture buffers in a window through
 * DirectDraw. A client creates a display for a camera and a window (its own,
 * or one the library makes on a window thread of its own), creates display
 * buffers through it, initialises it, and paints buffers as they complete.
 *
 * Every call returns an eStat (0 success). A call that takes a display gives
 * 8 for a null display and 23 for a record that is not a live display.
 */
#ifndef QVS_H
#define QVS_H

#include "qvb.h"
#include "qvl.h"

typedef struct tQvsDispTag tQvsDisp;

/* Display parameters. */
#define QVS_DISP_WIDTH 1u
#define QVS_DISP_HEIGHT 2u
#define QVS_DISP_PALETTE 5u /* get: pointer-sized */
#define QVS_DISP_WINDOW 6u  /* get: pointer-sized */
#define QVS_DISP_FORMAT 7u
#define QVS_DISP_CURRENT_BUFFER 8u /* set: the value argument is the buffer handle itself */
#define QVS_DISP_PIXEL_FORMAT 9u   /* get: the 32-byte pixel-format record */
#define QVS_DISP_DIRECTDRAW 10u    /* get: pointer-sized */
#define QVS_DISP_CLOSED 11u
#define QVS_DISP_XSCROLL 12u
#define QVS_DISP_YSCROLL 13u
#define QVS_DISP_PRIMARY 14u /* get: pointer-sized */
#define QVS_DISP_BYTES_PER_PIXEL 17u

/* Creates a display for a camera (0: none) in a window (null: the library
 * makes one on a window thread of its own). */
QVL_EXPORT eStat QVS_DisplayCreate(tQvsDisp** display, void* window, hQvl camera, tQvlErrHandler handler);
/* DirectDraw, the display format from the desktop, the geometry from the
 * camera, the buffers as surfaces, the camera's destination, palette, LUTs. */
QVL_EXPORT eStat QVS_DisplayInit(tQvsDisp* display);
/* Tears the display down, waits for its window thread and sets *display to
 * null. */
QVL_EXPORT eStat QVS_DisplayDestroy(tQvsDisp** display);
QVL_EXPORT eStat QVS_DisplayParameterSet(tQvsDisp* display, u32 id, void* value);
QVL_EXPORT eStat QVS_DisplayParameterGet(tQvsDisp* display, u32 id, void* out);
QVL_EXPORT eStat QVS_DisplayPaletteSet(tQvsDisp* display);

/* A buffer-library buffer owned by the display. */
QVL_EXPORT eStat QVS_BufferCreate(hQvbBuf* buffer, tQvsDisp* display, etQvbType type);
QVL_EXPORT eStat QVS_BufferDestroy(hQvbBuf* buffer);
/* Blits the buffer into its display's window at the scroll position. */
QVL_EXPORT eStat QVS_BufferPaint(hQvbBuf buffer);
QVL_EXPORT eStat QVS_BufferParameterSet(hQvbBuf buffer, etQvbParam id, void* value);
QVL_EXPORT eStat QVS_BufferParameterGet(hQvbBuf buffer, etQvbParam id, void* out);

/* The default error handler: a message box. */
QVL_EXPORT void QVS_ErrHandlerDefault(const char* functionName, eStat code, const char* message);

#endif /* QVS_H */
