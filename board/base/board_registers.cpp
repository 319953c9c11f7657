// Locked register wrappers and the opening and closing of a board's device.
#include "board_registers.h"

#include "cda/cda.h"
#include "common/err_info.h"
#include "handle.h"
#include "models.h"
#include "common/qvk.h"

namespace {

// A failure of the device layer, reported with 15.
// Runs access under the board's register lock. A lock failure is returned
// unreported; a failure of the access is reported with message.
template <typename Access> eStat Locked(QvdChan* channel, const char* functionName, const char* message, Access access)
{
    QvdBoard* board = channel->psQvdBoard;
    return QVK_DeviceCallLocked(board->psCdaMutex, QVD_CDA_LOCK_TIMEOUT_MS, functionName, message, channel->psErrInfo,
                                [&] { return access(board); });
}

// A cached write, made under the register lock; the queue is sent once it
// holds the flush threshold, still under the lock so that no other thread's
// write finds it full.
u32 WriteCached(QvdBoard* board, u32 op, u32 offset, u32 value)
{
    QVK_MutexAssertHeld(board->psCdaMutex);
    u32 result = CDA_RegWrite(board->dwDevice, op, offset, value);
    if (result == 0 && ++board->dwCachedWrites >= QVD_FLUSH_THRESHOLD) {
        board->dwCachedWrites = 0;
        result = CDA_RegFlush(board->dwDevice);
    }
    return result;
}

eStat CachedWrite(QvdChan* channel, u32 op, u32 offset, u32 value, const char* message)
{
    return Locked(channel, "CDA_RegWrite", message,
                  [&](QvdBoard* board) { return WriteCached(board, op, offset, value); });
}

} // namespace

eStat QVD_DRV_RegWriteUi32(QvdChan* channel, u32 offset, u32 value)
{
    return CachedWrite(channel, QVD_OP_WRITE_UI32, offset, value, "CDA_RegWrite : failed to write ui32");
}

eStat QVD_DRV_RegWriteRunUi32(QvdChan* channel, u32 offset, const u32* values, u32 count)
{
    // One lock hold per list's worth of words: other threads' accesses still
    // get in between, and a long run (a LUT upload) costs one lock per list
    // rather than one per word.
    while (count > 0) {
        u32 const batch = count < QVD_FLUSH_THRESHOLD ? count : QVD_FLUSH_THRESHOLD;
        eStat status = Locked(channel, "CDA_RegWrite", "CDA_RegWrite : failed to write ui32", [&](QvdBoard* board) {
            for (u32 i = 0; i < batch; ++i) {
                u32 result = WriteCached(board, QVD_OP_WRITE_UI32, offset + 4 * i, values[i]);
                if (result != 0) {
                    return result;
                }
            }
            return 0u;
        });
        if (status != QVL_OK) {
            return status;
        }
        offset += 4 * batch;
        values += batch;
        count -= batch;
    }
    return QVL_OK;
}

eStat QVD_DRV_RegWriteUi8(QvdChan* channel, u32 offset, u32 value)
{
    return CachedWrite(channel, QVD_OP_WRITE_UI8, offset, value & 0xFFu, "CDA_RegWrite : failed to write ui8");
}

eStat QVD_DRV_RegReadUi32(QvdChan* channel, u32 offset, u32* value)
{
    return Locked(channel, "CDA_RegRead", "CDA_RegRead : failed to read ui32", [&](QvdBoard* board) {
        board->dwCachedWrites = 0;
        return CDA_RegRead(board->dwDevice, QVD_OP_READ_UI32, offset, value);
    });
}

eStat QVD_DRV_RegReadNoFlushUi32(QvdChan* channel, u32 offset, u32* value)
{
    return Locked(channel, "CDA_RegReadNoFlush", "CDA_RegReadNoFlush : failed to read ui32", [&](QvdBoard* board) {
        return CDA_RegRead(board->dwDevice, QVD_OP_READ_NOFLUSH_UI32, offset, value);
    });
}

