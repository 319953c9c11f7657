// Board and channel records, and the process-wide table of open boards.
//
// Only the fields that handle decoding, memory hand-out and error reporting
// need are here; the open path extends the records.
#pragma once

#include <atomic>
#include <cstddef>

#include "qvd.h"
#include "param_store.h"

struct CdaDeviceRecord;

#define QVD_GUARD_START 0xD5000000u
#define QVD_GUARD_END 0x2AFFFFFFu

// Board slots 1..7 hold open boards; slot 0 is never used.
constexpr u32 QVD_BOARD_SLOTS = 8;
constexpr u32 QVD_CHANNELS = 2;

// Board part of a board record (psQvdBoard).
struct QvdBoard {
    QvkMutexInfo* psMutex; // "QVD Mutex": board state
    u32 dwBoardNumber;     // 1..7
    u16 wDeviceId;
    u16 wVendorId;
    u16 wSubsystemId;
    u16 wSubsystemVendorId;
    u32 dwBusInfo;
    CdaDeviceRecord* psDevice; // null while the device is not open
    QvkMutexInfo* psCdaMutex;  // "CDA Mutex": register access
    u32 dwDevice;              // device-access handle
    QvdBoardSettings sSettings; // mirrors, register images, LUT memory images
};

// Channel record (psQvdChan).
struct QvdChan {
    u32 dwChannel;          // 0 or 1
    std::atomic<u32> hQvl;  // handle word: the camera handle and the bits ORed in
    QvdChan* psOther;       // the board's other channel
    QvdBoard* psQvdBoard;
    u32 dwState;
    ErrInfo* psErrInfo;
    QvdChanSettings sSettings; // logical mirror, register image, LUT records
};

// Event callbacks and the core library read the handle word as the channel
// record's second 32-bit word.
static_assert(sizeof(std::atomic<u32>) == sizeof(u32));
static_assert(offsetof(QvdChan, hQvl) == sizeof(u32));

// Board record (psQvd): guard words first and last.
struct Qvd {
    u32 dwGuardStart; // QVD_GUARD_START
    QvdBoard* psQvdBoard;
    QvdChan* psQvdChan[QVD_CHANNELS];
    u32 dwGuardEnd; // QVD_GUARD_END
};

// The board-record table, indexed by board slot. Get returns null for an empty
// or out-of-range slot; Set ignores slot 0 and slots out of range.
Qvd* QVD_BoardTableGet(u32 slot);
void QVD_BoardTableSet(u32 slot, Qvd* record);
