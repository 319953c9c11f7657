// Capture buffers: the chain of buffer records a channel captures into, the
// memory behind each (library allocations, caller memory given by virtual
// address or by physical scatter-gather list), its locking for DMA, and the
// table of destination pixel formats.
#pragma once

#include "base/buffer_record.h"
#include "cda/cda.h"
#include "common/err_info.h"

eStat QVK_BufferCreate(u32 hCda, QvkBuffInfo** ppsFirst, u32 dwCount, u32 fOwnDescriptors, u32 dwAddressMode,
                       u32 fPacked12, u32 dwSubBuffers, ErrInfo* psErrInfo);
eStat QVK_BufferInit(u32 hCda, QvkBuffInfo* psBuff, ErrInfo* psErrInfo);
// Whether a ring of dwCount library buffers of qwBytes each can be locked:
// not when it is not smaller than the available physical memory (14, before
// any of it is allocated).
eStat QVK_BufferRingFits(u32 dwCount, uint64_t qwBytes, ErrInfo* psErrInfo);
eStat QVK_BufferCheck(u32 hCda, const QvkBuffInfo* psBuff, ErrInfo* psErrInfo);
eStat QVK_BufferSet(u32 hCda, QvkBuffInfo* psBuff, const u8 colour[3], ErrInfo* psErrInfo);
eStat QVK_BufferUnlockAll(u32 hCda, QvkBuffInfo* psFirst, ErrInfo* psErrInfo);
eStat QVK_BufferDestroyAll(u32 hCda, QvkBuffInfo* psFirst, ErrInfo* psErrInfo);
eStat QVK_CdaBufferUnlock(u32 hCda, CdaBuffer* psBuffer, ErrInfo* psErrInfo);
eStat QVK_CdaBufferFree(u32 hCda, CdaBuffer* psBuffer, ErrInfo* psErrInfo);
eStat QVK_DstFormatToBitsPerPixel(u32 dwFormat, u32* pdwBits, ErrInfo* psErrInfo);

// The record after psBuff in ring order: its successor, or the chain's
// first record after the last.
QvkBuffInfo* QVK_BufferRingNext(QvkBuffInfo* psFirst, QvkBuffInfo* psBuff);
// Every sub-buffer of library or caller virtual memory in the chain is
// still locked, so DMA cannot go into pages given back. Physical lists are
// the caller's own; a slave's records use its master's sub-buffers.
bool QVK_BufferRingLocked(const QvkBuffInfo* psFirst);
