// The operations of the operation table. Each returns an eStat.
#pragma once

#include "qvd.h"

eStat QVD_Acquire(hQvl handle, eAcq command, void* argument);
eStat QVD_CameraRelease(hQvl* handle);
eStat QVD_CommsReceive(hQvl handle, u8* buffer, u32* count, u32 timeoutMs);
eStat QVD_CommsTransmit(hQvl handle, u8* buffer, u32* count, u32 timeoutMs);
eStat QVD_MutexAcquire(hQvl handle, QvkMutexInfo* mutex, u32 timeoutMs);
eStat QVD_MutexCreate(hQvl handle, QvkMutexInfo** mutex, const char* name);
eStat QVD_MutexDestroy(hQvl handle, QvkMutexInfo** mutex);
eStat QVD_MutexRelease(hQvl handle, QvkMutexInfo* mutex);
eStat QVD_Open(hQvl* handle, QvdBoardWord boardWord, ErrInfo** errInfo, tQvlErrHandler handler);
eStat QVD_ParameterGet(hQvl handle, eParam param, void* value);
eStat QVD_ParameterSet(hQvl handle, eParam param, void* value);
eStat QVD_SemaphoreCreate(hQvl handle, QvkSemInfo** semaphore, u32 initial, u32 maximum);
eStat QVD_SemaphoreDestroy(hQvl handle, QvkSemInfo** semaphore);
eStat QVD_SemaphoreSignal(hQvl handle, QvkSemInfo* semaphore, u32 count);
eStat QVD_SemaphoreWaitWithTimeout(hQvl handle, QvkSemInfo* semaphore, u32 timeoutMs);
eStat QVD_Test(hQvl handle, eTest test, u32* result);

eStat QVD_MemoryAlloc(hQvl handle, void** out, u32 size, u32 reserved1, u32 reserved2);
eStat QVD_MemoryFree(hQvl handle, void** pointer);

// Declared with the module that defines it: QVD_ErrCodeDecode (status.h).

// The implementations of the exports QVL_MemoryFreeAndNull and
// QVL_ComParameterGet (table slots too). They live in a namespace of their
// own because the core library's calls of the same names (other signatures)
// share the public header.
namespace qvd {
void QVL_MemoryFreeAndNull(u32 handle, void** pointer);
eStat QVL_ComParameterGet(u32 index, u32 code, u32* result);
// The two exports of that namespace, inside the call guard.
eStat QVL_ComParameterGetExport(u32 index, u32 code, u32* result);
void QVL_MemoryFreeAndNullExport(u32 handle, void** pointer);
} // namespace qvd

// The library's operation table.
const QvdOperationTable* QVD_OperationTable();
