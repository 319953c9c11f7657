/*
 * qvi.h - the image conversion library: pixel-format conversion between
 * buffers of the buffer library, Bayer demosaicing, field-to-frame and file
 * writing.
 *
 * Every entry runs on the caller's thread, keeps no state between calls,
 * takes no lock and allocates nothing; concurrent calls on distinct
 * destination buffers do not interact. Failures are returned as a status,
 * never reported otherwise:
 *   0  QVL_OK
 *   3  QVL_ERR_BAD_PARAMETER_VALUE   Bayer method or colour without a kernel
 *   5  QVL_ERR_OPEN_FAILED           a file cannot be created
 *   8  QVL_ERR_INTERNAL              a buffer not ready, a format of 0, a null
 *                                    address, a failed parameter read, or a
 *                                    geometry that does not fit
 *   10 QVL_ERR_NOT_IMPLEMENTED       no such conversion, method or file type
 *   12 QVL_ERR_NOT_SUPPORTED         a format the TIFF writer does not write
 *   15 QVL_ERR_SYSTEM_CALL_FAILED    a short or failed file write
 *   17 QVL_ERR_FILE_CLOSE_FAILED     closing a file failed
 */
#ifndef QVI_H
#define QVI_H

#include <stdio.h>

#include "qvb.h"
#include "qvl.h"

/* Converts the source buffer's W x H pixels into the destination buffer in the
 * destination's format. The pair is chosen by (source format number << 8) |
 * destination format number (the low bytes of QVB_BUF_FORMAT). The destination
 * must have at least H lines and a stride of at least one converted line. A
 * Bayer source is demosaiced by its QVB_BUF_BAYER_METHOD and
 * QVB_BUF_BAYER_COLOUR (the colour of its first pixel) and must be at least
 * 2 x 2; the kernel's status is returned. */
QVL_EXPORT eStat QVI_Convert(hQvbBuf source, hQvbBuf destination);

/* Builds a frame of 2 x H lines from a field of H lines. method: 0 line
 * doubling, 1 line averaging, 2 weighted interpolation, 3 median; other: 10.
 * parity 0 puts the field on the frame's odd lines, any other value on the
 * even lines. The frame's lines are laid one field stride apart and the frame
 * must hold 2 x H x field stride bytes. */
QVL_EXPORT eStat QVI_FieldToFrame(hQvbBuf field, hQvbBuf frame, i32 method, i32 parity);

/* Writes a buffer to a file. type 2: raw, height x stride bytes; type 3: TIFF
 * (QVI_TiffWrite); other: 10. */
#define QVI_FILE_RAW 2
#define QVI_FILE_TIFF 3
QVL_EXPORT eStat QVI_FileWrite(hQvbBuf buffer, const char* path, i32 type);

/* The field-to-frame workers behind QVI_FieldToFrame. */
QVL_EXPORT eStat QVI_FieldToFrameDouble(hQvbBuf field, hQvbBuf frame, i32 parity);
QVL_EXPORT eStat QVI_FieldToFrameAverage(hQvbBuf field, hQvbBuf frame, i32 parity);
QVL_EXPORT eStat QVI_FieldToFrameInterpolate(hQvbBuf field, hQvbBuf frame, i32 parity);
QVL_EXPORT eStat QVI_FieldToFrameMedian(hQvbBuf field, hQvbBuf frame, i32 parity);

/* Writes an uncompressed big-endian TIFF file of a MONO8, MONO16, RGB24 or
 * BGR24 buffer (other formats: 12, the file then holds the 8-byte header). */
QVL_EXPORT eStat QVI_TiffWrite(hQvbBuf buffer, const char* path);

/* Big-endian writes of one value, byte by byte; return the last byte written,
 * or EOF when any write failed. */
QVL_EXPORT int QVI_PutU32BE(FILE* stream, u32 value);
QVL_EXPORT int QVI_PutU16BE(FILE* stream, u16 value);

/* Bayer demosaicing kernels, one per source depth class, destination,
 * method and colour pattern:
 *   QVI_Bayer8To<dst>_<method><pattern>(source, destination)      8-bit mosaics
 *   QVI_BayerNTo<dst>_<method><pattern>(source, destination, depth) 10..16-bit
 * with depth 10, 12, 14 or 16 (8 is refused with 8). Each kernel checks its
 * buffers (ready, addresses, a mosaic of at least 2 x 2, a destination of at
 * least H lines of one converted line) and writes W x H pixels; a 32-bit
 * destination keeps each pixel's fourth byte. */
#define QVI_BAYER_KERNELS_OF(X, depthClass, dst, method)                                                               \
    X(depthClass, dst, method, RGGB)                                                                                   \
    X(depthClass, dst, method, GRBG)                                                                                   \
    X(depthClass, dst, method, GBRG)                                                                                   \
    X(depthClass, dst, method, BGGR)

/* Every kernel, as (depth class, destination, method, pattern). */
#define QVI_BAYER_KERNELS(X)                                                                                           \
    QVI_BAYER_KERNELS_OF(X, 8, RGB16, Dup)                                                                             \
    QVI_BAYER_KERNELS_OF(X, 8, RGB16, Avg)                                                                             \
    QVI_BAYER_KERNELS_OF(X, 8, RGB16, Median)                                                                          \
    X(8, BGR16, Dup, RGGB)                                                                                             \
    QVI_BAYER_KERNELS_OF(X, 8, RGB24, Dup)                                                                             \
    QVI_BAYER_KERNELS_OF(X, 8, RGB24, Avg)                                                                             \
    QVI_BAYER_KERNELS_OF(X, 8, RGB24, Median)                                                                          \
    QVI_BAYER_KERNELS_OF(X, 8, BGRX32, Dup)                                                                            \
    QVI_BAYER_KERNELS_OF(X, 8, BGRX32, Avg)                                                                            \
    QVI_BAYER_KERNELS_OF(X, 8, BGRX32, Median)                                                                         \
    QVI_BAYER_KERNELS_OF(X, 8, RGBX32, Dup)                                                                            \
    QVI_BAYER_KERNELS_OF(X, N, RGB16, Dup)                                                                             \
    QVI_BAYER_KERNELS_OF(X, N, RGB16, Avg)                                                                             \
    QVI_BAYER_KERNELS_OF(X, N, RGB16, Median)                                                                          \
    QVI_BAYER_KERNELS_OF(X, N, RGB24, Dup)                                                                             \
    QVI_BAYER_KERNELS_OF(X, N, RGB24, Avg)                                                                             \
    QVI_BAYER_KERNELS_OF(X, N, RGB24, Median)                                                                          \
    QVI_BAYER_KERNELS_OF(X, N, BGRX32, Dup)                                                                            \
    QVI_BAYER_KERNELS_OF(X, N, BGRX32, Avg)                                                                            \
    QVI_BAYER_KERNELS_OF(X, N, BGRX32, Median)                                                                         \
    QVI_BAYER_KERNELS_OF(X, N, RGBX32, Dup)

#define QVI_BAYER_ARGS_8 hQvbBuf source, hQvbBuf destination
#define QVI_BAYER_ARGS_N hQvbBuf source, hQvbBuf destination, u32 depth
#define QVI_DECLARE_BAYER_KERNEL(depthClass, dst, method, pattern)                                                     \
    QVL_EXPORT eStat QVI_Bayer##depthClass##To##dst##_##method##pattern(QVI_BAYER_ARGS_##depthClass);
QVI_BAYER_KERNELS(QVI_DECLARE_BAYER_KERNEL)

#endif /* QVI_H */