eStat QVD_DRV_RegFlush(QvdChan* channel)
{
    return Locked(channel, "CDA_RegFlush", "CDA_RegFlush : failed to flush CDA cache", [&](QvdBoard* board) {
        board->dwCachedWrites = 0;
        return CDA_RegFlush(board->dwDevice);
    });
}

eStat QVD_DRV_GetTimeStamp(QvdChan* channel, u32* ms)
{
    if (CDA_GetTimeStamp(channel->psQvdBoard->dwDevice, ms) != 0) {
        return QVD_Fail("CDA_GetTimeStamp", QVL_ERR_SYSTEM_CALL_FAILED, "CDA_GetTimeStamp : failed to get time stamp",
                        channel->psErrInfo);
    }
    return QVL_OK;
}

eStat QVD_DRV_Close(QvdBoard* board, ErrInfo* info)
{
    board->psDevice = nullptr;
    u32 device = board->dwDevice;
    board->dwDevice = 0;
    if (CDA_Close(device) != 0) {
        return QVD_Fail("QVD_DRV_Close", QVL_ERR_SYSTEM_CALL_FAILED, "CDA_Close : failed to close CDA device", info);
    }
    return QVL_OK;
}

namespace {

// Opens and at once closes the device the request names; the status of the
// open.
u32 Probe(const CdaOpenRequest& request)
{
    u32 slot = 0;
    CdaDeviceRecord* record = nullptr;
    u32 result = CDA_Open(&slot, &request, &record, CDA_REGLIST_DEFAULT, nullptr);
    if (result == 0) {
        CDA_Close(slot);
    }
    return result;
}

bool InUse(u32 result) { return (result & 0xFFFF0000u) == CDA_ERR_IN_USE; }

// Any first-family board: the rows of the board table in order, board
// numbers 1..6 each. Number 0 takes the first board that opens; number n the
// n-th board found, open or in use. False when none ends the search.
bool SearchGeneric(CdaOpenRequest& request, u32 wanted)
{
    u32 found = 0;
    for (const QvdBoardTableRow* row = QvdBoardTable; row->pszName != nullptr; ++row) {
        for (u32 number = 1; number <= 6; ++number) {
            CdaOpenRequest probe = request;
            probe.wSubsystemId = row->wSubsystemId;
            probe.dwBoardNumber = number;
            u32 result = Probe(probe);
            bool counts = wanted == 0 ? result == 0 : (result == 0 || InUse(result));
            if (counts && ++found >= (wanted == 0 ? 1 : wanted)) {
                request = probe;
                return true;
            }
        }
    }
    return false;
}

} // namespace

eStat QVD_DRV_Open(QvdBoard* board, hQvl handle)
{
    constexpr const char* kName = "QVD_DRV_Open";
    QvdChan* channel = nullptr;
    eStat status = QVD_hQvl2psQvdChan(handle, &channel);
    if (status != QVL_OK) {
        return status;
    }
    ErrInfo* info = channel != nullptr ? channel->psErrInfo : nullptr;
    CdaOpenRequest request{};
    request.dwMode = CDA_OPEN_BY_PCI_ID;
    request.dwBoardNumber = board->dwBoardNumber;
    request.wDeviceId = board->wDeviceId;
    request.wVendorId = board->wVendorId;
    request.wSubsystemVendorId = board->wSubsystemVendorId;
    request.wSubsystemId = board->wSubsystemId;
    request.hQvl = handle;
    if (board->wSubsystemId == QVD_SUBSYSTEM_GENERIC_ID) {
        u32 result = Probe(request);
        if (InUse(result)) {
            return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "CDA_Open : device already in use", info);
        }
        if (result != 0) {
            SearchGeneric(request, board->dwBoardNumber);
        }
    }
    u32 slot = 0;
    CdaDeviceRecord* record = nullptr;
    if (CDA_Open(&slot, &request, &record, QVD_REGLIST_BYTES, nullptr) != 0) {
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "CDA_Open : failed to open CDA device", info);
    }
    board->dwDevice = slot;
    board->psDevice = record;
    return QVL_OK;
}
