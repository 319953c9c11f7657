// Board models of the first family: the board-word lookup in the board table
// (board_types.h), the model table with its capability records, the property
// lookups and the choice of the FPGA design that belongs to a board.
#pragma once

#include "words/board_types.h"
#include "qvd_records.h"

constexpr u16 QVD_DEVICE_ID = 0x0300;
constexpr u16 QVD_VENDOR_ID = 0x10EE;
constexpr u16 QVD_SUBSYSTEM_VENDOR_ID = 0x5457;
constexpr u16 QVD_SUBSYSTEM_GENERIC_ID = 0x0001;

// The subsystem id a board word selects: *subsystem := 0 (any) for a word
// without a board-type prefix. False for a prefixed word that selects no row.
bool QVD_BoardWordToSubsystem(QvdBoardWord word, u16* subsystem);

// Bus-information bits.
constexpr u32 QVD_BUS_MODEL_BITS = 0x003F38C0u;
constexpr u32 QVD_BUS_STATUS_BITS = 0x0000073Fu;

eStat QVD_PropertyGet(QvdChan* channel, char* value, const char* key);
eStat QVD_PropertiesParse(QvdBoard* board, QvdChan* channel, const char* model);
// The "SysClk Crystal Freq" rule both families share: the board keeps the
// clock in whole MHz minus 1 and the ratio of the exact clock to it.
eStat QVD_PropertiesParseClock(QvdBoard* board, QvdChan* channel);
eStat QVD_UpdateProp(QvdChan* channel);

// Whether this build is of the older generation (version 5.58.20), which
// knows fewer models.
bool QVD_OlderGenerationBuild();

// The capability record and model bits of a model text; false when the
// model is not in the table this build knows.
bool QVD_ModelLookup(const char* model, QvdModelCaps* caps, u32* busBits);
