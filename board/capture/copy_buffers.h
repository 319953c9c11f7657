// Copy mode of the CoaXPress build. The DMA engine writes each image
// sub-buffer's twin, its copy buffer ("CPY"), and the event handling copies
// a completed frame into the capture buffers only while the client does not
// hold them; a completion it cannot copy is dropped, and the ring still
// moves on with the engine.
//
// A ring's copy mode is fixed when the ring is built (dwCopyMode of every
// record, from the channel's QVL_ACQ_BLOCKING in a build with copy
// buffers); every routine afterwards goes by the record's mode.
#pragma once

#include "capture_buffers.h"
#include "base/qvd_records.h"

// Whether this build captures through copy buffers.
bool QVK_CopyBuffersBuilt();
// The mode a ring built now gets from the channel's QVL_ACQ_BLOCKING:
// QVL_ENABLE (copy mode) or QVL_DISABLE.
u32 QVK_CopyModeFor(u32 blocking);
// The channel's ring was built in another mode than the channel now asks.
bool QVK_CopyModeChanged(const QvdChan* channel);

inline bool QVK_InCopyMode(const QvkBuffInfo* b) { return b->dwCopyMode == QVL_ENABLE; }
// What the DMA engine writes for sub-buffer s: its copy buffer in copy
// mode, else the image buffer itself.
inline CdaBuffer* QVK_DmaTarget(const QvkBuffInfo* b, u32 s)
{
    return QVK_InCopyMode(b) ? b->psCopy[s] : b->psImage[s];
}

// Allocates the copy descriptors of a record with descriptors of its own
// (in a build with copy buffers; nothing otherwise).
eStat QVK_CopyCreate(u32 hCda, QvkBuffInfo* b, ErrInfo* info);
// Copy mode: gives sub-buffer s its copy buffer, of the image buffer's
// length (the image buffer is set up already). Physical caller buffers are
// refused: there is nothing to copy into.
eStat QVK_CopyInit(u32 hCda, QvkBuffInfo* b, u32 s, ErrInfo* info);
// Frees the copy buffers the library allocated for the record (their
// descriptors stay); called with them unlocked.
void QVK_CopyFreeBuffers(u32 hCda, QvkBuffInfo* b);
// Sets the address of sub-buffer s's copy buffer back to the start of its
// allocation, before an unlock that frees it when it fails.
void QVK_CopyRewind(QvkBuffInfo* b, u32 s);
// Frees sub-buffer s's copy buffer (after QVK_CopyRewind and its unlock)
// and its descriptor.
void QVK_CopyDestroy(u32 hCda, QvkBuffInfo* b, u32 s);

// The client hands the record back (QVL_BUFFER_RELEASE).
void QVK_CopyRelease(QvkBuffInfo* b);
// The client is handed the record (QVL_BUFFER_GET and _MERGED): true when
// it holds a frame not handed out before, to be post-processed and marked
// handed out; a record without one becomes stale.
bool QVK_CopyHandOut(QvkBuffInfo* b);

// An acquisition starts (or restarts) the ring from its start record: in
// copy mode every record is free for the next frame, as the read pointer
// starts over (frames kept from before would otherwise hold their records
// and no frame would be delivered).
void QVK_CopyRestart(QvkBuffInfo* first);

// What became of the completion of the record at the fill pointer.
enum class QvkCopyOutcome {
    Filled,  // the record holds the frame (copied into the capture buffers in copy mode)
    Held,    // dropped: the client holds the record, or has not yet taken its last frame
    Skipped, // dropped: nothing to copy to (no read pointer, no destination, a slave's record)
};
// The completion of the record at the fill pointer: outside copy mode the
// record is filled; in copy mode the frame is copied into the capture
// buffers or the completion dropped. Called under the ring lock, with the
// buffers valid.
QvkCopyOutcome QVK_CopyCompletion(QvdChan* channel, QvkBuffInfo* done);
