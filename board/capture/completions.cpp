// Completions of the engine's buffers (see completions.h).
#include "completions.h"
#include "base/lock_asserts.h"

#include <atomic>

#include "capture_buffers.h"
#include "base/board_registers.h"
#include "copy_buffers.h"

namespace {

bool HasBoardCounts() { return QVD_RegOffset(CD_BUFFERS_DONE) != QVD_NO_REG; }

// A read that failed on the bus answers all ones: taken as no count (a
// count that really stands there is read again at the next event).
constexpr u32 kFailedRead = 0xFFFFFFFFu;

bool ReadCount(QvdChan* channel, QvdChanDirect reg, u32* value)
{
    return QVD_DRV_RegReadNoFlushUi32(channel, QVD_RegAddress(channel, reg), value) == QVL_OK && *value != kFailedRead;
}

u32 RingLength(const QvkBuffInfo* first)
{
    u32 n = 0;
    for (const QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) ++n;
    return n;
}

// Counts wrap: a difference is read as signed.
i32 Ahead(u32 count, u32 from) { return static_cast<i32>(count - from); }

bool HandedOut(const QvkBuffInfo* b) { return b->dwPostState == QVK_POST_DONE || b->dwPostState == QVK_POST_STALE; }

} // namespace

void QVD_CompletionsStart(QvdChan* channel)
{
    QVD_AssertRingLockHeld(channel);
    u32 done = 0;
    const bool known = HasBoardCounts() && ReadCount(channel, CD_BUFFERS_DONE, &done);
    channel->dwBuffersHandled = done;
    channel->dwRingLength = RingLength(channel->psQvkBufferFirst);
    std::atomic_ref<u32>(channel->fBoardCounts).store(known ? 1 : 0);
}

QvdCompletions QVD_CompletionsDue(QvdChan* channel)
{
    QVD_AssertRingLockHeld(channel);
    if (channel->fBoardCounts == 0) {
        return {1, false, 0, false};
    }
    u32 done = 0;
    u32 begun = 0;
    // Counts that cannot be read hand nothing on: the next event reads them again.
    if (!ReadCount(channel, CD_BUFFERS_DONE, &done) || !ReadCount(channel, CD_BUFFERS_BEGUN, &begun)) {
        return {0, true, 0, true};
    }
    const i32 due = Ahead(done, channel->dwBuffersHandled);
    return {due > 0 ? static_cast<u32>(due) : 0u, true, begun, false};
}

// The next completion's frame is frame handled + 1; the engine writes its
// buffer again with frame handled + 1 + ring length.
bool QVD_CompletionIntact(const QvdChan* channel, const QvdCompletions& c)
{
    return !c.counted || Ahead(c.begun, channel->dwBuffersHandled) <= static_cast<i32>(channel->dwRingLength);
}

bool QVD_CompletionStillIntact(QvdChan* channel, QvdCompletions* c)
{
    if (!c->counted) {
        return true;
    }
    if (!ReadCount(channel, CD_BUFFERS_BEGUN, &c->begun)) {
        return false;
    }
    return QVD_CompletionIntact(channel, *c);
}

void QVD_CompletionHandled(QvdChan* channel) { ++channel->dwBuffersHandled; }

void QVD_CompletionLost(QvdChan* channel, QvkBuffInfo* record)
{
    if (QVK_InCopyMode(record) && !QVK_CopyFree(record)) {
        return;
    }
    if (channel->psQvkBufferNext == record && !HandedOut(record)) {
        channel->psQvkBufferNext = QVK_BufferRingNext(channel->psQvkBufferFirst, record);
        return;
    }
    record->dwPostState = QVK_POST_LOST;
}

QvkBuffInfo* QVD_ReadPointerFrom(QvdChan* channel, QvkBuffInfo* b)
{
    for (u32 n = 0; b != channel->psQvkBufferFill && b->dwPostState == QVK_POST_LOST && n < channel->dwRingLength;
         ++n) {
        b->dwPostState = QVK_InCopyMode(b) ? QVK_POST_RELEASED : QVK_POST_CREATED;
        b = QVK_BufferRingNext(channel->psQvkBufferFirst, b);
    }
    return b;
}
