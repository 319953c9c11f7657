// Locked register access: the register-access lock around each call of the
// device-access layer; a failure of the layer is reported with 15.
#include "qvd_drv_reg.h"

#include "cda/cda.h"
#include "qvk.h"

namespace {

// The timeout passed to QVK_MutexAcquire for the register-access lock.
constexpr u32 kCdaLockMs = 1000;
// Once this many writes in a row have succeeded on one board slot, the write that reaches the
// count also flushes the device cache.
constexpr u32 kFlushEvery = 340;

// Cached writes since the last flush, per board slot.
u32 g_adwCachedWrites[QVD_BOARD_SLOTS];

// The counter is indexed by board number modulo the slot count, so both channels of a board share
// one counter.
u32& CachedWrites(QvdChan* chan) { return g_adwCachedWrites[chan->psQvdBoard->dwBoardNumber % QVD_BOARD_SLOTS]; }

// Takes the board's CDA mutex only when it exists, and returns the acquire status without making
// the call if that fails. It releases the mutex before reporting, so the error report runs outside
// the lock, and any nonzero result of the layer becomes QVL_ERR_SYSTEM_CALL_FAILED.
template <typename Call>
eStat Locked(QvdChan* chan, const char* function, const char* message, Call call)
{
    QvdBoard* board = chan->psQvdBoard;
    if (board->psCdaMutex != nullptr) {
        eStat status = QVK_MutexAcquire(board->psCdaMutex, kCdaLockMs, chan->psErrInfo);
        if (status != QVL_OK) {
            return status;
        }
    }
    u32 result = call(board->dwDevice);
    if (board->psCdaMutex != nullptr) {
        QVK_MutexRelease(board->psCdaMutex, chan->psErrInfo);
    }
    if (result != 0) {
        QVL_ErrReport(function, QVL_ERR_SYSTEM_CALL_FAILED, message, chan->psErrInfo);
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
    return QVL_OK;
}

} // namespace

eStat QVD_DRV_RegWriteUi32(QvdChan* chan, u32 offset, u32 value)
{
    eStat status = Locked(chan, "QVD_DRV_RegWriteUi32", "CDA_RegWrite : failed to write ui32",
                          [&](u32 device) { return CDA_RegWrite(device, CDA_OP_UI32 | CDA_OP_CACHED, offset, value); });
    // The count grows only on a successful write; when it reaches the limit, the flush's status is
    // returned in place of the write's.
    if (status == QVL_OK && ++CachedWrites(chan) >= kFlushEvery) {
        return QVD_DRV_RegFlush(chan);
    }
    return status;
}

eStat QVD_DRV_RegReadUi32(QvdChan* chan, u32 offset, u32* value)
{
    // The count restarts on a plain read, even one that fails; the NoFlush read leaves the count
    // as it is.
    CachedWrites(chan) = 0;
    return Locked(chan, "QVD_DRV_RegReadUi32", "CDA_RegRead : failed to read ui32",
                  [&](u32 device) { return CDA_RegRead(device, CDA_OP_UI32, offset, value); });
}

eStat QVD_DRV_RegReadNoFlushUi32(QvdChan* chan, u32 offset, u32* value)
{
    return Locked(chan, "QVD_DRV_RegReadNoFlushUi32", "CDA_RegReadNoFlush : failed to read ui32",
                  [&](u32 device) { return CDA_RegRead(device, CDA_OP_UI32 | CDA_OP_NO_FLUSH, offset, value); });
}

eStat QVD_DRV_RegFlush(QvdChan* chan)
{
    // The count restarts before the flush is tried, so a failed flush still clears it.
    CachedWrites(chan) = 0;
    return Locked(chan, "QVD_DRV_RegFlush", "CDA_RegFlush : failed to flush CDA cache",
                  [&](u32 device) { return CDA_RegFlush(device); });
}
