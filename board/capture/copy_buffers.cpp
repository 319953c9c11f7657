// Copy mode: copy buffers, the record states it adds and the copy-or-drop
// of a completed frame.
//
// States in copy mode (dwPostState): 1 created, 2 filled, 3 handed out,
// 4 handed back after a hand-out, 5 handed back with a frame never handed
// out, 6 stale (handed out again with no new frame since). A completion is
// copied into a record in state 1, 4 or 5; the client holds a record in
// state 3 or 6 and has not yet seen the frame of one in state 2, so their
// completions are dropped.
#include "copy_buffers.h"

#include <cstring>

#include "buffer_memory.h"
#include "base/family_hooks.h"
#include "base/param_store.h"
#include "common/qvk.h"

namespace {

constexpr const char* kInit = "QVK_BufferInit";

bool Copyable(u32 state)
{
    return state == QVK_POST_CREATED || state == QVK_POST_RELEASED || state == QVK_POST_SKIPPED;
}

// Where sub-buffer s of a record is copied to: the library's image buffer,
// or the caller's entry; null when there is none.
void* Destination(const QvkBuffInfo* b, u32 s)
{
    const CdaBuffer* image = b->psImage[s];
    if (image == nullptr) return nullptr;
    if (image->fNotOwned == 0) return reinterpret_cast<void*>(static_cast<uintptr_t>(image->qwAddress));
    const tQvlBufferEntry* entry = b->psUserEntry[s];
    return entry != nullptr ? entry->pAddress : nullptr;
}

const void* Source(const QvkBuffInfo* b, u32 s)
{
    const CdaBuffer* copy = b->psCopy[s];
    return copy != nullptr ? reinterpret_cast<const void*>(static_cast<uintptr_t>(copy->qwAddress)) : nullptr;
}

// Every sub-buffer has a copy buffer and somewhere to go.
bool CanCopy(const QvkBuffInfo* b)
{
    if (b->dwSubBuffers == 0 || b->dwSubBuffers > QVK_MAX_SUB_BUFFERS) return false;
    for (u32 s = 0; s < b->dwSubBuffers; ++s)
        if (Source(b, s) == nullptr || Destination(b, s) == nullptr) return false;
    return true;
}

void CopyFrame(u32 hCda, QvkBuffInfo* b)
{
    for (u32 s = 0; s < b->dwSubBuffers; ++s) {
        CdaBuffer* copy = b->psCopy[s];
        CDA_MemoryFlush(hCda, copy, CDA_LOCK_IMAGE); // the engine's writes, for the processor
        std::memcpy(Destination(b, s), Source(b, s), copy->dwLength);
    }
}

} // namespace

bool QVK_CopyBuffersBuilt() { return QVD_BuildFamilyHooks()->copyBuffers; }

u32 QVK_CopyModeFor(u32 blocking)
{
    return QVK_CopyBuffersBuilt() && blocking == QVL_ENABLE ? QVL_ENABLE : QVL_DISABLE;
}

bool QVK_CopyModeChanged(const QvdChan* channel)
{
    const QvkBuffInfo* first = channel->psQvkBufferFirst;
    return first != nullptr && first->fOwnDescriptors == 1 &&
           first->dwCopyMode != QVK_CopyModeFor(channel->sSettings.adwLog[L_ACQ_BLOCKING]);
}

eStat QVK_CopyCreate(u32 hCda, QvkBuffInfo* b, ErrInfo* info)
{
    if (!QVK_CopyBuffersBuilt() || b->fOwnDescriptors == 0) return QVL_OK;
    for (u32 s = 0; s < b->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s)
        if (QVK_AllocZeroed(hCda, &b->psCopy[s]) != 0)
            return QVD_Fail("QVK_BufferCreate", QVL_ERR_MALLOC_FAILED,
                            "Failed to Allocate memory for CPY Buffer within QVK_Buffer", info);
    return QVL_OK;
}

