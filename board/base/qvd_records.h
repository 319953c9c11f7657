// Board and channel records, and the process-wide table of open boards.
//
// Open builds them, release frees them with the board's last channel. The
// parameter store, register mirror, buffers and serial link extend the
// sub-records named here.
#pragma once

// Thread-locals of the board library live in the static TLS block although
// the library is loaded with dlopen: the address sanitizer's leak checker
// cannot walk dynamic TLS of such libraries on this C library, and a few
// bytes of static TLS cost nothing.
#define QVD_THREAD_LOCAL [[gnu::tls_model("initial-exec")]] thread_local

#include <array>
#include <atomic>
#include <cstddef>

#include "qvd.h"
#include "param_store.h"

struct CdaDeviceRecord;
struct QvdEnum; // second family: the enumerator context
struct QvkTimerInfo;
struct QvkBuffInfo;

#define QVD_GUARD_START 0xD5000000u
#define QVD_GUARD_END 0x2AFFFFFFu

// Board slots 1..7 hold open boards; slot 0 is never used.
constexpr u32 QVD_BOARD_SLOTS = 8;
constexpr u32 QVD_CHANNELS = 2;

// Channel states.
constexpr u32 QVD_CHAN_FREE = 0;
constexpr u32 QVD_CHAN_IO_CLAIMED = 1;  // its I/O lines are claimed by the other channel
constexpr u32 QVD_CHAN_INPUTS_LENT = 2; // its inputs are lent to the other channel
constexpr u32 QVD_CHAN_RELEASE_PENDING = 3;
constexpr u32 QVD_CHAN_ACQUISITION = 4; // open for acquisition

// Capability record of a board model: twelve words.
struct QvdModelCaps {
    u32 dwPciExpress;
    u32 dwAvds;
    u32 dwHdSdi;
    u32 dwCameraLink;
    u32 dwParallel;
    u32 dwHighCameraClock;
    u32 dwTapWidth;
    u32 dwBusWidth; // bytes
    u32 dwChannelCount;
    u32 dwInputBits;
    u32 dwLaneCount; // PCI Express lanes; 1 for PCI
    u32 dwMemorySize;
    // Second family: the PCB revision flag (a named word, so that no code
    // reads it by position).
    u32 dwPcbRevision = 0;
};
static_assert(sizeof(QvdModelCaps) == 13 * sizeof(u32));

// Board image and its shadow: one word per board register of the list,
// indexed by QvdBoardReg.
using QvdBoardRegs = std::array<u32, BR_COUNT>;

// Board registers read back.
struct QvdBoardReadBack {
    u32 dwEventEnable; // BR_EVENT_ENABLE
    u32 dwEventStatus; // BR_EVENT_CLEAR read: pending events
    u32 dwBusStatus;   // BR_INPUT_CONFIG read (fields: bus_status in register_fields.h)
    u32 dwDmaAbortA;   // channel A's CR_DMA_ABORT
    u32 dwHwRevision;  // BD_HW_REVISION: running FPGA design
};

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
    u32 dwCachedWrites;        // register writes queued since the last flush
    u32 dwSwRevision;
    u32 dwRequiredCdaVersion;
    u32 dwRequiredQvfVersion;
    QvdBoardRegs sReg;
    QvdBoardRegs sRegShadow;
    QvdBoardReadBack sReadBack;
    QvdModelCaps sCaps;
    u32 dwSysClkMHzMinus1; // system clock in whole MHz, minus 1
    float fSysClkRatio;    // exact clock / whole MHz
    u8* pbPropRaw;         // raw property block
    char* pszPropInternal; // property text every lookup uses
    char* pszPropUser;     // property text handed to clients
    void* pvLutUser;       // physical LUT buffers
    void* pvLutInternal;
    QvdBoardSettings sSettings; // LUT memory state, board-wide logical words
    QvdEnum* psQvdEnum;         // second family: the enumerator context, else null
    u32 dwFirmwareVersion;      // second family: the running firmware (register 0x4)
    u32 dwPcieLinkCaps;         // second family: the PCI Express link registers (family2/pcie_config.h)
    u32 dwPcieLinkStatus;
    QvdCxpReadBack sCxpReadBack; // second family's CoaXPress build: the links read back
};

