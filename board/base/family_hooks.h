// Where a family's builds differ from the code both share: the build's hook
// record, read by open and release, the update cycle, the parameter store,
// the register offsets, the copy mode and the COM-port queries. Each family
// fills every field (family1/, family2/); the code both share calls through
// the record and never names a family.
#pragma once

#include "qvd_records.h"
#include "registers.h"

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

// The family of a build (QVD_BuildFamilyHooks, defined per build); never null.
struct QvdFamilyHooks {
    // The register offsets' column of the family.
    QvdRegFamily registerFamily;
    // Opens the new board's device and identifies the board.
    eStat (*openDevice)(Qvd* record, QvdChan* channel, hQvl handle, const QvdOpenRequest& request);
    // The register writes of a board torn down while its device is open.
    void (*teardown)(QvdChan* channel);
    // Frees what the family attached to a board record being freed (its
    // enumerator context).
    void (*freeBoard)(QvdBoard* board);
    // The serial path: true when the family decided it (*status its result).
    bool (*commsInit)(QvdChan* channel, u32 enabled, eStat* status);
    // Whether an open asking for the serial link resets and programs the
    // board's UART even when the link chose no mode.
    bool serialAlwaysProgrammed;
    // The boards and their COM ports, as the first family's registry walk
    // lists them, and the board table the COM-port queries read.
    eStat (*enumerate)(QvlDriverListEntry* drivers, u32* serialCount, u32* driverCount, tQvlErrHandler callback);
    const QvdBoardTableRow* boardTable;
    // Whether the build's boards run the acquisition control (a release
    // aborts a running acquisition through it).
    bool acquisitionControl;
    // The read-back phase of the update cycle.
    eStat (*readBack)(QvdChan* channel);
    // The update cycle's family part: the mapper run after the camera mapper,
    // the write order of the write phase (flush included), and what the
    // images lose after the writes.
    eStat (*mapFamily)(QvdChan* channel);
    eStat (*writeRegisters)(QvdChan* channel);
    void (*afterWrites)(QvdChan* channel);
    // The family's own parameters: their rows (null for a parameter that is
    // not the family's own), the gets of its
    // rows handled specially, and its channel defaults.
    const QvdParamRow* (*paramRow)(eParam id);
    eStat (*paramGet)(QvdChan* channel, u32 param, void* value);
    void (*initLogChannel)(QvdChan* channel);
    // The build captures through copy buffers when QVL_ACQ_BLOCKING is
    // enabled (capture/copy_buffers.h).
    bool copyBuffers;
};
const QvdFamilyHooks* QVD_BuildFamilyHooks();