eStat QVK_CopyInit(u32 hCda, QvkBuffInfo* b, u32 s, ErrInfo* info)
{
    if (b->fPhysical != 0)
        return QVD_Fail(kInit, QVL_ERR_BAD_PARAMETER_VALUE,
                        "Physical destination buffers (QVL_DST_PTRS_PHYS) cannot be captured in copy mode: set "
                        "QVL_ACQ_BLOCKING to QVL_DISABLE",
                        info);
    CdaBuffer* copy = b->psCopy[s];
    if (copy == nullptr) return QVD_Fail(kInit, QVL_ERR_INTERNAL, "NULL CPY Buffer Pointer", info);
    const u32 length = b->psImage[s]->dwLength;
    if (copy->qwAddress != 0 && copy->dwLength == length) return QVL_OK;
    if (copy->qwAddress != 0)
        return QVD_Fail(kInit, QVL_ERR_INTERNAL, "CPY buffer is not the size of its DMA buffer", info);
    copy->fNotOwned = 0;
    if (QVK_AllocZeroed(hCda, &b->pCopyAlloc[s], length + QVK_IMAGE_ALIGN) != 0)
        return QVD_Fail(kInit, QVL_ERR_MALLOC_FAILED, "Failed to allocate CPY buffer", info);
    copy->qwAddress = QVK_AlignUp(reinterpret_cast<uintptr_t>(b->pCopyAlloc[s]), QVK_IMAGE_ALIGN);
    copy->dwLength = length;
    return QVL_OK;
}

void QVK_CopyFreeBuffers(u32 hCda, QvkBuffInfo* b)
{
    for (u32 s = 0; s < b->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
        if (b->pCopyAlloc[s] == nullptr) continue;
        // A failed unlock has freed the memory already.
        if (b->psCopy[s]->qwAddress != 0)
            QVK_FreeBlock(hCda, &b->pCopyAlloc[s]);
        else
            b->pCopyAlloc[s] = nullptr;
        b->psCopy[s]->qwAddress = 0;
    }
}

void QVK_CopyRewind(QvkBuffInfo* b, u32 s)
{
    CdaBuffer* copy = b->psCopy[s];
    if (copy != nullptr && copy->fNotOwned == 0 && copy->qwAddress != 0)
        copy->qwAddress = reinterpret_cast<uintptr_t>(b->pCopyAlloc[s]);
}

void QVK_CopyDestroy(u32 hCda, QvkBuffInfo* b, u32 s)
{
    QVK_CdaBufferFree(hCda, b->psCopy[s], nullptr);
    b->pCopyAlloc[s] = nullptr;
    QVK_FreeBlock(hCda, &b->psCopy[s]);
}

void QVK_CopyRelease(QvkBuffInfo* b)
{
    if (!QVK_InCopyMode(b)) return;
    switch (b->dwPostState) {
    case QVK_POST_DONE:
    case QVK_POST_STALE:
        b->dwPostState = QVK_POST_RELEASED; // its frame was handed out
        break;
    case QVK_POST_FILLED:
        b->dwPostState = QVK_POST_SKIPPED; // its frame was not
        break;
    default:
        break; // no frame it did not hand out already (or none at all)
    }
}

bool QVK_CopyHandOut(QvkBuffInfo* b)
{
    switch (b->dwPostState) {
    case QVK_POST_FILLED:
    case QVK_POST_SKIPPED:
        return true;
    case QVK_POST_CREATED:
    case QVK_POST_RELEASED:
        b->dwPostState = QVK_POST_STALE;
        return false;
    default:
        return false; // held already (handed out, or stale)
    }
}

void QVK_CopyRestart(QvkBuffInfo* first)
{
    for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext)
        if (QVK_InCopyMode(b)) b->dwPostState = QVK_POST_CREATED;
}

QvkCopyOutcome QVK_CopyCompletion(QvdChan* channel, QvkBuffInfo* done)
{
    QVK_MutexAssertHeld(channel->psBuffMutex);
    if (!QVK_InCopyMode(done)) return QvkCopyOutcome::Filled;
    // A slave's records lie over its master's buffers: the master's
    // completion copies them.
    const QvkBuffInfo* next = channel->psQvkBufferNext;
    if (next == nullptr || next->psImage[0] == nullptr || done->fOwnDescriptors != 1) return QvkCopyOutcome::Skipped;
    if (!Copyable(done->dwPostState)) return QvkCopyOutcome::Held;
    if (!CanCopy(done)) return QvkCopyOutcome::Skipped;
    CopyFrame(channel->psQvdBoard->dwDevice, done);
    return QvkCopyOutcome::Filled;
}