struct QvdComms; // serial-link record

// Channel register image: the words open and release set here.
struct QvdChanRegs {
    u32 dwBase;     // 0 for channel 0, 0x100 for channel 1
    u32 dwUartBase; // the channel's CD_UART_BLOCK
};

// Channel part of the logical mirror that open sets.
struct QvdChanLog {
    u32 dwReserved;
    u32 fCameraLink; // the board is a Camera Link board
};

// Channel record (psQvdChan).
constexpr u32 QVD_TIMER_DMA = 2;
constexpr u32 QVD_MERGE_COUNTERS = 11; // merged-event counters, index 0 for 0x400 up to 10 for 0x1
constexpr u32 QVD_MERGED_ENTRIES = 3;  // buffer entries of a merged hand-out, the last one null

struct QvdChan {
    u32 dwChannel;         // 0 or 1
    std::atomic<u32> hQvl; // handle word: the camera handle and the bits ORed in
    QvdChan* psOther;      // the board's other channel
    QvdBoard* psQvdBoard;
    u32 dwState;
    // Set while the acquisition client's release runs: the channel is not
    // started again, not even by an automatic restart on the event thread.
    std::atomic<u32> fReleasing;
    // Event handling of the channel running now (its callback included);
    // the release waits for it before the channel's ring goes.
    std::atomic<u32> dwDeliveries;
    // Set while a release waits for the calls on the channel to return: a
    // call waiting for an event gives up instead of waiting on.
    std::atomic<u32> fClosing;
    ErrInfo* psErrInfo;
    u32 dwUpdateFlags;
    u32 dwTapReorderAllowed;
    u32 dwTapReorderDone;
    void* pvEventContext;
    tQvlEventCallback pfnEventCallback;
    QvdChanLog sLog;
    QvdChanLog sLogShadow;
    QvdChanRegs sReg;
    QvdChanRegs sRegShadow;
    QvdChanRegs sReadBack;
    void* pvDstVirtual; // destination-pointer lists
    void* pvDstPhysical;
    // Capture-buffer ring. The pointers and fBuffersValid move only under
    // psBuffMutex ("QvkBuffer Mutex").
    QvkBuffInfo* psQvkBufferFirst; // first record of the chain, null before the first build
    QvkBuffInfo* psQvkBufferStart; // ring start chosen by the chaining
    QvkBuffInfo* psQvkBufferNext;  // next buffer handed to the caller (read pointer)
    QvkBuffInfo* psQvkBufferFill;  // buffer the DMA engine fills (fill pointer)
    u32 dwBuffCount;
    u32 fBuffersValid;    // 1 from a start until the next ring rebuild
    u32 dwReadyCountdown; // completions still to come before the next buffer-ready event
    u32 dwLastEvents;     // last event mask delivered through the event semaphore
    u32 dwMergeCount[QVD_MERGE_COUNTERS];
    tQvlBufferEntry asMergedEntries[QVD_MERGED_ENTRIES];
    QvdComms* psQvdComms;
    QvkSemInfo* psEventSem;
    QvkTimerInfo* psTimer[3]; // psTimer[QVD_TIMER_DMA] is the DMA time-out timer
    QvkMutexInfo* psMergeMutex;
    QvdChan* psMaster;
    QvdChan* psSlave;
    QvkMutexInfo* psBuffMutex; // "QvkBuffer Mutex"
    // Post-processing's scratch line and image, kept from frame to frame
    // (under psBuffMutex) and freed at the acquisition client's release.
    void* pvPostScratchLine;
    u32 dwPostScratchLineBytes;
    void* pvPostScratchImage;
    u32 dwPostScratchImageBytes;
    u32 dwClients;             // QVD_CLIENT_* bits of the handles open on the channel
    u32 dwSerialOwner;         // the client whose open set up the serial link
    QvdChanSettings sSettings; // logical mirror, register image, LUT records
};

// Clients of a channel: the handle that asked for acquisition, and the one
// that did not (serial access only, or neither). Each kind is open at most
// once; the two may share the channel.
constexpr u32 QVD_CLIENT_ACQUISITION = 1;
constexpr u32 QVD_CLIENT_OTHER = 2;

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
