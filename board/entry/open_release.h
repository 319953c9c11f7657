// Opening and releasing camera channels: the board and channel records,
// their creation, initialisation and destruction.
#pragma once

#include "base/qvd_records.h"

eStat QVD_CheckBoardMatch(u32 channel, u32 boardNumber, u16 subsystemId, u32* slot, u32* found, u32* inUse,
                          u32 wantAcquisition, u32 wantSerial);
eStat QVD_BoardCreate(QvdBoard* board, ErrInfo* info);
eStat QVD_ChannelCreate(QvdChan* channel);
eStat QVD_BoardInit(QvdBoard* board, ErrInfo* info, u16 subsystemId, u32 boardNumber);
eStat QVD_ChannelInit(QvdChan* channel, u32 channelNumber);
eStat QVD_ChannelDestroy(QvdBoard* board, QvdChan* channel);
eStat QVD_ChannelReset(QvdChan* channel);

// Versions the board requires.
constexpr u32 QVD_REQUIRED_CDA_VERSION = 0x00010000u;

struct QvlDriverListEntry;
struct QvdBoardTableRow;
struct QvdParamRow;

// An open request, decoded from the family's open argument.
struct QvdOpenRequest {
    QvdBoardWord word; // first family: the board word (its option bits); second family: 0
    bool autoBoard;
    bool autoChannel;
    u32 boardNumber;
    u32 channel;
    bool wantAcquisition;
    bool wantSerial;
    u16 subsystemId;
    tQvlErrHandler handler;
};

// Where the second family's builds differ in open and release; null in
// first-family builds (QVD_BuildFamilyHooks, defined per build).
struct QvdFamilyHooks {
    // Opens the new board's device and identifies the board.
    eStat (*openDevice)(Qvd* record, QvdChan* channel, hQvl handle, const QvdOpenRequest& request);
    // The register writes of a board torn down while its device is open.
    void (*teardown)(QvdChan* channel);
    // The serial path: true when the family decided it (*status its result).
    bool (*commsInit)(QvdChan* channel, u32 enabled, eStat* status);
    // The boards and their COM ports, as the first family's registry walk
    // lists them, and the board table the COM-port queries read.
    eStat (*enumerate)(QvlDriverListEntry* drivers, u32* serialCount, u32* driverCount, tQvlErrHandler callback);
    const QvdBoardTableRow* boardTable;
    // Whether the build's boards run the acquisition control (a release
    // aborts a running acquisition through it).
    bool acquisitionControl;
    // The read-back phase of the update cycle.
    eStat (*readBack)(QvdChan* channel);
    // The update cycle's family part: mappers run after the camera mapper,
    // the write order of the write phase (flush included), and what the
    // images lose after the writes.
    eStat (*mapFamily)(QvdChan* channel);
    eStat (*writeRegisters)(QvdChan* channel);
    void (*afterWrites)(QvdChan* channel);
    // The family's own parameters: their rows (null: none), the gets of its
    // rows handled specially, and its channel defaults.
    const QvdParamRow* (*paramRow)(eParam id);
    eStat (*paramGet)(QvdChan* channel, u32 param, void* value);
    void (*initLogChannel)(QvdChan* channel);
    // The build captures through copy buffers when QVL_ACQ_BLOCKING is
    // enabled (capture/copy_buffers.h).
    bool copyBuffers;
};
const QvdFamilyHooks* QVD_BuildFamilyHooks();

// Refuses before any board record exists: the handler hears of it.
eStat QVD_OpenRefuse(const QvdOpenRequest& request, eStat code, const char* message);
// The open of a decoded request (board and channel choice onward).
eStat QVD_OpenDecoded(hQvl* handle, QvdOpenRequest& request, ErrInfo** errInfo);
